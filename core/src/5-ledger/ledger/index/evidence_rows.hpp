// The `evidence` rows of the query index read back as Evidence views, each
// bound to the definition stored beside it.
//
// A row converts in this order: evidence_id, producer_actor_id, run_id,
// checkpoint_id, artifact_id (a Blob); the definition payload decoded
// strictly ("invalid Evidence definition payload: {}") and compared with
// those columns, type, result and command ("Evidence definition payload
// does not match its indexed fields"); then change_id, the attached
// Timestamp, attachment_event_id. The definition cannot vouch for the
// Change, the Timestamp or the attachment Event; the verification and the
// witnesses do.
//
// The single-row reader is also the row of the indexed Evidence summaries:
// a view turned into a summary by evidence_summary_of.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/candidate_evidence.hpp"

namespace quorl::ledger {

// None when the index has no row for `evidence_id`.
Result<std::optional<EvidenceView>> read_evidence_view(const sql::Connection& connection,
                                                       const evidence::EvidenceId& evidence_id);
// Ascending by (attached seconds, nanoseconds, evidence_id).
Result<std::vector<EvidenceView>> read_evidence_views(const sql::Connection& connection);

}  // namespace quorl::ledger
