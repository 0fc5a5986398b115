/*
 * Puts Run lists into one canonical form, picks the two Checkpoints a source is merged between,
 * and books derivations against the path budget that Conflicts draw on too.
 */
#include "integration/merge/state.hpp"

#include <algorithm>

#include "error/error.hpp"

namespace quorl::integration {

std::vector<history::RunId> sorted_unique_run_ids(std::vector<history::RunId> run_ids) {
  std::sort(run_ids.begin(), run_ids.end(),
            [](const history::RunId& a, const history::RunId& b) { return a.digest() < b.digest(); });
  // std::unique drops only neighbouring repeats, so the sort has to come first: digests 3, 1, 3
  // become 1, 3, 3 and then 1, 3.
  run_ids.erase(std::unique(run_ids.begin(), run_ids.end()), run_ids.end());
  return run_ids;
}

EffectiveCheckpoints effective_checkpoints(IntegrationOperation operation, const IntegrationSource& source) {
  switch (operation) {
    case IntegrationOperation::Integrate:
    case IntegrationOperation::Transplant:
      return {source.base_checkpoint_id(), source.result_checkpoint_id()};
    case IntegrationOperation::Revert:
      return {source.result_checkpoint_id(), source.base_checkpoint_id()};
  }
  return {source.base_checkpoint_id(), source.result_checkpoint_id()};
}

Result<void> MergeState::retain_derivation(IntegrationDerivation derivation) {
  QUORL_CHECK(path_budget.charge(derivation.path.size()));
  derivations.push_back(std::move(derivation));
  return ok();
}

}  // namespace quorl::integration
