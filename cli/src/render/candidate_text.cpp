#include "render/candidate_text.hpp"

#include "render/human_helpers.hpp"

namespace quorl::cli {
namespace {

template <class View>
std::string candidate_line(const View& view, std::uint64_t evidence_count) {
  return view.run_id.to_string() + " | " + std::string(ledger::as_str(view.status)) +
         " | canonical=" + (view.canonical ? "true" : "false") + " | change=" + view.change_id.to_string() +
         " | actor=" + view.actor_id.to_string() + " | checkpoint=" + view.result_checkpoint_id.to_string() +
         " | decision=" + optional_display(view.decision_event_id) + " | evidence=" + std::to_string(evidence_count);
}

}  // namespace

std::string display_candidate_summary(const ledger::CandidateView& view) {
  return candidate_line(view, view.evidence_ids.size());
}

std::string display_candidate_projection_summary(const ledger::CandidateSummaryView& view) {
  return candidate_line(view, view.evidence_ids.total);
}

}  // namespace quorl::cli
