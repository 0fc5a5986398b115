/*
 * Renders how a path fared in one Run and in one Checkpoint. A Run document holds the timeline,
 * whose steps embed whatever record belongs to them; a Checkpoint document holds complete Run
 * documents and the acceptances. Facts, derivations and attributions come from the accepted-path
 * renderers, so these parts look the same in all explain documents.
 */
#include "render/explain_run_json.hpp"

#include <string>

#include "history/json.hpp"
#include "render/diff_json.hpp"
#include "render/evidence_json.hpp"
#include "render/explain_json.hpp"
#include "render/integration_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/selection_json.hpp"
#include "render/workspace_json.hpp"

namespace quorl::cli {

namespace {

// Turns an optional value into its document or null. Render is deduced from the function passed
// in, so that function must not be overloaded: its address would then no longer determine a type.
template <class Value, class Render>
nlohmann::json optional_of(const std::optional<Value>& value, Render render) {
  return value ? nlohmann::json(render(*value)) : nlohmann::json(nullptr);
}

// Adapts explain_run_json to the one-argument form that array_of needs, and fixes the flag to
// false for Runs listed under a Checkpoint.
nlohmann::json run_document(const ledger::ExplainRunView& view) { return explain_run_json(view, false); }

}  // namespace

// One shape serves all kinds of step. "kind" names the step, and the records that do not belong to
// it are null, so a reader tests each for null and need not expect a missing key. The checkpoint
// and its basis are separate optional ids.
nlohmann::json explain_run_timeline_entry_json(const ledger::ExplainRunTimelineEntryView& view) {
  return {{"kind", std::string(ledger::as_str(view.kind))},
          {"event_id", view.event_id.to_string()},
          {"observed_at", view.observed_at},
          {"checkpoint_id", optional_id_json(view.checkpoint_id)},
          {"basis_checkpoint_id", optional_id_json(view.basis_checkpoint_id)},
          {"state", std::string(ledger::as_str(view.state))},
          {"entry", optional_of(view.entry, &entry_state_json)},
          {"path_change", optional_of(view.path_change, &diff_entry_json)},
          {"capture", optional_of(view.capture, &capture_record_json)},
          {"restore", optional_of(view.restore, &workspace_restore_view_json)},
          {"integration_application", optional_of(view.integration_application, &integration_application_json)},
          {"integration_resolution", optional_of(view.integration_resolution, &integration_resolution_json)},
          {"evidence", array_of(view.evidence, &evidence_json)}};
}

// The flag comes from the caller and changes nothing else in the document. The current checkpoint
// is optional here, unlike in the accepted-path document, so "current_checkpoint_id" can be null.
nlohmann::json explain_run_json(const ledger::ExplainRunView& view, bool candidate_requested) {
  return {{"path", path_json(view.path)},
          {"candidate_requested", candidate_requested},
          {"change", history_json(view.change)},
          {"run", history_json(view.run)},
          {"actor", history_json(view.actor)},
          {"timeline", array_of(view.timeline, &explain_run_timeline_entry_json)},
          {"derivations", array_of(view.derivations, &explain_derivation_json)},
          {"epistemic", explain_epistemic_json(view.epistemic)},
          {"current_entry", optional_of(view.current_entry, &entry_state_json)},
          {"state", std::string(ledger::as_str(view.state))},
          {"current_checkpoint_id", optional_id_json(view.current_checkpoint_id)}};
}

// The previous main event is null when the view has none. Change, Run and deciding Actor are
// embedded as full records, not as ids.
nlohmann::json checkpoint_acceptance_json(const ledger::CheckpointAcceptanceView& view) {
  return {{"acceptance_event_id", view.acceptance_event_id.to_string()},
          {"accepted_at", view.accepted_at},
          {"target_checkpoint_id", view.target_checkpoint_id.to_string()},
          {"previous_main_event_id", optional_id_json(view.previous_main_event_id)},
          {"change", history_json(view.change)},
          {"run", history_json(view.run)},
          {"decision_actor", history_json(view.decision_actor)},
          {"selection", selection_json(view.selection)}};
}

// The two acceptance lists differ in content and need not be equally long: "acceptances" holds
// path history entries with their attribution, "acceptance_events" the acceptances of the
// Checkpoint itself. Each element of "runs" repeats a whole timeline, so the document grows with
// the number of Runs times their steps.
nlohmann::json explain_checkpoint_json(const ledger::ExplainCheckpointView& view) {
  return {{"path", path_json(view.path)},
          {"checkpoint_id", view.checkpoint_id.to_string()},
          {"state", std::string(ledger::as_str(view.state))},
          {"entry", optional_of(view.entry, &entry_state_json)},
          {"capture_records", array_of(view.capture_records, &capture_record_json)},
          {"runs", array_of(view.runs, &run_document)},
          {"acceptances", array_of(view.acceptances, &accepted_path_history_entry_json)},
          {"acceptance_events", array_of(view.acceptance_events, &checkpoint_acceptance_json)},
          {"epistemic", explain_epistemic_json(view.epistemic)}};
}

}  // namespace quorl::cli
