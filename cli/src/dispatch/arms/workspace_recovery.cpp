/*
 * Reports pending Workspace recoveries and runs one on request. The two single views share
 * view_rendered, and the list renders its rows with the same functions, so a recovery looks alike
 * in each place. The list takes either a page from the core or the full set, then joins both paths
 * in one rendering step.
 */
#include "dispatch/arms/workspace_recovery.hpp"

#include <nlohmann/json.hpp>

#include "args/list_arguments.hpp"
#include "args/repository.hpp"
#include "render/human_helpers.hpp"
#include "render/workspace_recovery_json.hpp"
#include "render/workspace_recovery_text.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/recovery/recover.hpp"

namespace quorl::cli {
namespace {

// Translates the filter argument by name, since the two enums are separate types. A state added to
// the argument needs a case here, or it reaches the fatal error.
workspace::WorkspaceRecoveryState state_of(WorkspaceRecoveryStateArgument state) {
  switch (state) {
    case WorkspaceRecoveryStateArgument::Required: return workspace::WorkspaceRecoveryState::required;
    case WorkspaceRecoveryStateArgument::PublishedCleanup: return workspace::WorkspaceRecoveryState::published_cleanup;
    case WorkspaceRecoveryStateArgument::Blocked: return workspace::WorkspaceRecoveryState::blocked;
  }
  fatal_internal_error("unknown Workspace recovery state");
}

Rendered view_rendered(const workspace::WorkspaceRecoveryView& view) {
  return Rendered{workspace_recovery_json(view), HumanOutput::text(display_workspace_recovery(view))};
}

}  // namespace

ArmResult run_workspace_recovery_status(const WorkspaceRecoveryStatusArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return view_rendered(QUORL_TRY(workspace::workspace_recovery_status(repo, args.id)));
}

ArmResult run_workspace_recovery_show(const WorkspaceRecoveryShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return view_rendered(QUORL_TRY(workspace::show_workspace_recovery(repo, args.id)));
}

ArmResult run_workspace_recovery_list(const WorkspaceRecoveryListArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  std::optional<workspace::WorkspaceRecoveryState> state;
  if (args.state) state = state_of(*args.state);

  std::vector<workspace::WorkspaceRecoveryView> views;
  std::optional<pagination::PageFacts> page;
  // The state goes into the paged query because filtering afterwards would shrink the page: a
  // limit of 10 could yield 3 rows while more matches lay on later pages.
  if (const std::optional<pagination::PageRequest> request = args.pagination.page_request()) {
    auto listed = QUORL_TRY(workspace::list_workspace_recoveries_page(repo, state, *request));
    views = std::move(listed.items);
    // Copies just the paging facts. The rows were moved out on the line before, which leaves those
    // facts intact.
    page = static_cast<const pagination::PageFacts&>(listed);
  } else {
    views = QUORL_TRY(workspace::list_workspace_recoveries(repo));
    // Keeps the order of the remaining rows. With the filter blocked, the states blocked,
    // required, blocked leave the first and third view.
    if (state) std::erase_if(views, [&](const auto& view) { return view.state != *state; });
  }

  nlohmann::json recoveries = nlohmann::json::array();
  std::vector<std::string> lines;
  for (const workspace::WorkspaceRecoveryView& view : views) {
    recoveries.push_back(workspace_recovery_json(view));
    lines.push_back(display_workspace_recovery(view));
  }
  nlohmann::json document = nlohmann::json::object();
  // The key is written even without a filter, as null, so readers can rely on its presence. Both
  // branches are spelled as JSON values to give the conditional one type.
  document["state"] = state ? nlohmann::json(workspace::to_string(*state)) : nlohmann::json(nullptr);
  document["recoveries"] = std::move(recoveries);
  // An exact count reaches the text just when there is a page and that page carries a count.
  std::string text = human_with_exact_count(join_lines(lines), page ? page->count : std::nullopt);
  return Rendered{with_page(std::move(document), page), HumanOutput::text(std::move(text))};
}

ArmResult run_workspace_recover(const WorkspaceRecoverArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(workspace::recover_workspace(repo, args.id, args.expected_operation));
  return Rendered{workspace_recovery_outcome_json(outcome),
                  HumanOutput::text(outcome.workspace_id.to_string() + " " + outcome.operation_id.to_string())};
}

}  // namespace quorl::cli
