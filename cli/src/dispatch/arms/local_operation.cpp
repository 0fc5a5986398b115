/*
 * Answers the two receipt queries: each arm opens the repository, asks the local_operation layer
 * and renders the reply as a JSON document and a text. Both reach the receipts through the same
 * view of the control directory. Listing has two forms, a cursor listing and a page, which share
 * the filter and the JSON renderer for the rows.
 */
#include "dispatch/arms/local_operation.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "error/error.hpp"
#include "local_operation/query.hpp"
#include "render/human_helpers.hpp"
#include "render/local_operation_json.hpp"
#include "render/local_operation_text.hpp"

namespace quorl::cli {
namespace {

// The receipt store of an opened repository. Queries never migrate, so the
// capacity-migration allowance of old formats is never needed here.
local_operation::ControlDirectory receipt_store(const repository::Repository& repo) {
  return local_operation::ControlDirectory{
      .handle = repo.control_dir, .path = repo.control_path, .format = repo.format, .is_capacity_migration = {}};
}

local_operation::LocalOperationRecoveryState to_recovery_state(LocalOperationRecoveryStateArgument state) {
  using State = local_operation::LocalOperationRecoveryState;
  // There is no default case, so a compiler can warn when an enumerator is left out. A value
  // outside the four falls through to the fatal stop instead of becoming some arbitrary state.
  switch (state) {
    case LocalOperationRecoveryStateArgument::None: return State::None;
    case LocalOperationRecoveryStateArgument::Required: return State::Required;
    case LocalOperationRecoveryStateArgument::PublishedCleanup: return State::PublishedCleanup;
    case LocalOperationRecoveryStateArgument::Blocked: return State::Blocked;
  }
  fatal_internal_error("unknown local-operation recovery state argument");
}

local_operation::LocalOperationFilter list_filter(const LocalOperationListArguments& args) {
  local_operation::LocalOperationFilter filter;
  filter.command_family = args.command_family;
  // Without a state argument the filter keeps its default recovery state; only a given one is
  // converted.
  if (args.state) filter.recovery_state = to_recovery_state(*args.state);
  filter.after = args.after;
  filter.limit = args.limit;
  return filter;
}

}  // namespace

ArmResult run_local_operation_list(const LocalOperationListArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto control = receipt_store(repo);
  const auto filter = list_filter(args);

  // Either option alone selects the page form. A limit on its own does not: it already travels in
  // the filter, so the cursor listing gets it too.
  if (!args.offset && !args.count) {
    const auto list = QUORL_TRY(local_operation::list_local_operations(control, filter));
    return Rendered{local_operation_list_json(list), HumanOutput::text(display_local_operation_list(list.operations))};
  }

  auto page = QUORL_TRY(local_operation::list_local_operations_page(control, filter, args.offset, args.count));
  nlohmann::json document = local_operation_page_json(page, args.limit);
  // The page document and this text must be made before the operations are moved out of `page`
  // just below; rendered later, they would read a moved-from list.
  std::string text = human_with_exact_count(display_local_operation_list(page.operations), page.count);
  // Repacks the page's rows and cursor as a plain list, so the document has the same shape as the
  // cursor listing with "page" added to it.
  const local_operation::LocalOperationList list{std::move(page.operations), page.next_cursor};
  nlohmann::json data = local_operation_list_json(list);
  data["page"] = std::move(document);
  return Rendered{std::move(data), HumanOutput::text(std::move(text))};
}

ArmResult run_local_operation_show(const LocalOperationShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto view = QUORL_TRY(local_operation::show_local_operation(receipt_store(repo), args.id));
  // An absent receipt arrives as an empty optional, not as an error of the query, so the not-found
  // failure is made here, with the ID in both the message and the details.
  if (!view) {
    const std::string id = args.id.to_string();
    return std::unexpected(Failure::command_line("LOCAL_OPERATION_NOT_FOUND",
                                                 "local Operation " + id + " does not exist",
                                                 nlohmann::json{{"operation_id", id}}));
  }
  return Rendered{local_operation_json(*view), HumanOutput::text(display_local_operation(*view))};
}

}  // namespace quorl::cli
