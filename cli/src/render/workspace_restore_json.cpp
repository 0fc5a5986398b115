/*
 * Builds the JSON object of one path restore from its outcome, delegating the path and the entry
 * state to shared helpers.
 */
#include "render/workspace_restore_json.hpp"

#include <nlohmann/json.hpp>

#include "render/diff_json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

nlohmann::json workspace_restore_json(const workspace::WorkspaceRestoreOutcome& outcome) {
  // A missing restored entry becomes null, so the key is present in both cases.
  return nlohmann::json{
      {"checkpoint_id", outcome.checkpoint_id.to_string()},
      {"event_id", outcome.event_id.to_string()},
      {"path", path_json(outcome.path)},
      {"restored_entry", outcome.restored_entry ? entry_state_json(*outcome.restored_entry) : nlohmann::json(nullptr)},
      {"run_id", outcome.run_id.to_string()},
      {"workspace_id", outcome.workspace_id.to_string()}};
}

}  // namespace quorl::cli
