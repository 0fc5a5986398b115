// Human text of the operation group. Idempotency keys are the caller's own
// text and are always quoted; identifiers, type names and digests are not.
#pragma once

#include <string>

#include "ledger/lists/operations.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "ledger/mutations/preflight.hpp"

namespace quorl::cli {

// "{id} | {semantic type} | {generation} | actor={actor} | retry_safe={true|false} | key={quoted key or null}".
std::string display_operation_summary(const ledger::OperationSummaryView& view);

// The log: one summary line per Operation, joined by line feeds.
std::string display_operation_list(const ledger::OperationListView& list);

// "Operation {id}" and one "name: value" line each for the semantic and
// wire event, generation, actor, change, run, parent count, retry safety,
// key (quoted), request digest, compensated Operation, and the Event counts
// of the before and after cuts; absent values print null.
std::string display_operation(const ledger::OperationView& view);

// "{state} | {semantic type} | actor={actor} | key={quoted key} |
//  existing={id or null} | writes=false | revalidates=true".
std::string display_operation_preflight(const ledger::OperationPreflightView& view);

// "{id} {state}": the restored Operation and verified_after_state or
// derived_index_rebuilt.
std::string display_operation_restore(const ledger::OperationRestoreOutcome& outcome);

// "{source} -> {compensation} ({effect})".
std::string display_operation_compensation(const ledger::OperationCompensationOutcome& outcome);

}  // namespace quorl::cli
