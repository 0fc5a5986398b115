#include "render/log_json.hpp"

#include <string>
#include <type_traits>

#include "dispatch/frame.hpp"
#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

namespace {

using json = nlohmann::json;

json scope_list_json(const history::CapturePolicyUpdateRequestV1::Scopes& scopes) {
  json out = json::array();
  for (const capture_policy::ExcludedScope& scope : scopes)
    out.push_back({{"kind", scope.kind == capture_policy::ScopeKind::Exact ? "exact" : "prefix"},
                   {"path", path_json(scope.path)}});
  return out;
}

// The keys every event document shares.
json event_heading_json(const id::ObjectId& event_id, history::EventType type, const history::Timestamp& timestamp,
                        const history::ActorId& actor, const std::optional<history::ChangeId>& change,
                        const std::optional<history::RunId>& run) {
  return {{"event_id", event_id.to_string()},
          {"event_type", std::string(history::as_str(type))},
          {"timestamp", timestamp},
          {"actor_id", actor.to_string()},
          {"change_id", optional_id_json(change)},
          {"run_id", optional_id_json(run)}};
}

}  // namespace

json capture_policy_update_request_json(const history::CapturePolicyUpdateRequestV1& request) {
  return {{"version", 1},
          {"expected_capture_policy_id", optional_id_json(request.expected())},
          {"track", path_list_json(request.track())},
          {"untrack", scope_list_json(request.untrack())},
          {"exclude", scope_list_json(request.exclude())},
          {"include", scope_list_json(request.include())}};
}

json event_payload_json(const ledger::EventPayloadView& payload) {
  namespace h = history;
  return std::visit(
      [&payload](const auto& p) -> json {
        using T = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<T, h::OperationCommitted>) {
          // The views never hold a wrapper: they show the Event it carries.
          fatal_internal_error("an Event payload view holds an OperationCommitted wrapper");
        } else if constexpr (std::is_same_v<T, h::CapturePolicySet>) {
          return {{"run_id", p.run_id.to_string()},
                  {"workspace_id", p.workspace_id.to_string()},
                  {"previous_capture_policy_id", optional_id_json(p.previous_capture_policy_id)},
                  {"capture_policy_id", p.capture_policy_id.to_string()},
                  {"request", p.update_request ? capture_policy_update_request_json(*p.update_request) : json(nullptr)},
                  {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::WorkspaceCheckpointCaptured>) {
          return {{"run_id", p.run_id.to_string()},
                  {"workspace_id", p.workspace_id.to_string()},
                  {"checkpoint_id", p.checkpoint_id.to_string()},
                  {"parent_checkpoint_id", p.parent_checkpoint_id.to_string()},
                  {"capture_policy_id", p.capture_policy_id.to_string()},
                  {"stats", p.stats},
                  {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::WorkspacePathRestored>) {
          return {{"run_id", p.run_id.to_string()},
                  {"workspace_id", p.workspace_id.to_string()},
                  {"source_checkpoint_id", p.source_checkpoint_id.to_string()},
                  {"capture_policy_id", optional_id_json(p.capture_policy_id)},
                  {"path", path_json(p.path)},
                  {"restored_entry", optional_json(p.restored_entry)},
                  {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::RationaleAttached>) {
          return {{"rationale_id", p.rationale_id.to_string()}, {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::ContextManifestAttached>) {
          return {{"context_manifest_id", p.context_manifest_id.to_string()}, {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::ChangeSelected>) {
          return {{"selection_decision_id", p.selection_decision_id.to_string()},
                  {"target_checkpoint_id", p.target_checkpoint_id.to_string()},
                  {"previous_main_event_id", optional_id_json(p.previous_main_event_id)},
                  {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::IntegrationRunStarted>) {
          return {{"run_id", p.run_id.to_string()},
                  {"integration_plan_id", p.integration_plan_id.to_string()},
                  {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::IntegrationApplied>) {
          const bool clean = p.outcome.kind() == h::IntegrationApplyOutcome::Kind::Clean;
          return {{"run_id", p.run_id.to_string()},
                  {"integration_plan_id", p.integration_plan_id.to_string()},
                  {"result_checkpoint_id", clean ? json(p.outcome.id().to_string()) : json(nullptr)},
                  {"conflict_set_id", clean ? json(nullptr) : json(p.outcome.id().to_string())},
                  {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::IntegrationConflictsResolved>) {
          return {{"run_id", p.run_id.to_string()},
                  {"conflict_set_id", p.conflict_set_id.to_string()},
                  {"result_checkpoint_id", p.result_checkpoint_id.to_string()},
                  {"resolution_ids", id_texts_json(p.resolution_ids)},
                  {"mutation", mutation_json(p.mutation)}};
        } else {
          // The payloads without a mutation envelope print the payload
          // view's own form.
          return h::payload_view_json(payload);
        }
      },
      payload.value());
}

json event_json(const ledger::EventView& view) {
  json out = event_heading_json(view.event_id, view.event_type, view.timestamp, view.actor_id, view.change_id,
                                view.run_id);
  out["parents"] = id_texts_json(view.parents);
  out["payload"] = event_payload_json(view.payload);
  return out;
}

json event_summary_json(const ledger::EventSummaryView& view) {
  json out = event_heading_json(view.event_id, view.event_type, view.timestamp, view.actor_id, view.change_id,
                                view.run_id);
  out["parents"] = summary_collection_json(view.parents);
  if (view.payload)
    out["payload"] = event_payload_json(*view.payload);
  else if (view.payload_truncated)
    out["payload_truncated"] = true;
  return out;
}

}  // namespace quorl::cli
