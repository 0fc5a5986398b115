#include "render/index_json.hpp"

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

nlohmann::json index_rebuild_json(const ledger::IndexRebuildOutcome& c) {
  nlohmann::json document = nlohmann::json::object();
  document["events_indexed"] = c.events_indexed;
  document["actors_indexed"] = c.actors_indexed;
  document["changes_indexed"] = c.changes_indexed;
  document["runs_indexed"] = c.runs_indexed;
  document["leases_indexed"] = c.leases_indexed;
  document["intent_reservations_indexed"] = c.intent_reservations_indexed;
  document["evidence_indexed"] = c.evidence_indexed;
  document["rationales_indexed"] = c.rationales_indexed;
  document["context_manifests_indexed"] = c.context_manifests_indexed;
  document["selections_indexed"] = c.selections_indexed;
  document["candidates_indexed"] = c.candidates_indexed;
  document["integration_runs_indexed"] = c.integration_runs_indexed;
  document["integration_sources_indexed"] = c.integration_sources_indexed;
  document["conflict_sets_indexed"] = c.conflict_sets_indexed;
  document["conflict_resolutions_indexed"] = c.conflict_resolutions_indexed;
  document["refs_indexed"] = c.refs_indexed;
  return document;
}

}  // namespace quorl::cli

namespace quorl::cli {

nlohmann::json index_browse_json(std::string_view kind, const std::optional<history::ActorId>& actor,
                                 const std::optional<history::ChangeId>& change,
                                 const std::optional<history::RunId>& run,
                                 std::optional<std::string_view> event_type, nlohmann::json items) {
  const nlohmann::json projection{
      {"document", "sqlite-history-navigation-page"},
      {"version", 1},
      {"algorithm", "sqlite_history_navigation_page:v1"},
      {"authority", "derived"},
      {"epistemic", "derived"},
      {"authoritative_coverage", false},
      {"order", "timestamp_descending"},
      {"validation",
       {{"visible_positive_fields", "immutable_object_witnessed"},
        {"lifecycle_absence_and_status", "derived"},
        {"continuation_identity", "immutable_object_witnessed"},
        {"indexed_frontier", "max_topological_event_witnessed"}}},
  };
  const nlohmann::json filters{
      {"actor_id", optional_id_json(actor)},
      {"change_id", optional_id_json(change)},
      {"event_type", event_type ? nlohmann::json(std::string(*event_type)) : nlohmann::json(nullptr)},
      {"run_id", optional_id_json(run)},
  };
  return nlohmann::json{
      {"projection", projection}, {"kind", std::string(kind)}, {"filters", filters}, {"items", std::move(items)}};
}

nlohmann::json index_browse_row_json(const ledger::ChangeSummaryView& row) {
  return nlohmann::json{{"kind", "change"},
                        {"change_id", row.change_id.to_string()},
                        {"status", std::string(ledger::as_str(row.status))},
                        {"intent_preview", row.intent.preview},
                        {"intent_preview_truncated", row.intent.preview_truncated},
                        {"created_at", nlohmann::json(row.created_at)}};
}

nlohmann::json index_browse_row_json(const ledger::RunSummaryView& row) {
  return nlohmann::json{{"kind", "run"},
                        {"run_id", row.run_id.to_string()},
                        {"change_id", row.change_id.to_string()},
                        {"mode", std::string(history::as_str(row.mode))},
                        {"status", std::string(ledger::as_str(row.status))},
                        {"candidate", row.candidate},
                        {"started_at", nlohmann::json(row.started_at)},
                        {"finished_at", row.finished_at ? nlohmann::json(*row.finished_at) : nlohmann::json(nullptr)}};
}

nlohmann::json index_browse_row_json(const ledger::EvidenceSummaryView& row) {
  return nlohmann::json{{"kind", "evidence"},
                        {"evidence_id", row.evidence_id.to_string()},
                        {"run_id", row.run_id.to_string()},
                        {"type", row.type},
                        {"result", row.result},
                        {"attached_at", nlohmann::json(row.attached_at)}};
}

nlohmann::json index_browse_row_json(const ledger::SelectionSummaryView& row) {
  return nlohmann::json{{"kind", "selection"},
                        {"acceptance_event_id", row.acceptance_event_id.to_string()},
                        {"change_id", row.change_id.to_string()},
                        {"selected_candidate_run_id", row.selected_candidate_run_id.to_string()},
                        {"target_checkpoint_id", row.target_checkpoint_id.to_string()},
                        {"accepted_at", nlohmann::json(row.accepted_at)}};
}

nlohmann::json index_browse_row_json(const ledger::EventSummaryView& row) {
  return nlohmann::json{{"kind", "event"},
                        {"event_id", row.event_id.to_string()},
                        {"event_type", std::string(history::as_str(row.event_type))},
                        {"timestamp", nlohmann::json(row.timestamp)},
                        {"actor_id", row.actor_id.to_string()},
                        {"change_id", optional_id_json(row.change_id)},
                        {"run_id", optional_id_json(row.run_id)}};
}

}  // namespace quorl::cli
