// The "details" member of an error envelope: typed facts a calling program
// acts on without parsing the message, above all the identities it needs to
// retry, recover or re-read.
//
// Failure::details (declared with Failure) is defined beside these.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorl::error {
class Error;
}

namespace quorl::cli {

class Failure;

// The details of a core error: always a JSON object. Each variant reports the
// members of its row in the details table; a variant without a row gives {}.
// A member whose error field is an absent identifier is null, never omitted.
nlohmann::json error_details(const error::Error& error);

// Re-labels a working-copy failure with the identity a later recovery needs:
// a command-line failure with the same code and message whose details gain
// "operation_id" (the working-copy operation ID's text), or, when they already
// hold "operation_id", keep it and gain "requested_operation_id" instead.
Failure working_copy_operation_failure(Failure failure, std::string_view operation_id_text);

}  // namespace quorl::cli
