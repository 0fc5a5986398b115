// Five contracts that changed with handoff document version 14, each stated
// once for an arriving Actor as its own top-level member of the handoff:
//   query_contract                 agent query selector/result versions, the
//                                  run context default and the admissions of
//                                  the bounded history load
//   source_projection_contract     the live source boundary around `.quorl`
//                                  and a top-level `.git`
//   local_retry_receipt_contract   what the sharded local receipts of format
//                                  14 keep and how they are checked
//   workspace_status_contract      workspace status document version 2: its
//                                  summary, pages, bounds and observation
//   integration_algorithm_contract plan version 2 algorithms and their bounds
//
// Every number and code named here is one the program enforces elsewhere;
// the tests hold each against its constant so the statement cannot drift.
// Each builder takes nothing, cannot fail and returns an equal object on
// every call.
#pragma once

#include "load/text_tables.hpp"

namespace quorl::load {

Json query_contract_json();
Json source_projection_contract_json();
Json local_retry_receipt_contract_json();
Json workspace_status_contract_json();
Json integration_algorithm_contract_json();

}  // namespace quorl::load
