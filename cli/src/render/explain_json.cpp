/*
 * Renders the accepted history of a path as nested JSON documents. explain_json and
 * explain_history_json are the two roots; both lead to explain_attribution_json, the first for at
 * most one attribution and the second once per history entry. The attribution in turn gathers the
 * derivations, evidence, leases, intents and epistemic facts. Functions are defined before the
 * ones that embed them, and several are also used by the Run and Checkpoint documents, so a change
 * to a small record spreads to all of these. The library sorts object keys, so the order in the
 * braces has no effect on the output.
 */
#include "render/explain_json.hpp"

#include <string>

#include "history/json.hpp"
#include "render/coordination_json.hpp"
#include "render/diff_json.hpp"
#include "render/evidence_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"

namespace quorl::cli {

namespace {

// Gives null for a path with no entry, both for the current state and for a past revision.
nlohmann::json optional_entry_json(const std::optional<diff::EntryState>& entry) {
  return entry ? entry_state_json(*entry) : nlohmann::json(nullptr);
}

}  // namespace

// A fact may lack an object, an event or a causal stage, each independently of the others. The
// stage is wrapped in json on both arms so that the choice has one type and a missing stage
// becomes a real null.
nlohmann::json explain_fact_json(const ledger::ExplainEpistemicFactView& fact) {
  return {{"kind", fact.kind},
          {"summary", fact.summary},
          {"object_id", optional_id_json(fact.object_id)},
          {"event_id", optional_id_json(fact.event_id)},
          {"causal_stage", fact.causal_stage ? nlohmann::json(std::string(ledger::as_str(*fact.causal_stage)))
                                             : nlohmann::json(nullptr)}};
}

// All six groups use the same renderer, and a fact's group is shown by the key it stands under.
// Keep each key paired with its own member, since the lists have one type and the compiler would
// not notice a swap.
nlohmann::json explain_epistemic_json(const ledger::ExplainEpistemicView& view) {
  return {{"observed", array_of(view.observed, &explain_fact_json)},
          {"declared", array_of(view.declared, &explain_fact_json)},
          {"attested", array_of(view.attested, &explain_fact_json)},
          {"decided", array_of(view.decided, &explain_fact_json)},
          {"derived", array_of(view.derived, &explain_fact_json)},
          {"missing", array_of(view.missing, &explain_fact_json)}};
}

// One source of an integration: its change, Run and Actor, with the checkpoints it went from and
// to. Evidence is given by id only; the full records appear in the attribution's own list.
nlohmann::json explain_derivation_source_json(const ledger::ExplainDerivationSourceView& view) {
  return {{"change_id", view.change_id.to_string()},
          {"run_id", view.run_id.to_string()},
          {"actor_id", view.actor_id.to_string()},
          {"completion_event_id", view.completion_event_id.to_string()},
          {"base_checkpoint_id", view.base_checkpoint_id.to_string()},
          {"result_checkpoint_id", view.result_checkpoint_id.to_string()},
          {"evidence_ids", id_texts_json(view.evidence_ids)}};
}

// The selected source and the two reuse fields are optional one by one, so a resolution that
// reused nothing still has those keys, holding null.
nlohmann::json explain_resolution_json(const ledger::ExplainConflictResolutionAttributionView& view) {
  return {{"conflict_set_id", view.conflict_set_id.to_string()},
          {"conflict_fingerprint", view.conflict_fingerprint.to_string()},
          {"resolution_id", view.resolution_id.to_string()},
          {"resolution_event_id", view.resolution_event_id.to_string()},
          {"resolving_actor_id", view.resolving_actor_id.to_string()},
          {"method", std::string(integration::as_str(view.method))},
          {"selected_source_run_id", optional_id_json(view.selected_source_run_id)},
          {"reused_resolution_id", optional_id_json(view.reused_resolution_id)},
          {"reused_resolution_actor_id", optional_id_json(view.reused_resolution_actor_id)},
          {"rationale_ids", id_texts_json(view.rationale_ids)}};
}

// The operation is named by the integration module and the kind by the ledger module. A derivation
// without a conflict resolution has "resolution": null, which differs from a resolution whose
// optional fields are null.
nlohmann::json explain_derivation_json(const ledger::ExplainIntegrationDerivationView& view) {
  return {{"integration_plan_id", view.integration_plan_id.to_string()},
          {"integration_run_id", view.integration_run_id.to_string()},
          {"operation", std::string(integration::as_str(view.operation))},
          {"application_event_id", view.application_event_id.to_string()},
          {"kind", std::string(ledger::as_str(view.kind))},
          {"sources", array_of(view.sources, &explain_derivation_source_json)},
          {"resolution", view.resolution ? explain_resolution_json(*view.resolution) : nlohmann::json(nullptr)}};
}

nlohmann::json explain_declared_approach_json(const ledger::ExplainDeclaredApproachView& view) {
  return {{"intent_reservation_id", view.intent_reservation_id.to_string()},
          {"operation", view.operation},
          {"summary", view.summary}};
}

// The largest record, embedded by both roots. "path_change" is the single change of the explained
// path, while "observed_changed_paths" is a list, both written by diff_entry_json. Evidence is
// embedded in full, commands included. "leases_evaluated_at" belongs to the lease list as a whole
// and is written even when that list is empty.
nlohmann::json explain_attribution_json(const ledger::ExplainAttributionView& view) {
  return {{"acceptance_event_id", view.acceptance_event_id.to_string()},
          {"comparison_basis", std::string(ledger::as_str(view.comparison_basis))},
          {"base_checkpoint_id", view.base_checkpoint_id.to_string()},
          {"checkpoint_id", view.checkpoint_id.to_string()},
          {"path_change", diff_entry_json(view.path_change)},
          {"change", history_json(view.change)},
          {"run", history_json(view.run)},
          {"actor", history_json(view.actor)},
          {"decision_actor", history_json(view.decision_actor)},
          {"derivations", array_of(view.derivations, &explain_derivation_json)},
          {"declared_approaches", array_of(view.declared_approaches, &explain_declared_approach_json)},
          {"observed_changed_paths", array_of(view.observed_changed_paths, &diff_entry_json)},
          {"evidence", array_of(view.evidence, &evidence_json)},
          {"leases_evaluated_at", view.leases_evaluated_at},
          {"leases", array_of(view.leases, &lease_json)},
          {"intent_reservations", array_of(view.intent_reservations, &intent_reservation_json)},
          {"epistemic", explain_epistemic_json(view.epistemic)}};
}

// State and entry belong to this one revision, not to the path as it is now. The attribution is
// required here, whereas explain_json allows it to be absent.
nlohmann::json accepted_path_history_entry_json(const ledger::AcceptedPathHistoryEntryView& view) {
  return {{"state", std::string(ledger::as_str(view.state))},
          {"entry", optional_entry_json(view.entry)},
          {"attribution", explain_attribution_json(view.attribution)}};
}

// "epistemic" can occur at two depths: the answer's own at the top and another inside the
// attribution. Without an attribution only the top one remains, so a reader should not rely on the
// nested copy.
nlohmann::json explain_json(const ledger::ExplainView& view) {
  return {{"path", path_json(view.path)},
          {"current_checkpoint_id", view.current_checkpoint_id.to_string()},
          {"canonical_ref", canonical_ref_json(view.canonical_ref)},
          {"state", std::string(ledger::as_str(view.state))},
          {"current_entry", optional_entry_json(view.current_entry)},
          {"attribution", view.attribution ? explain_attribution_json(*view.attribution) : nlohmann::json(nullptr)},
          {"epistemic", explain_epistemic_json(view.epistemic)}};
}

// Has no top-level state or epistemic document; each entry of "history" brings its own state, and
// its epistemic facts within its attribution. An empty history still names the path, the ref and
// the current checkpoint.
nlohmann::json explain_history_json(const ledger::AcceptedPathHistoryView& view) {
  return {{"path", path_json(view.path)},
          {"current_checkpoint_id", view.current_checkpoint_id.to_string()},
          {"canonical_ref", canonical_ref_json(view.canonical_ref)},
          {"current_entry", optional_entry_json(view.current_entry)},
          {"history", array_of(view.history, &accepted_path_history_entry_json)}};
}

}  // namespace quorl::cli
