/*
 * Turns the packet's enums into fixed texts: the two-valued enums by one comparison, the larger
 * ones by using the enumerator's numeric value as an index into a static table. Table order
 * therefore has to follow the values assigned in packet.hpp. The returned views point at string
 * literals, so they stay valid after the call.
 */
#include "run_context/packet.hpp"

#include <array>

namespace quorl::run_context {

std::string_view as_str(RunContextSubjectKind kind) {
  // Any value other than ExistingRun reads as "prospective_run"; nothing here throws.
  return kind == RunContextSubjectKind::ExistingRun ? "existing_run" : "prospective_run";
}

std::string_view as_str(BaseStaleness relation) {
  static constexpr std::array<std::string_view, 5> kNames{"unborn", "current", "ancestor_of_main",
                                                          "descendant_of_main", "diverged"};
  // DescendantOfMain is 3 and picks the fourth entry; a value of 5 or more makes at() throw
  // std::out_of_range.
  return kNames.at(static_cast<std::size_t>(relation));
}

std::string_view display_name(BaseStaleness relation) {
  static constexpr std::array<std::string_view, 5> kNames{"Unborn", "Current", "AncestorOfMain", "DescendantOfMain",
                                                          "Diverged"};
  return kNames.at(static_cast<std::size_t>(relation));
}

std::string_view as_str(AttemptRelevanceReason reason) {
  static constexpr std::array<std::string_view, 5> kNames{"same_change", "exact_target", "normalized_target",
                                                          "path_scope_overlap", "shared_tag"};
  return kNames.at(static_cast<std::size_t>(reason));
}

std::string_view as_str(OverlapEvaluationState state) {
  return state == OverlapEvaluationState::Evaluated ? "evaluated" : "not_evaluated";
}

std::string_view as_str(TransitionAvailability availability) {
  static constexpr std::array<std::string_view, 3> kNames{"allowed", "blocked", "not_applicable"};
  return kNames.at(static_cast<std::size_t>(availability));
}

}  // namespace quorl::run_context
