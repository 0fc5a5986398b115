/*
 * Removes or abandons a Workspace through two different core calls whose shared outcome type is
 * rendered by one helper.
 */
#include "dispatch/arms/workspace_removal.hpp"

#include "args/repository.hpp"
#include "render/json_helpers.hpp"
#include "render/workspace_removal_json.hpp"
#include "workspace/remove/remove.hpp"

namespace quorl::cli {
namespace {

// The outcome is not asked which command produced it; the caller passes the abandoned flag, which
// goes into the removal document.
Rendered removal_rendered(const workspace::WorkspaceRemovalOutcome& outcome, bool abandoned) {
  nlohmann::json document =
      local_operation_result_json(workspace_removal_json(outcome, abandoned), outcome.operation_id.to_string(),
                                  outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document), HumanOutput::text(outcome.workspace_id.to_string())};
}

}  // namespace

ArmResult run_workspace_remove(const WorkspaceRemoveArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The force flag is handed on as given, so the decision whether the Workspace may go is made by
  // the core.
  const auto outcome =
      QUORL_TRY(workspace::remove_workspace_idempotent(repo, args.id, args.force, args.idempotency_key));
  return removal_rendered(outcome, false);
}

ArmResult run_workspace_abandon(const WorkspaceAbandonArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(workspace::abandon_workspace_idempotent(repo, args.id, args.idempotency_key));
  return removal_rendered(outcome, true);
}

}  // namespace quorl::cli
