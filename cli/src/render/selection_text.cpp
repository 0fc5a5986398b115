/*
 * Prints a Selection either as a labelled block of lines or as a single list row. The row comes
 * from one template, so the full and the summary view give identical text for the same values.
 */
#include "render/selection_text.hpp"

namespace quorl::cli {
namespace {

// Works for any view with these members. Only the state of the rationales is shown, never their
// items, so the row stays short.
template <class View>
std::string selection_line(const View& view) {
  return view.acceptance_event_id.to_string() + " | change=" + view.change_id.to_string() +
         " | candidate=" + view.selected_candidate_run_id.to_string() +
         " | actor=" + view.decision_actor_id.to_string() +
         " | rationale=" + std::string(ledger::as_str(view.rationales.state));
}

}  // namespace

std::string display_selection(const ledger::SelectionDecisionView& view) {
  // An absent key prints as bare null, while a present one is quoted, so a key whose text is null
  // can still be told apart.
  const std::string key = view.mutation ? quote_metadata(view.mutation->idempotency_key()) : std::string("null");
  return "Selection " + view.acceptance_event_id.to_string() +
         "\ndecision object: " + optional_display(view.selection_decision_id) +
         "\naccepted: " + timestamp_text(view.accepted_at) + "\nactor: " + view.decision_actor_id.to_string() +
         "\nchange: " + view.change_id.to_string() +
         "\nselected candidate: " + view.selected_candidate_run_id.to_string() +
         "\ntarget checkpoint: " + view.target_checkpoint_id.to_string() +
         "\nprevious main event: " + optional_display(view.previous_main_event_id) +
         "\nobserved candidates: " + display_selection_field(view.observed_candidates) +
         "\nevaluated candidates: " + display_selection_field(view.evaluated_candidates) +
         "\ncriteria: " + display_selection_field(view.criteria) +
         "\nused Evidence: " + display_selection_field(view.evidence) +
         "\nused Rationale: " + display_selection_field(view.rationales) + "\nidempotency key: " + key;
}

std::string display_selection_summary(const ledger::SelectionDecisionView& view) { return selection_line(view); }

std::string display_selection_projection_summary(const ledger::SelectionSummaryView& view) {
  return selection_line(view);
}

}  // namespace quorl::cli
