// The mutable state of one Integration computation and its per-source
// records. The directory merge, the text merge and the rename pass share a
// MergeState: the Conflicts recorded so far (recording order), the
// derivations retained so far (which source Runs produced the entry of a
// merged path) and the path budget, which also says which algorithm version
// (1 or 2) the computation runs.
//
// Effective base and source: integrate and transplant apply a source's change
// from its base to its result, so the effective base is the source base and
// the effective source the source result; revert applies the inverse change,
// so the two are swapped.
//
// Invariants: the directory merge only appends Conflicts and derivations; the
// rename pass may replace, remove and append Conflicts and remove derivations;
// the computation finally drops derivations at or below Conflict paths and
// sorts the rest. A retained derivation's path was charged to the budget.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/conflict.hpp"
#include "integration/merge/budget.hpp"
#include "integration/merge/node.hpp"
#include "integration/plan.hpp"

namespace quorl::integration {

// How one path of the merged tree was obtained from the sources without a
// Conflict.
struct IntegrationDerivation {
  // Repository-relative raw path, components joined by "/".
  std::string path;
  // The candidate Runs that produced the entry, ascending by digest, no
  // repeats (see sorted_unique_run_ids).
  std::vector<history::RunId> source_run_ids;
  // False when the entry was applied unchanged from a Candidate; true when
  // the system merged it.
  bool automatically_merged = false;

  friend bool operator==(const IntegrationDerivation&, const IntegrationDerivation&) = default;
};

// `run_ids` ascending by their 32 digest bytes with repeats removed: the form
// of a derivation's Runs.
std::vector<history::RunId> sorted_unique_run_ids(std::vector<history::RunId> run_ids);

// The two Checkpoints of one source that a computation merges.
struct EffectiveCheckpoints {
  id::ObjectId base;
  id::ObjectId source;

  friend bool operator==(const EffectiveCheckpoints&, const EffectiveCheckpoints&) = default;
};

// (base, result) for integrate and transplant, (result, base) for revert.
EffectiveCheckpoints effective_checkpoints(IntegrationOperation operation, const IntegrationSource& source);

// One Plan source during a computation, in the Plan's source order.
struct SourceNode {
  // The loaded root of the effective base.
  Node base_node;
  // The loaded root of the effective source.
  Node source_node;
  IntegrationSource source;
  // The Checkpoint of the effective base.
  id::ObjectId base_checkpoint_id;
  // The Checkpoint of the effective source.
  id::ObjectId source_checkpoint_id;
};

class MergeState {
 public:
  // Empty, with a budget of `algorithm_version` and nothing charged.
  explicit MergeState(std::uint16_t algorithm_version) : path_budget(algorithm_version) {}

  // Charges the path's length to the budget, then appends the derivation;
  // when the charge fails nothing is appended and its error is returned.
  Result<void> retain_derivation(IntegrationDerivation derivation);

  std::uint16_t algorithm_version() const { return path_budget.algorithm_version(); }

  std::vector<ConflictRecord> conflicts;
  std::vector<IntegrationDerivation> derivations;
  IntegrationPathBudget path_budget;
};

}  // namespace quorl::integration
