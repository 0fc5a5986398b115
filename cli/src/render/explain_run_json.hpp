// The machine documents of `explain --run`, `--candidate` and `--at`: the
// Run explain document with its timeline entries, the Checkpoint explain
// document, and the acceptance of a Checkpoint it lists.
//
// Pure functions of their views: every key is always present (an absent
// value is null, an empty list an empty array), lists keep the view's
// order, enumerations are written as their names. None fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/explain/checkpoint_path.hpp"
#include "ledger/explain/run_path.hpp"

namespace quorl::cli {

// {"basis_checkpoint_id", "capture", "checkpoint_id", "entry", "event_id",
//  "evidence", "integration_application", "integration_resolution", "kind",
//  "observed_at", "path_change", "restore", "state"}.
nlohmann::json explain_run_timeline_entry_json(const ledger::ExplainRunTimelineEntryView& view);

// {"actor", "candidate_requested", "change", "current_checkpoint_id",
//  "current_entry", "derivations", "epistemic", "path", "run", "state",
//  "timeline"}; "candidate_requested" says whether the Run was named as a
// Candidate.
nlohmann::json explain_run_json(const ledger::ExplainRunView& view, bool candidate_requested);

// {"acceptance_event_id", "accepted_at", "change", "decision_actor",
//  "previous_main_event_id", "run", "selection", "target_checkpoint_id"}.
nlohmann::json checkpoint_acceptance_json(const ledger::CheckpointAcceptanceView& view);

// {"acceptance_events", "acceptances", "capture_records", "checkpoint_id",
//  "entry", "epistemic", "path", "runs", "state"}; every Run document with
// "candidate_requested" false.
nlohmann::json explain_checkpoint_json(const ledger::ExplainCheckpointView& view);

}  // namespace quorl::cli
