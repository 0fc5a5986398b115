/*
 * Gives recovery states their text and checks that the operation a caller means is the one a view
 * names.
 */
#include "workspace/operations/recovery_view.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::workspace {

std::string_view to_string(WorkspaceRecoveryState state) {
  switch (state) {
    case WorkspaceRecoveryState::none: return "none";
    case WorkspaceRecoveryState::required: return "required";
    case WorkspaceRecoveryState::published_cleanup: return "published_cleanup";
    case WorkspaceRecoveryState::blocked: return "blocked";
  }
  return "";
}

Result<void> require_expected_workspace_operation(const WorkspaceRecoveryView& view,
                                                  const WorkspaceRecoveryOperationId& expected) {
  // The absent case must come first, since the lines below dereference the ID. Only the ID
  // decides; the view's state is not consulted, so a blocked operation passes when its ID matches.
  if (!view.operation_id)
    return fail(error::Error::invalid_argument(
        format("Workspace {} has no pending recovery operation", view.workspace_id.to_string())));
  if (*view.operation_id != expected)
    return fail(error::Error::operation_recovery_required(view.operation_id->to_string()));
  return ok();
}

}  // namespace quorl::workspace
