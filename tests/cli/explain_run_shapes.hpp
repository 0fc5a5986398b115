// The shapes of the documents of `explain --run`, `--candidate` and `--at`,
// beside those of the other explain documents. Header-only, since the test
// build compiles only *_test.cpp files.
#pragma once

#include "cli/document_shapes.hpp"

namespace quorl::test::shapes {

// These builders describe the explain documents as nested Shape values, and a test holds a real
// document against the outermost one it needs. Control runs inward by plain calls: the checkpoint
// document takes in the run document, which takes in the timeline entry, which takes in the
// application and resolution records. No state is shared and each call builds its value afresh, so
// call order does not matter. A key added to an inner shape therefore changes what the outer
// documents must hold as well. Keys stand in alphabetical order throughout.
inline Shape integration_application_document() {
  return object({{"actor_id", identifier("actor")},
                 {"applied_at", timestamp()},
                 {"conflict_set_id", nullable(identifier("conflict-set"))},
                 {"event_id", identifier("event")},
                 {"mutation", mutation_envelope()},
                 {"result_checkpoint_id", nullable(identifier("checkpoint"))}});
}

// Stricter than the application record above: the conflict set and the result checkpoint are plain
// identifiers here, so a null in either does not fit, while an application may have null in both.
inline Shape integration_resolution_document() {
  return object({{"actor_id", identifier("actor")},
                 {"conflict_set_id", identifier("conflict-set")},
                 {"event_id", identifier("event")},
                 {"mutation", mutation_envelope()},
                 {"resolution_ids", array_of(identifier("conflict-resolution"))},
                 {"resolved_at", timestamp()},
                 {"result_checkpoint_id", identifier("checkpoint")}});
}

// Each key is described on its own. The shape does not tie `kind` to the nullable records, so a
// test that needs, say, a "capture" entry to carry a non-null `capture` must check that itself.
inline Shape explain_run_timeline_entry() {
  return object({{"basis_checkpoint_id", nullable(identifier("checkpoint"))},
                 {"capture", nullable(capture_record_document())},
                 {"checkpoint_id", nullable(identifier("checkpoint"))},
                 {"entry", nullable(diff_side())},
                 {"event_id", identifier("event")},
                 {"evidence", array_of(evidence_view())},
                 {"integration_application", nullable(integration_application_document())},
                 {"integration_resolution", nullable(integration_resolution_document())},
                 {"kind", one_of_text({"base", "capture", "restore", "integration_applied", "conflicts_resolved",
                                       "result"})},
                 {"observed_at", timestamp()},
                 {"path_change", nullable(diff_entry())},
                 {"restore", nullable(workspace_restore_document())},
                 {"state", explain_path_state()}});
}

// The current checkpoint and the current entry are nullable separately, so the shape admits a
// checkpoint without an entry for the path.
inline Shape explain_run_document() {
  return object({{"actor", actor_view()},
                 {"candidate_requested", boolean()},
                 {"change", change_view()},
                 {"current_checkpoint_id", nullable(identifier("checkpoint"))},
                 {"current_entry", nullable(diff_side())},
                 {"derivations", array_of(explain_derivation())},
                 {"epistemic", explain_epistemic()},
                 {"path", repository_path()},
                 {"run", run_view()},
                 {"state", explain_path_state()},
                 {"timeline", array_of(explain_run_timeline_entry())}});
}

// Only the previous event may be null here, which leaves room for an acceptance that has none
// before it.
inline Shape checkpoint_acceptance_document() {
  return object({{"acceptance_event_id", identifier("event")},
                 {"accepted_at", timestamp()},
                 {"change", change_view()},
                 {"decision_actor", actor_view()},
                 {"previous_main_event_id", nullable(identifier("event"))},
                 {"run", run_view()},
                 {"selection", selection_view()},
                 {"target_checkpoint_id", identifier("checkpoint")}});
}

// `runs` holds whole run documents, timelines included, not identifiers.
inline Shape explain_checkpoint_document() {
  return object({{"acceptance_events", array_of(checkpoint_acceptance_document())},
                 {"acceptances", array_of(accepted_path_history_entry())},
                 {"capture_records", array_of(capture_record_document())},
                 {"checkpoint_id", identifier("checkpoint")},
                 {"entry", nullable(diff_side())},
                 {"epistemic", explain_epistemic()},
                 {"path", repository_path()},
                 {"runs", array_of(explain_run_document())},
                 {"state", explain_path_state()}});
}

}  // namespace quorl::test::shapes
