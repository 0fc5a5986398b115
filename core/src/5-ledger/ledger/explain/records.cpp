/*
 * Turns the explain enumerations into their printed names and diff kinds into path states. Each
 * function is a switch without a default, followed by a fallback return. The names are string
 * literals, so the returned views stay valid for the whole program.
 */
#include "ledger/explain/records.hpp"

namespace quorl::ledger {

std::string_view as_str(ExplainPathState state) {
  switch (state) {
    case ExplainPathState::Added:
      return "added";
    case ExplainPathState::Modified:
      return "modified";
    case ExplainPathState::TypeChanged:
      return "type_changed";
    case ExplainPathState::ExecutableChanged:
      return "executable_changed";
    case ExplainPathState::Deleted:
      return "deleted";
    case ExplainPathState::Unchanged:
      return "unchanged";
    case ExplainPathState::Absent:
      return "absent";
  }
  // Reached only by a value outside the enumerators, such as 7 cast to the type; without it
  // control would run off the end, which is undefined behaviour.
  return "absent";
}

// Never yields Unchanged or Absent, since a diff kind always stands for a change; callers must set
// those two themselves.
ExplainPathState explain_state_of(diff::DiffKind kind) {
  switch (kind) {
    case diff::DiffKind::Added:
      return ExplainPathState::Added;
    case diff::DiffKind::Removed:
      return ExplainPathState::Deleted;
    case diff::DiffKind::Modified:
      return ExplainPathState::Modified;
    case diff::DiffKind::TypeChanged:
      return ExplainPathState::TypeChanged;
    case diff::DiffKind::ExecutableChanged:
      return ExplainPathState::ExecutableChanged;
  }
  return ExplainPathState::Modified;
}

std::string_view as_str(ExplainCausalStage stage) {
  switch (stage) {
    case ExplainCausalStage::BeforeCompletion:
      return "before_completion";
    case ExplainCausalStage::AfterCompletion:
      return "after_completion";
    case ExplainCausalStage::BeforeAcceptance:
      return "before_acceptance";
    case ExplainCausalStage::AfterAcceptance:
      return "after_acceptance";
    case ExplainCausalStage::CausallyConcurrent:
      return "causally_concurrent";
  }
  return "causally_concurrent";
}

std::string_view as_str(ExplainDerivationKind kind) {
  switch (kind) {
    case ExplainDerivationKind::AppliedFromCandidate:
      return "applied_from_candidate";
    case ExplainDerivationKind::AutomaticallyMerged:
      return "automatically_merged";
    case ExplainDerivationKind::ConflictResolved:
      return "conflict_resolved";
  }
  // The fallback matches the default kind of ExplainIntegrationDerivationView.
  return "applied_from_candidate";
}

std::string_view as_str(ExplainComparisonBasis basis) {
  switch (basis) {
    case ExplainComparisonBasis::InitialRunBase:
      return "initial_run_base";
    case ExplainComparisonBasis::PreviousMain:
      return "previous_main";
  }
  // Likewise the same value as the default comparison_basis in ExplainAttributionView.
  return "previous_main";
}

}  // namespace quorl::ledger
