/*
 * Renders actors, changes and runs as text, either as a block of labelled lines or as one row
 * joined by " | ". Free text passes through the quoting helpers, while ids, statuses and modes are
 * printed as their own text functions return them. Rows for the full run view and the summary view
 * share one template, and the callers differ in how they obtain the reason. No function adds a
 * final newline, so callers separate the results themselves.
 */
#include "render/lifecycle_text.hpp"

#include "render/human_helpers.hpp"

namespace quorl::cli {
namespace {

// The summary line of a Run, full or bounded; `reason` is already rendered.
template <class View>
std::string run_line(const View& view, const std::string& reason) {
  // The reason is appended exactly as given, so a caller must quote it first; raw text with a line
  // break would split the row. It is a parameter because RunView holds the text itself and
  // RunSummaryView holds an object with a preview. Other members used here must exist in both
  // views.
  return view.run_id.to_string() + " | " + std::string(ledger::as_str(view.status)) + " | " +
         std::string(history::as_str(view.mode)) + " | candidate=" + flag_text(view.candidate) +
         " | change=" + view.change_id.to_string() + " | actor=" + view.actor_id.to_string() +
         " | result=" + optional_display(view.result_checkpoint_id) + " | reason=" + reason;
}

}  // namespace

std::string display_actor(const ledger::ActorView& view) {
  // The actor type is quoted like the name, since it is stored text and not the result of an
  // as_str call.
  return "Actor " + view.actor_id.to_string() + "\ntype: " + quote_metadata(view.actor_type) +
         "\nname: " + quote_metadata(view.name) + "\nsystem: " + quote_optional_metadata(view.system) +
         "\nmodel: " + quote_optional_metadata(view.model) + "\nprincipal: " + quote_optional_metadata(view.principal) +
         "\nregistered: " + timestamp_text(view.registered_at) +
         "\nregistration event: " + view.registration_event_id.to_string();
}

std::string display_change(const ledger::ChangeView& view) {
  // The six fields from "decided" on belong to the decision and go through the optional helpers,
  // so the block keeps its 12 lines whether or not the change has been decided.
  return "Change " + view.change_id.to_string() + "\nstatus: " + std::string(ledger::as_str(view.status)) +
         "\ncreator: " + view.created_by_actor_id.to_string() + "\ncreated: " + timestamp_text(view.created_at) +
         "\ncreation event: " + view.created_event_id.to_string() + "\nintent: " + quote_metadata(view.intent) +
         "\ndecided: " + optional_timestamp_text(view.decided_at) +
         "\ndecision event: " + optional_display(view.decision_event_id) +
         "\ndecision actor: " + optional_display(view.decision_actor_id) +
         "\naccepted candidate: " + optional_display(view.accepted_candidate_run_id) +
         "\nsuccessor change: " + optional_display(view.successor_change_id) +
         "\ndecision reason: " + quote_optional_metadata(view.decision_reason);
}

std::string display_change_summary(const ledger::ChangeView& view) {
  return view.change_id.to_string() + " | " + std::string(ledger::as_str(view.status)) + " | " +
         quote_metadata(view.intent);
}

std::string display_change_projection_summary(const ledger::ChangeSummaryView& view) {
  // Takes the preview, not the whole intent, and still quotes it, because a shortened text can
  // hold the same characters as the full one.
  return view.change_id.to_string() + " | " + std::string(ledger::as_str(view.status)) + " | " +
         quote_metadata(view.intent.preview);
}

std::string display_run(const ledger::RunView& view) {
  return "Run " + view.run_id.to_string() + "\nstatus: " + std::string(ledger::as_str(view.status)) +
         "\nmode: " + std::string(history::as_str(view.mode)) + "\ncandidate: " + flag_text(view.candidate) +
         "\nchange: " + view.change_id.to_string() + "\nactor: " + view.actor_id.to_string() +
         "\nbase checkpoint: " + view.base_checkpoint_id.to_string() +
         "\nresult checkpoint: " + optional_display(view.result_checkpoint_id) +
         "\nreason: " + quote_optional_metadata(view.reason) + "\nstarted: " + timestamp_text(view.started_at) +
         "\nfinished: " + optional_timestamp_text(view.finished_at) + "\nstart event: " + view.started_event_id.to_string() +
         "\nterminal event: " + optional_display(view.terminal_event_id);
}

std::string display_run_summary(const ledger::RunView& view) {
  return run_line(view, quote_optional_metadata(view.reason));
}

std::string display_run_projection_summary(const ledger::RunSummaryView& view) {
  // The preview is read after the test for a reason. A missing reason becomes the bare word null,
  // added here without quote_metadata, since run_line prints what it receives.
  return run_line(view, view.reason ? quote_metadata(view.reason->preview) : std::string("null"));
}

}  // namespace quorl::cli
