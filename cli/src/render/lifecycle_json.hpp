// JSON documents of Actors, Changes and Runs: each view's own form (the
// document of a show, and the domain object of a mutation result), and the
// compact rows of `change list` and `run list` with `--detail summary`.
//
// Every key is always written; an absent optional value is null. The JSON
// writer sorts keys, so the order of insertion never shows. None fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/mutations/selection.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::cli {

// {"actor_id", "actor_type", "model", "name", "principal",
//  "registered_at", "registration_event_id", "system"}.
nlohmann::json history_json(const ledger::ActorView& view);

// {"accepted_candidate_run_id", "change_id", "created_at",
//  "created_by_actor_id", "created_event_id", "decided_at",
//  "decision_actor_id", "decision_event_id", "decision_reason", "intent",
//  "status", "successor_change_id"}; `run_ids` is not rendered.
nlohmann::json history_json(const ledger::ChangeView& view);

// {"actor_id", "base_checkpoint_id", "candidate", "change_id",
//  "finished_at", "mode", "reason", "result_checkpoint_id", "run_id",
//  "started_at", "started_event_id", "status", "terminal_event_id"}.
nlohmann::json history_json(const ledger::RunView& view);

// A Change summary row: the identifiers, times and status of the view, the
// intent as bounded text, and the decision reason as bounded text when the
// Change has one. Without a reason, "decision_reason" is null when
// `text_expanded`, and no key of that base is written otherwise.
nlohmann::json change_summary_json(const ledger::ChangeSummaryView& view, bool text_expanded);

// A Run summary row: the whole Run view's own form when the row carries it;
// otherwise the summary fields, the reason as bounded text only when the Run
// has one.
nlohmann::json run_summary_json(const ledger::RunSummaryView& view);

// {"accepted_change_id", "candidate_run_id", "decision_actor_id", "name",
//  "target_checkpoint_id", "update_event_id", "updated_at"}: never null.
nlohmann::json canonical_ref_json(const ledger::CanonicalRefView& view);

// {"candidate": candidate_json, "canonical_ref", "change": history_json of
//  the Change, "operation_id", "replayed", "selection": selection_json, or
//  null when the outcome has no Selection view}.
nlohmann::json change_acceptance_json(const ledger::ChangeAcceptanceOutcome& outcome);

}  // namespace quorl::cli
