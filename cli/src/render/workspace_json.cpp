#include "render/workspace_json.hpp"

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

json workspace_json(const workspace::WorkspaceId& workspace_id, const history::RunId& run, std::string_view path,
                    const id::ObjectId& base_checkpoint, const id::ObjectId& last_checkpoint) {
  return json{{"base_checkpoint_id", base_checkpoint.to_string()},
              {"last_checkpoint_id", last_checkpoint.to_string()},
              {"path", path_json(path)},
              {"run_id", run.to_string()},
              {"workspace_id", workspace_id.to_string()}};
}

json workspace_json(const workspace::LoadedWorkspace& loaded) {
  return workspace_json(loaded.workspace_id, loaded.run_id, loaded.path, loaded.base_checkpoint_id,
                        loaded.last_checkpoint_id);
}

json workspace_policy_json(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                           const workspace::CurrentCapturePolicy& current) {
  json tracked = json::array();
  for (const std::string& path : current.policy.tracked_paths()) tracked.push_back(path_json(path));
  json scopes = json::array();
  for (const capture_policy::ExcludedScope& scope : current.policy.exclusions()) scopes.push_back(capture_scope_json(scope));
  return json{{"capture_policy_id", current.policy.id().to_string()},
              {"derived", current.derived},
              {"excluded_scopes", std::move(scopes)},
              {"run_id", run.to_string()},
              {"tracked_paths", std::move(tracked)},
              {"workspace_id", workspace_id.to_string()}};
}

json capture_record_json(const ledger::CheckpointCaptureView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"capture_event_id", view.capture_event_id.to_string()},
              {"capture_policy_id", view.capture_policy_id.to_string()},
              {"captured_at", view.captured_at},
              {"change_id", view.change_id.to_string()},
              {"checkpoint_id", view.checkpoint_id.to_string()},
              {"mutation", mutation_json(view.mutation)},
              {"parent_checkpoint_id", view.parent_checkpoint_id.to_string()},
              {"run_id", view.run_id.to_string()},
              {"stats", view.stats},
              {"workspace_id", view.workspace_id.to_string()}};
}

json workspace_restore_view_json(const ledger::WorkspaceRestoreView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"change_id", view.change_id.to_string()},
              {"mutation", mutation_json(view.mutation)},
              {"path", path_json(view.path)},
              {"restore_event_id", view.restore_event_id.to_string()},
              {"restored_at", view.restored_at},
              {"restored_entry", optional_json(view.restored_entry)},
              {"run_id", view.run_id.to_string()},
              {"source_checkpoint_id", view.source_checkpoint_id.to_string()},
              {"workspace_id", view.workspace_id.to_string()}};
}

nlohmann::json capture_scope_json(const capture_policy::ExcludedScope& scope) {
  return nlohmann::json{{"kind", scope.kind == capture_policy::ScopeKind::Exact ? "exact" : "prefix"},
                        {"path", path_json(scope.path)}};
}

nlohmann::json capture_policy_json(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths) {
  nlohmann::json scopes = nlohmann::json::array();
  for (const capture_policy::ExcludedScope& scope : policy.exclusions()) scopes.push_back(capture_scope_json(scope));
  nlohmann::json classifications = nlohmann::json::array();
  for (const std::string& path : paths)
    classifications.push_back(
        {{"classification", std::string(capture_policy::as_str(policy.classify(path)))}, {"path", path_json(path)}});
  return nlohmann::json{{"capture_policy_id", policy.id().to_string()},
                        {"classifications", std::move(classifications)},
                        {"excluded_scopes", std::move(scopes)},
                        {"tracked_paths", path_list_json(policy.tracked_paths())},
                        {"version", 1}};
}

}  // namespace quorl::cli
