// What replay re-proves of an Integration's recorded outcomes: that the
// objects an application names are present and of the right kind, and that
// recomputing the Integration from its Plan, deterministically, gives
// exactly the recorded outcome.
//
// Invariants:
//   - Nothing here is trusted from the Event: a clean result is inspected as
//     a Checkpoint, a Conflict Set is read, and its provisional Tree graph is
//     walked (bounded depth, no cycle) before the recomputation runs.
//   - Every refusal is InvalidHistory naming the Event; an error of the
//     recomputation or of an inspection becomes the text of its reason,
//     except a read that ran out of descriptors or memory, which says
//     nothing about history and is returned unchanged.
//   - The walk reads each Tree and Blob once per call, however often the
//     graph shares it, and none the replay verified already, and gives the
//     verdict and the first error of a walk that reads every occurrence.
//   - The replay's memo of expansion inspections is lent to the
//     recomputation and returned to the cache afterwards, on success and on
//     failure alike.
#pragma once

#include "base/result.hpp"
#include "history/payload_records.hpp"
#include "id/id.hpp"
#include "integration/conflict_set.hpp"
#include "integration/merge/computation.hpp"
#include "integration/merge/inspection.hpp"
#include "integration/plan.hpp"
#include "ledger/replay/verification_cache.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Checkpoint inspections of an Integration recomputation answered through
// the replay's memo.
class ReplayCheckpointInspector final : public integration::CheckpointInspector {
 public:
  ReplayCheckpointInspector(const repository::Repository& repo, ReplayVerificationCache& cache)
      : repo_(repo), cache_(cache) {}
  Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) override;

 private:
  const repository::Repository& repo_;
  ReplayVerificationCache& cache_;
};

// The provisional Tree graph of a recorded Conflict Set, from `root`: depth
// first in entry order; refusals "Integration provisional Tree exceeds
// maximum depth" (a Tree more than 1,024 levels below the root),
// "Integration provisional Tree graph contains a cycle" (a Tree inside
// itself), "Integration provisional Tree cannot be read: {}", "Integration
// provisional Tree resolves to {}", "Integration provisional Blob cannot be
// read: {}", "Integration provisional Blob resolves to {}".
// Trees and Blobs that `verified` (the replay's memo, when given) holds were
// verified whole in this process: such a Tree is taken with its remembered
// height instead of being walked again (its graph has no cycle and nothing
// unreadable, so only the depth can fail, exactly where the walk would find
// it), and such a Blob is not read again.
Result<void> validate_provisional_tree(const repository::Repository& repo, const id::ObjectId& root,
                                       const id::ObjectId& event_id,
                                       const checkpoint::TreeVerificationCache* verified = nullptr);

// The recomputation of `plan` through `cache` (in computing mode: nothing is
// stored); its error becomes "Integration application cannot be
// recomputed: {}".
Result<integration::IntegrationComputation> recompute_recorded_integration(const repository::Repository& repo,
                                                                           ReplayVerificationCache& cache,
                                                                           const integration::IntegrationPlan& plan,
                                                                           const id::ObjectId& event_id);

// The recorded outcome of an application of `plan` against the objects and
// the recomputation: the clean result inspected ("clean Integration result
// is invalid: {}"), or the Conflict Set read (its loader's refusals), of
// this Plan ("Conflict Set references the wrong Integration Plan") and its
// provisional Trees walked; then the recomputation, whose outcome must be
// of the same kind with the same ID ("Integration application outcome
// differs from deterministic recomputation").
Result<void> validate_integration_application(const repository::Repository& repo, ReplayVerificationCache& cache,
                                              const integration::IntegrationPlan& plan,
                                              const history::IntegrationApplyOutcome& outcome,
                                              const id::ObjectId& event_id);

}  // namespace quorl::ledger
