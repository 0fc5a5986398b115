/*
 * Restores one path of a Workspace from a Checkpoint through a single keyed core call, then
 * renders the outcome as JSON and text.
 */
#include "dispatch/arms/workspace_restore.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "render/json_helpers.hpp"
#include "render/workspace_restore_json.hpp"
#include "render/workspace_restore_text.hpp"
#include "workspace/restore/restore.hpp"

namespace quorl::cli {

ArmResult run_workspace_restore(const WorkspaceRestoreArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const workspace::WorkspaceRestoreOutcome outcome = QUORL_TRY(
      workspace::restore_workspace_path(repo, args.id, args.checkpoint.id(), args.path, args.idempotency_key));
  // The Event ID and replayed flag are added around the restore document, so a repeated call can
  // be told from a first one.
  nlohmann::json document =
      authoritative_event_operation_json(workspace_restore_json(outcome), outcome.event_id, outcome.replayed);
  return Rendered{std::move(document), HumanOutput::text(display_workspace_restore(outcome))};
}

}  // namespace quorl::cli
