/*
 * Connects a repository to the receipt store for the local commands. A command passes the format
 * gate first, then prepares and completes its receipt through the control_directory view;
 * prepare_again serves the case where a completion was refused and the receipt's present state has
 * to be learned.
 */
#include "local_commands/receipts.hpp"

#include <variant>

#include "base/text_format.hpp"
#include "local_commands/local_commands.hpp"

namespace quorl::local_commands {

local_operation::ControlDirectory control_directory(const repository::Repository& repository) {
  return local_operation::ControlDirectory{.handle = repository.control_dir,
                                           .path = repository.control_path,
                                           .format = repository.format,
                                           .is_capacity_migration = {}};
}

Result<void> require_local_command_format(const repository::Repository& repository) {
  if (repository.format < kFirstLocalCommandFormat)
    return fail(error::Error::repository_upgrade_required(repository.format, kFirstLocalCommandFormat));
  return ok();
}

std::string receipt_path(const local_operation::LocalOperationId& id) {
  return format("local-operation/{}", id.to_string());
}

error::Error recovery_required(const local_operation::LocalOperationId& id) {
  return error::Error::operation_recovery_required(id.to_string());
}

// Repeating the family, key and request of the pending token addresses the same receipt, so
// preparing doubles as a lookup.
Result<std::optional<local_operation::LocalOperationCompleted>> prepare_again(
    const local_operation::ControlDirectory& control, const local_operation::LocalOperationPending& pending) {
  auto outcome = QUORL_TRY(local_operation::prepare_local_operation(
      control, pending.command_family, pending.idempotency_key, pending.canonical_request));
  if (auto* completed = std::get_if<local_operation::Completed>(&outcome)) return std::move(completed->completed);
  // Both other outcomes, started and resumed, mean there is no recorded result yet; the caller
  // decides what to answer.
  return std::optional<local_operation::LocalOperationCompleted>();
}

}  // namespace quorl::local_commands
