// Row witnesses: single rows of Runs, Actors and Evidence proved against
// immutable material only, for the queries that answer from index rows
// without replaying history (on a verified Event catalogue).
//
// A witness rebuilds the view replay would give from the catalogue's Events
// (each proved again against its stored object, load_event_witness), the
// entity's own object, the Operation envelopes of wrapped Events (their
// Actor and request digest recomputed from the object), the causal order,
// the Checkpoint graph and the artifact Blob, and requires the row to equal
// it field for field. A row that passes equals the snapshot's view.
//
// IndexCorrupt when the index disagrees with the catalogue or the witnesses
// (a missing or duplicated catalogue Event, a differing row); InvalidHistory
// naming an Event when the immutable witnesses disagree among themselves.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "evidence/evidence.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/event_catalog.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// What the Evidence witnesses of one query have proved already: Checkpoint
// descents (Evidence Checkpoint, Run base) and artifacts that are Blobs.
// Only successes are kept; every row is still proved against its own Events.
struct VerifiedEvidenceValidationCache {
  std::set<std::pair<id::ObjectId, id::ObjectId>> descents;
  std::set<id::ObjectId> blobs;
};

struct VerifiedEvidenceWitness {
  evidence::Evidence evidence;
  history::Timestamp attached_at;
  history::ChangeId change_id;  // the Change of the Evidence's Run
  id::ObjectId attachment_event_id;
};

Result<void> verify_run_view_witness(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                     const RunView& view);
Result<void> verify_actor_view_witness(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                       const ActorView& view);
// The indexed Runs are exactly the Runs the catalogue starts, each agreeing
// with its start Event and, for a wrapped start, its Operation request;
// unwrapped and Integration starts are proved by the full Run witness.
Result<void> verify_run_membership_skeleton(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                            const std::vector<RunView>& views);

Result<VerifiedEvidenceWitness> load_verified_evidence_witness_cached(const repository::Repository& repo,
                                                                      const VerifiedEventCatalog& catalog,
                                                                      const evidence::EvidenceId& evidence_id,
                                                                      VerifiedEvidenceValidationCache& cache);
Result<void> verify_evidence_view_witness_cached(const repository::Repository& repo,
                                                 const VerifiedEventCatalog& catalog, const EvidenceView& view,
                                                 VerifiedEvidenceValidationCache& cache);

// The summary of an Evidence from its index row, once the row equals its
// witnesses: "canonical Evidence {} is absent" without a row, "Evidence {}
// row differs from its witnesses" when a field differs.
Result<EvidenceSummaryView> indexed_evidence_summary(const repository::Repository& repo,
                                                     const VerifiedEventCatalog& catalog,
                                                     const sql::Connection& connection,
                                                     const evidence::EvidenceId& evidence_id, bool expand_command,
                                                     VerifiedEvidenceValidationCache& cache);

}  // namespace quorl::ledger
