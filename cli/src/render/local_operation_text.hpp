// Human text of local-operation receipts. Pure functions; none fails.
#pragma once

#include <span>
#include <string>

#include "local_operation/query.hpp"

namespace quorl::cli {

// Eight lines: "Local operation {id}", "authority: non-authoritative local
// operational receipt", "command family: {}", "recovery state: {}",
// "idempotency key: {quoted}", "request digest: {hex}", "canonical request:
// {n} bytes", "exact result: {n} bytes" or "exact result: pending".
std::string display_local_operation(const local_operation::LocalOperationView& view);

// One line per receipt, "{id} | local_operational (non-authoritative) |
// {family} | {state} | key={quoted} | request={n} bytes | result={n} bytes"
// (result=null without a result), or "No non-authoritative local operation
// receipts matched." for none.
std::string display_local_operation_list(std::span<const local_operation::LocalOperationSummary> operations);

}  // namespace quorl::cli
