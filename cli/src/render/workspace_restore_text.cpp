/*
 * Joins the text of a restore's Checkpoint ID and its displayed path with one space.
 */
#include "render/workspace_restore_text.hpp"

#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_workspace_restore(const workspace::WorkspaceRestoreOutcome& outcome) {
  return outcome.checkpoint_id.to_string() + " " + display_repository_path(outcome.path);
}

}  // namespace quorl::cli
