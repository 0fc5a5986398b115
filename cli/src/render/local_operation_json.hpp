// Machine documents of the local-operation receipts that `local-operation
// show` and `local-operation list` print.
//
// Receipts are repository-local retry records, never history, and the record
// and list documents say so outright: each carries "state_class":
// "local_operational" and "authoritative": false. A summary row carries
// neither, nor any request or result bytes. Byte strings are standard padded
// Base64; identifiers their canonical text; digests 64 lowercase hex digits.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "local_operation/query.hpp"

namespace quorl::cli {

// {"authoritative", "canonical_request_base64", "command_family",
//  "exact_result_base64" (null while pending), "idempotency_key",
//  "operation_id", "recovery_state", "request_bytes", "request_digest_hex",
//  "result_bytes" (null while pending), "state_class"}.
nlohmann::json local_operation_json(const local_operation::LocalOperationView& view);

// {"command_family", "idempotency_key", "operation_id", "recovery_state",
//  "request_bytes", "request_digest_hex", "result_bytes"}.
nlohmann::json local_operation_summary_json(const local_operation::LocalOperationSummary& summary);

// {"authoritative", "next_cursor", "operations", "state_class"}.
nlohmann::json local_operation_list_json(const local_operation::LocalOperationList& list);

// {"count", "limit", "next_offset", "offset", "returned", "truncated"}:
// "next_offset" is offset + returned exactly when the page is truncated.
nlohmann::json local_operation_page_json(const local_operation::LocalOperationPage& page, std::uint16_t limit);

}  // namespace quorl::cli
