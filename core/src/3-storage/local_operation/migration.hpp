// The receipt store as the repository as a whole uses it: validation of the
// whole namespace, the receipt of repository migration, and the completed
// receipt that initialisation places in a new control directory.
//
// The migration lock is the ordinary namespace lock without its format gate:
// the same exclusive flock on `local-operations`, so the two exclude each
// other. A migration holds it across prepare, its work and complete, and
// allows only one unfinished migration receipt at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/record.hpp"
#include "local_operation/storage.hpp"

namespace quorl::local_operation {

// Holds the namespace lock for one whole migration; dropping it unlocks.
struct RepositoryMigrationLocalOperationGuard {
  LockedNamespace root;
};

// A completed receipt built without any namespace.
struct EmbeddedLocalOperationCompletion {
  LocalOperationCompleted completed;
  std::string record_name;   // "completed-" and the 64 hex digits
  std::string record_bytes;  // the encoded completed record
};

// Applies every rule of the store to every receipt, in any format; the first
// violation is the error. No namespace is valid.
Result<void> validate_local_operation_namespace(const ControlDirectory& control);

// lock_namespace without the format gate (formats 1 to 14).
Result<std::optional<LockedNamespace>> lock_migration_namespace(const ControlDirectory& control, bool create);

Result<RepositoryMigrationLocalOperationGuard> lock_repository_migration_local_operations(
    const ControlDirectory& control);

// Family "repository.migrate". Another migration receipt that still has a
// pending record is OperationRecoveryRequired naming it.
Result<LocalOperationPrepareOutcome> prepare_repository_migration_local_operation_locked(
    const ControlDirectory& control, const LockedNamespace& root, std::string_view idempotency_key,
    std::string_view canonical_request);

Result<LocalOperationCompleted> complete_repository_migration_local_operation_locked(
    const ControlDirectory& control, const LockedNamespace& root, const LocalOperationPending& token,
    std::string_view exact_result);

Result<EmbeddedLocalOperationCompletion> embedded_local_operation_completion(std::string_view command_family,
                                                                            std::string_view idempotency_key,
                                                                            std::string_view canonical_request,
                                                                            std::string_view exact_result);

}  // namespace quorl::local_operation
