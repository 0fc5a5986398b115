// What the receipt-backed local commands share: the receipt store's view of
// a repository, the format gate, and the answers to a receipt found
// completed or still pending by a second prepare.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "error/error.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/record.hpp"
#include "local_operation/storage.hpp"
#include "repository/repository.hpp"

namespace quorl::local_commands {

// The control directory as the receipt store sees it. Local commands never
// make the capacity-migration request, so none is recognised.
local_operation::ControlDirectory control_directory(const repository::Repository& repository);

// RepositoryUpgradeRequired (format, 11) for formats without receipts.
Result<void> require_local_command_format(const repository::Repository& repository);

// "local-operation/" and the identifier's text: where a damaged recorded
// result is reported.
std::string receipt_path(const local_operation::LocalOperationId& id);

// OperationRecoveryRequired naming the operation.
error::Error recovery_required(const local_operation::LocalOperationId& id);

// Prepares again with the pending token's family, key and request: the
// completed receipt, or none while it is still pending.
Result<std::optional<local_operation::LocalOperationCompleted>> prepare_again(
    const local_operation::ControlDirectory& control, const local_operation::LocalOperationPending& pending);

}  // namespace quorl::local_commands
