// The shapes of the documents the commands print: one function per document
// form or embedded view, so that a document embedding a view (an acceptance
// embeds the Change, Candidate, canonical ref and selection views) checks it
// with the same shape as the command that shows the view alone.
//
// How shapes are written and checked: tests/support/document_shape.hpp.
// Put the shape of every new document form here, next to the ones it embeds.
#pragma once

#include <string>
#include <vector>

#include "support/document_shape.hpp"

namespace quorl::test::shapes {

using namespace quorl::test::shape;

// ---- Shared value forms ----

inline Shape timestamp() { return object({{"nanoseconds", unsigned_integer()}, {"seconds", integer()}}); }

inline Shape path_document() { return object({{"bytes_base64", text()}, {"display", text()}}); }

inline Shape mutation_document() {
  return object({{"actor_id", text()},
                 {"idempotency_key", text()},
                 {"request_digest_hex", text()},
                 {"version", literal(1)}});
}

inline Shape scope_document() { return object({{"kind", one_of_text({"exact", "prefix"})}, {"path", path_document()}}); }

// ---- Records an Operation embeds ----

inline Shape lease_document() {
  return object({{"acquired_at", timestamp()},
                 {"acquisition_event_id", text()},
                 {"actor_id", text()},
                 {"change_id", text()},
                 {"expires_at", timestamp()},
                 {"latest_event_id", text()},
                 {"lease_id", text()},
                 {"mode", one_of_text({"advisory", "exclusive"})},
                 {"released_at", nullable(timestamp())},
                 {"run_id", text()},
                 {"scope", scope_document()},
                 {"status", one_of_text({"active", "released", "expired"})}});
}

inline Shape intent_reservation_document() {
  return object({{"actor_id", text()},
                 {"change_id", text()},
                 {"intent_reservation_id", text()},
                 {"latest_event_id", text()},
                 {"operation", text()},
                 {"path_scopes", array_of(scope_document())},
                 {"released_at", nullable(timestamp())},
                 {"reservation_event_id", text()},
                 {"reserved_at", timestamp()},
                 {"run_id", text()},
                 {"status", one_of_text({"active", "released", "ended"})},
                 {"summary", text()},
                 {"tags", array_of(text())},
                 {"targets", array_of(object({{"normalized", text()}, {"value", text()}}))}});
}

inline Shape tag_document() {
  return object({{"created_at", timestamp()},
                 {"declaring_actor_id", text()},
                 {"name", text()},
                 {"tag_event_id", text()},
                 {"target_checkpoint_id", text()},
                 {"target_main_event_id", text()}});
}

inline Shape canonical_ref_document() {
  return object({{"accepted_change_id", text()},
                 {"candidate_run_id", text()},
                 {"decision_actor_id", text()},
                 {"name", literal("main")},
                 {"target_checkpoint_id", text()},
                 {"update_event_id", text()},
                 {"updated_at", timestamp()}});
}

// The subject kinds this suite writes: a Change, a Run or a Candidate.
inline Shape provenance_subject_document() {
  return object({{"kind", one_of_text({"change", "run", "candidate"})},
                 optional_key("change_id", text()),
                 optional_key("run_id", text())});
}

inline Shape rationale_document() {
  return object({{"attached_at", timestamp()},
                 {"attachment_event_id", text()},
                 {"declaring_actor_id", text()},
                 {"kind", text()},
                 {"mutation", mutation_document()},
                 {"rationale_id", text()},
                 {"subject", provenance_subject_document()},
                 {"text", text()}});
}

inline Shape context_manifest_document() {
  return object({{"attached_at", timestamp()},
                 {"attachment_event_id", text()},
                 {"context_manifest_id", text()},
                 {"declaring_actor_id", text()},
                 {"entries", array_of(object({{"blob_id", nullable(text())},
                                              {"digest", nullable(object({{"algorithm", text()},
                                                                          {"value_base64", text()}}))},
                                              {"kind", text()},
                                              {"locator", nullable(text())}}))},
                 {"mutation", mutation_document()},
                 {"subject", provenance_subject_document()}});
}

inline Shape selection_field(const Shape& item) {
  return object({{"items", array_of(item)},
                 {"reason", nullable(text())},
                 {"state", one_of_text({"recorded", "not_recorded", "unavailable"})}});
}

inline Shape selection_document() {
  return object({{"acceptance_event_id", text()},
                 {"accepted_at", timestamp()},
                 {"change_id", text()},
                 {"criteria", selection_field(text())},
                 {"decision_actor_id", text()},
                 {"evaluated_candidates", selection_field(text())},
                 {"evidence", selection_field(text())},
                 {"mutation", nullable(mutation_document())},
                 {"observed_candidates", selection_field(text())},
                 {"previous_main_event_id", nullable(text())},
                 {"rationales", selection_field(text())},
                 {"selected_candidate_run_id", text()},
                 {"selection_decision_id", nullable(text())},
                 {"target_checkpoint_id", text()}});
}

inline Shape capture_record_document() {
  return object({{"actor_id", text()},
                 {"capture_event_id", text()},
                 {"capture_policy_id", text()},
                 {"captured_at", timestamp()},
                 {"change_id", text()},
                 {"checkpoint_id", text()},
                 {"mutation", mutation_document()},
                 {"parent_checkpoint_id", text()},
                 {"run_id", text()},
                 {"stats", object({{"directories", unsigned_integer()},
                                   {"file_bytes", unsigned_integer()},
                                   {"objects_reused", unsigned_integer()},
                                   {"objects_written", unsigned_integer()},
                                   {"regular_files", unsigned_integer()},
                                   {"symlinks", unsigned_integer()}})},
                 {"workspace_id", text()}});
}

inline Shape workspace_restore_document() {
  return object({{"actor_id", text()},
                 {"change_id", text()},
                 {"mutation", mutation_document()},
                 {"path", path_document()},
                 {"restore_event_id", text()},
                 {"restored_at", timestamp()},
                 {"restored_entry", nullable(object({{"executable", boolean()},
                                                     {"kind", one_of_text({"file", "directory", "symlink"})},
                                                     {"object_id", text()}}))},
                 {"run_id", text()},
                 {"source_checkpoint_id", text()},
                 {"workspace_id", text()}});
}

// The Run inside prints with the Run view's own document.
inline Shape integration_document() {
  return object({optional_key("algorithm", object({{"schema_version", literal(2)},
                                                   {"text", literal("line_merge_v2")},
                                                   {"tree", literal("tree_integrate_v2")}})),
                 {"application", nullable(object({{"actor_id", text()},
                                                  {"applied_at", timestamp()},
                                                  {"conflict_set_id", nullable(text())},
                                                  {"event_id", text()},
                                                  {"mutation", mutation_document()},
                                                  {"result_checkpoint_id", nullable(text())}}))},
                 {"destination_checkpoint_id", text()},
                 {"destination_main_event_id", text()},
                 {"integration_plan_id", text()},
                 {"mutation", mutation_document()},
                 {"operation", one_of_text({"integrate", "transplant", "revert"})},
                 {"resolution", nullable(object({{"actor_id", text()},
                                                 {"conflict_set_id", text()},
                                                 {"event_id", text()},
                                                 {"mutation", mutation_document()},
                                                 {"resolution_ids", array_of(text())},
                                                 {"resolved_at", timestamp()},
                                                 {"result_checkpoint_id", text()}}))},
                 {"run", any()},
                 {"sources", array_of(object({{"base_checkpoint_id", text()},
                                              {"candidate_run_id", text()},
                                              {"completion_event_id", text()},
                                              {"result_checkpoint_id", text()}}))},
                 {"started_at", timestamp()},
                 {"state", one_of_text({"planned", "ready", "conflicted", "resolved", "completed", "failed"})}});
}

// ---- Operations ----

inline const std::vector<std::string> kEventTypeNames = {
    "actor_registered", "change_created", "run_started", "run_completed", "run_failed", "lease_acquired",
    "lease_renewed", "lease_released", "intent_reserved", "intent_released", "evidence_attached",
    "run_completed_candidate", "change_accepted", "change_rejected", "change_superseded", "capture_policy_set",
    "workspace_checkpoint_captured", "workspace_path_restored", "rationale_attached", "context_manifest_attached",
    "change_selected", "integration_run_started", "integration_applied", "integration_conflicts_resolved",
    "relation_declared", "tag_created"};

inline Shape operation_summary_document() {
  std::vector<std::string> wire = kEventTypeNames;
  wire.push_back("operation_committed");
  return object({{"actor_id", text()},
                 {"change_id", nullable(text())},
                 {"compensates_operation_id", nullable(text())},
                 {"generation", one_of_text({"native", "legacy_keyed", "legacy_unkeyed"})},
                 {"idempotency_key", nullable(text())},
                 {"operation_id", text()},
                 {"parents", array_of(text())},
                 {"request_digest_hex", nullable(text())},
                 {"retry_safe", boolean()},
                 {"run_id", nullable(text())},
                 {"semantic_event_type", one_of_text(kEventTypeNames)},
                 {"timestamp", timestamp()},
                 {"wire_event_type", one_of_text(wire)}});
}

// Actor, Change, Run and Evidence views and the effect print with the
// documents of their own commands, whose tests check them.
inline Shape operation_logical_document() {
  return object({{"actor", nullable(any())},
                 {"canonical_main", nullable(canonical_ref_document())},
                 {"causal_cut", array_of(text())},
                 {"change", nullable(any())},
                 {"checkpoint_capture", nullable(capture_record_document())},
                 {"context_manifest", nullable(context_manifest_document())},
                 {"event_count", unsigned_integer()},
                 {"evidence", nullable(any())},
                 {"integration", nullable(integration_document())},
                 {"intent_reservation", nullable(intent_reservation_document())},
                 {"lease", nullable(lease_document())},
                 {"rationale", nullable(rationale_document())},
                 {"run", nullable(any())},
                 {"selection", nullable(selection_document())},
                 {"tag", nullable(tag_document())},
                 {"workspace_restore", nullable(workspace_restore_document())}});
}

inline Shape operation_document() {
  return object({{"after", operation_logical_document()},
                 {"before", operation_logical_document()},
                 {"effect", any()},
                 {"summary", operation_summary_document()}});
}

inline Shape operation_list_document() {
  return object({{"next_cursor", nullable(text())}, {"operations", array_of(operation_summary_document())}});
}

inline Shape operation_preflight_document() {
  return object({{"actor_id", text()},
                 {"execution_revalidates_under_lock", literal(true)},
                 {"existing_operation_id", nullable(text())},
                 {"idempotency_key", text()},
                 {"request_digest_hex", text()},
                 {"semantic_event_type", one_of_text(kEventTypeNames)},
                 {"state", one_of_text({"unused", "exact_replay", "conflict"})},
                 {"writes_performed", literal(false)}});
}

}  // namespace quorl::test::shapes
