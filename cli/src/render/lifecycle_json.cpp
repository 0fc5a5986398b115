/*
 * Builds the JSON objects for actors, changes, runs, the canonical ref and the result of accepting
 * a change. Two templates write the keys that a full view and its summary row have in common, and
 * each public function then adds the text fields, whole for a full view and through
 * insert_summary_text for a row. The acceptance document is put together from the other functions
 * here plus the candidate and selection renderers. Nothing is kept between calls.
 */
#include "render/lifecycle_json.hpp"

#include "history/json.hpp"
#include "render/candidate_json.hpp"
#include "render/json_helpers.hpp"
#include "render/selection_json.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// The keys a Change view and its summary row share.
template <class View>
json change_common(const View& view) {
  // Instantiated for ChangeView and ChangeSummaryView, so a member named here must exist in both.
  // Intent and decision reason are left to the callers, because the full view writes them whole
  // and the summary row writes them as bounded text. A key added here appears in both documents.
  return json{{"accepted_candidate_run_id", optional_id_json(view.accepted_candidate_run_id)},
              {"change_id", view.change_id.to_string()},
              {"created_at", view.created_at},
              {"created_by_actor_id", view.created_by_actor_id.to_string()},
              {"created_event_id", view.created_event_id.to_string()},
              {"decided_at", optional_json(view.decided_at)},
              {"decision_actor_id", optional_id_json(view.decision_actor_id)},
              {"decision_event_id", optional_id_json(view.decision_event_id)},
              {"status", std::string(ledger::as_str(view.status))},
              {"successor_change_id", optional_id_json(view.successor_change_id)}};
}

// The keys a Run view and its summary row share.
template <class View>
json run_common(const View& view) {
  // Works as change_common does, for RunView and RunSummaryView. The reason is left out because
  // the two callers write it differently, and also treat a missing one differently.
  return json{{"actor_id", view.actor_id.to_string()},
              {"base_checkpoint_id", view.base_checkpoint_id.to_string()},
              {"candidate", view.candidate},
              {"change_id", view.change_id.to_string()},
              {"finished_at", optional_json(view.finished_at)},
              {"mode", std::string(history::as_str(view.mode))},
              {"result_checkpoint_id", optional_id_json(view.result_checkpoint_id)},
              {"run_id", view.run_id.to_string()},
              {"started_at", view.started_at},
              {"started_event_id", view.started_event_id.to_string()},
              {"status", std::string(ledger::as_str(view.status))},
              {"terminal_event_id", optional_id_json(view.terminal_event_id)}};
}

}  // namespace

json history_json(const ledger::ActorView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"actor_type", view.actor_type},
              {"model", optional_json(view.model)},
              {"name", view.name},
              {"principal", optional_json(view.principal)},
              {"registered_at", view.registered_at},
              {"registration_event_id", view.registration_event_id.to_string()},
              {"system", optional_json(view.system)}};
}

json history_json(const ledger::ChangeView& view) {
  json out = change_common(view);
  out["intent"] = view.intent;
  out["decision_reason"] = optional_json(view.decision_reason);
  return out;
}

json history_json(const ledger::RunView& view) {
  json out = run_common(view);
  out["reason"] = optional_json(view.reason);
  return out;
}

json change_summary_json(const ledger::ChangeSummaryView& view, bool text_expanded) {
  // A row that has a reason ignores text_expanded. The flag matters when the reason is absent:
  // true writes a null "decision_reason", false leaves the row without the key.
  json out = change_common(view);
  insert_summary_text(out, "intent", view.intent);
  if (view.decision_reason) {
    insert_summary_text(out, "decision_reason", *view.decision_reason);
  } else if (text_expanded) {
    out["decision_reason"] = nullptr;
  }
  return out;
}

json run_summary_json(const ledger::RunSummaryView& view) {
  // A row that carries the whole run returns here, so it has the keys of the full document: the 12
  // shared ones plus "reason", null if absent. A row without it and without a reason stops at the
  // 12 shared keys, so readers must accept a missing "reason".
  if (view.run) return history_json(*view.run);
  json out = run_common(view);
  if (view.reason) insert_summary_text(out, "reason", *view.reason);
  return out;
}

json canonical_ref_json(const ledger::CanonicalRefView& view) {
  return json{{"accepted_change_id", view.accepted_change_id.to_string()},
              {"candidate_run_id", view.candidate_run_id.to_string()},
              {"decision_actor_id", view.decision_actor_id.to_string()},
              {"name", view.name},
              {"target_checkpoint_id", view.target_checkpoint_id.to_string()},
              {"update_event_id", view.update_event_id.to_string()},
              {"updated_at", view.updated_at}};
}

json change_acceptance_json(const ledger::ChangeAcceptanceOutcome& outcome) {
  // The selection is dereferenced after the test for its presence. json(nullptr) is spelled out so
  // that both branches of the conditional are JSON values and the key stays present as null.
  return json{{"candidate", candidate_json(outcome.candidate)},
              {"canonical_ref", canonical_ref_json(outcome.canonical_ref)},
              {"change", history_json(outcome.change)},
              {"operation_id", outcome.operation_id.to_string()},
              {"replayed", outcome.replayed},
              {"selection", outcome.selection ? selection_json(*outcome.selection) : json(nullptr)}};
}

}  // namespace quorl::cli
