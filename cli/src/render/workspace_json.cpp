#include "render/workspace_json.hpp"

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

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

}  // namespace quorl::cli
