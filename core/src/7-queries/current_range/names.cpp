/*
 * Turns the enumerators of the query's answer into fixed text, with one switch for each enum. The
 * functions share no state and call nothing, so they can run in any order and on any thread. The
 * views point at string literals, which live as long as the program, so callers need not copy
 * them. A switch has no default label, which lets a compiler that checks enum switches point out
 * an enumerator added without a name.
 */
#include "current_range/types.hpp"

namespace quorl::current_range {

std::string_view as_str(CurrentRangeAttributionStatus status) {
  switch (status) {
    case CurrentRangeAttributionStatus::LatestAcceptedTransition: return "latest_accepted_transition";
    case CurrentRangeAttributionStatus::AmbiguousLatestTransition: return "ambiguous_latest_transition";
    case CurrentRangeAttributionStatus::Unavailable: return "unavailable";
  }
  // Reached only by a value that is no enumerator, such as 3 cast to the enum; the return keeps
  // the function from running off its end.
  return "unavailable";
}

// Gives the enumerator's own spelling, where as_str gives snake case for the same value; a new
// status needs an entry in both.
std::string_view display_name(CurrentRangeAttributionStatus status) {
  switch (status) {
    case CurrentRangeAttributionStatus::LatestAcceptedTransition: return "LatestAcceptedTransition";
    case CurrentRangeAttributionStatus::AmbiguousLatestTransition: return "AmbiguousLatestTransition";
    case CurrentRangeAttributionStatus::Unavailable: return "Unavailable";
  }
  return "Unavailable";
}

std::string_view as_str(CurrentRangeAttributionUnavailableReason reason) {
  switch (reason) {
    case CurrentRangeAttributionUnavailableReason::PredatesFirstAcceptedTransition:
      return "predates_first_accepted_transition";
  }
  return "predates_first_accepted_transition";
}

std::string_view as_str(CurrentRangeTransitionBasis basis) {
  switch (basis) {
    case CurrentRangeTransitionBasis::PreviousMain: return "previous_main";
    case CurrentRangeTransitionBasis::InitialRunBase: return "initial_run_base";
  }
  return "previous_main";
}

std::string_view as_str(ExactResultEvidenceAvailability availability) {
  switch (availability) {
    case ExactResultEvidenceAvailability::Recorded: return "recorded";
    case ExactResultEvidenceAvailability::NoneRecorded: return "none_recorded";
    case ExactResultEvidenceAvailability::ResultCheckpointUnavailable: return "result_checkpoint_unavailable";
  }
  // The fallback is the same value that ExactResultEvidenceProjection starts with.
  return "result_checkpoint_unavailable";
}

std::string_view as_str(AlternativeRangeAvailability availability) {
  switch (availability) {
    case AlternativeRangeAvailability::Projected: return "projected";
    case AlternativeRangeAvailability::ResultCheckpointUnavailable: return "result_checkpoint_unavailable";
    case AlternativeRangeAvailability::EmptySelectedRange: return "empty_selected_range";
  }
  return "projected";
}

std::string_view as_str(CurrentRangeAlternativeKind kind) {
  switch (kind) {
    case CurrentRangeAlternativeKind::FailedAttempt: return "failed_attempt";
    case CurrentRangeAlternativeKind::UnselectedCandidate: return "unselected_candidate";
    case CurrentRangeAlternativeKind::RejectedCandidate: return "rejected_candidate";
    case CurrentRangeAlternativeKind::SupersededCandidate: return "superseded_candidate";
    case CurrentRangeAlternativeKind::ProposedCandidate: return "proposed_candidate";
    case CurrentRangeAlternativeKind::CompletedNonCandidate: return "completed_non_candidate";
    case CurrentRangeAlternativeKind::ActiveAttempt: return "active_attempt";
  }
  // Values 0 to 6 are handled above, so only 7 or more gets here.
  return "failed_attempt";
}

}  // namespace quorl::current_range
