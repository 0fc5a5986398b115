// The `candidates` rows of the query index, each with its `candidate_evidence`
// rows, read back as Candidate views: ascending by (completed seconds,
// nanoseconds, run_id), the Evidence IDs in position order (positions are
// only an order here; gaps are not looked for).
//
// A row converts in this order: its Evidence IDs first, then run_id,
// candidate_event_id, the completed Timestamp, change_id, actor_id, the base
// and result Checkpoints, mode, the status ("unknown Candidate status `{}`
// in index"), decision_event_id, the canonical flag ("Candidate canonical
// flag").
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/candidate_evidence.hpp"

namespace quorl::ledger {

Result<std::vector<CandidateView>> read_candidate_views(const sql::Connection& connection);
// None when the index has no Candidate row for `run_id`.
Result<std::optional<CandidateView>> read_candidate_view(const sql::Connection& connection,
                                                         const history::RunId& run_id);

}  // namespace quorl::ledger
