/*
 * Creates, shows, inspects and compares Workspaces, translating command arguments into core
 * requests and core answers into JSON and text. Status has two paths chosen by the document
 * version: version 1 asks for the whole view, while other versions build a page request from the
 * optional arguments. Errors of the core are returned unchanged.
 */
#include "dispatch/arms/workspace.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "error/error.hpp"
#include "render/json_helpers.hpp"
#include "render/workspace_json.hpp"
#include "render/workspace_text.hpp"
#include "workspace/create/create.hpp"
#include "workspace/status/diff_show.hpp"
#include "workspace/status/status.hpp"

namespace quorl::cli {
namespace {

// Maps the command-line choice to the core's own enum case by case, so the two enums need not
// share values or order. A new choice needs a case here, or it ends in the fatal error below.
workspace::WorkspaceStatusEntries status_selection(WorkspaceStatusEntriesArgument entries) {
  switch (entries) {
    case WorkspaceStatusEntriesArgument::Changed: return workspace::WorkspaceStatusEntries::Changed;
    case WorkspaceStatusEntriesArgument::Tracked: return workspace::WorkspaceStatusEntries::Tracked;
    case WorkspaceStatusEntriesArgument::Untracked: return workspace::WorkspaceStatusEntries::Untracked;
    case WorkspaceStatusEntriesArgument::Excluded: return workspace::WorkspaceStatusEntries::Excluded;
    case WorkspaceStatusEntriesArgument::All: return workspace::WorkspaceStatusEntries::All;
  }
  // Reached just by a value outside the listed cases; the function has no result to give for it.
  fatal_internal_error("unknown workspace status entry selection");
}

}  // namespace

ArmResult run_workspace_create(const WorkspaceCreateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(workspace::create_workspace_idempotent(repo, args.run, args.idempotency_key));
  // The Workspace fields form the inner document, and the receipt's fields are added around them.
  // On a replay the same fields are rendered, with the replayed flag telling the difference.
  nlohmann::json document = local_operation_result_json(
      workspace_json(outcome.workspace_id, outcome.run_id, outcome.root_path, outcome.base_checkpoint_id,
                     outcome.last_checkpoint_id),
      outcome.operation_id.to_string(), outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document), HumanOutput::text(outcome.workspace_id.to_string())};
}

ArmResult run_workspace_show(const WorkspaceShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto view = QUORL_TRY(workspace::show_workspace(repo, args.id));
  return Rendered{
      workspace_json(view.workspace_id, view.run_id, view.path, view.base_checkpoint_id, view.last_checkpoint_id),
      HumanOutput::text(
          display_workspace(view.workspace_id, view.run_id, view.path, view.base_checkpoint_id, view.last_checkpoint_id))};
}

ArmResult run_workspace_status(const WorkspaceStatusArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Presence counts, not value: an explicit offset of 0 is refused for version 1 even though it
  // equals the default of version 2. Without this check the options would be silently ignored,
  // because the version 1 query takes just the Workspace ID.
  if (args.document_version == 1 && (args.entries || args.limit || args.offset || args.expected_observation))
    return std::unexpected(error::Error::invalid_argument(
        "Workspace status v1 does not support entries, limit, offset, or expected-observation; use document "
        "version 2"));
  if (args.document_version == 1) {
    const auto view = QUORL_TRY(workspace::workspace_status(repo, args.id));
    return Rendered{workspace_status_json(view), HumanOutput::text(display_workspace_status(view))};
  }
  workspace::WorkspaceStatusPageRequest request;
  request.offset = args.offset.value_or(0);
  request.limit = args.limit.value_or(workspace::kDefaultWorkspaceStatusPageLimit);
  request.expected_observation = args.expected_observation;
  // Without an entries argument the selection keeps the default that WorkspaceStatusPageRequest
  // gives it.
  if (args.entries) request.selection = status_selection(*args.entries);
  const auto document = QUORL_TRY(workspace::workspace_status_page(repo, args.id, request));
  return Rendered{workspace_status_v2_json(document), HumanOutput::text(display_workspace_status_v2(document))};
}

ArmResult run_workspace_diff(const WorkspaceDiffArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // An empty value leaves the choice of the Checkpoint to compare against to the core.
  std::optional<id::ObjectId> checkpoint;
  if (args.checkpoint) checkpoint = args.checkpoint->id();
  const auto view = QUORL_TRY(workspace::diff_workspace(repo, args.id, checkpoint));
  return Rendered{workspace_diff_json(view), HumanOutput::text(display_workspace_diff(view))};
}

}  // namespace quorl::cli
