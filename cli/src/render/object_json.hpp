// The domain documents of `object put` and `object get`.
//
// The receipt-backed answers (put, and get to a file) are completed by the
// arm with local_operation_result_json; get to standard output has no
// receipt and is the domain object alone.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "id/id.hpp"
#include "local_commands/local_commands.hpp"

namespace quorl::cli {

// {"canonical_bytes", "deduplicated", "id", "kind": "blob", "stored_bytes"}.
nlohmann::json blob_put_json(const local_commands::BlobPutOutcome& outcome);

// {"canonical_bytes", "data_base64": the payload in padded Base64, "id",
//  "kind", "output": null}.
nlohmann::json object_payload_json(const id::ObjectId& id, std::string_view payload);

// {"canonical_bytes", "data_base64": null, "id", "kind", "output": the path
//  object of the file written}.
nlohmann::json object_output_json(const local_commands::ObjectGetOutcome& outcome);

}  // namespace quorl::cli
