/*
 * Runs the receipt store for repository migration and builds the receipt that initialisation
 * embeds. A migration first takes the guard, then passes its root to prepare and complete, which
 * rely on that lock and take none themselves. Prepare walks the receipts before it publishes,
 * complete rebuilds the record from the token, and both leave the last step to the locked
 * functions of the lifecycle. The embedded receipt is computed in memory and touches no namespace.
 */
#include "local_operation/migration.hpp"

#include "error/error.hpp"
#include "local_operation/storage_detail.hpp"
#include "local_operation/walk.hpp"

namespace quorl::local_operation {

using error::Error;

Result<std::optional<LockedNamespace>> lock_migration_namespace(const ControlDirectory& control, bool create) {
  static constexpr detail::LockTexts kTexts{
      "lock migration local-operation directory", "inspect locked migration local-operation directory",
      "migration local-operation namespace changed mode or type while being locked",
      "verify locked migration local-operation directory"};
  return detail::lock_root(control, create, kTexts);
}

Result<void> validate_local_operation_namespace(const ControlDirectory& control) {
  auto root = QUORL_TRY(lock_migration_namespace(control, false));
  if (!root) return ok();
  LegacyNamespaceCounts counts;
  // The visitor accepts what it is given because the checking is done by the walk itself.
  return visit_namespace(control, *root, counts, [](LocalOperationView) { return ok(); });
}

Result<RepositoryMigrationLocalOperationGuard> lock_repository_migration_local_operations(
    const ControlDirectory& control) {
  auto root = QUORL_TRY(lock_migration_namespace(control, true));
  // The lock was asked to create the directory, so root is expected to hold a namespace; value()
  // would throw on an empty one.
  return RepositoryMigrationLocalOperationGuard{std::move(root).value()};
}

Result<LocalOperationPrepareOutcome> prepare_repository_migration_local_operation_locked(
    const ControlDirectory& control, const LockedNamespace& root, std::string_view idempotency_key,
    std::string_view canonical_request) {
  auto pending = QUORL_TRY(LocalOperationRecord::pending(kMigrationFamily, idempotency_key, canonical_request));
  std::optional<LocalOperationId> unfinished;
  LegacyNamespaceCounts counts;
  QUORL_CHECK(visit_namespace(control, root, counts, [&](LocalOperationView view) -> Result<void> {
    // A receipt with this call's own identifier is let through, so a retry can resume. Keeping the
    // smallest of the others makes the error independent of walk order: if 07... and 03... are
    // both unfinished, 03... is named.
    if (view.command_family == kMigrationFamily && view.operation_id != pending.operation_id() &&
        view.recovery_state != LocalOperationRecoveryState::None &&
        (!unfinished || view.operation_id < *unfinished)) {
      unfinished = view.operation_id;
    }
    return ok();
  }));
  // Refusing before prepare means that a blocked migration leaves no pending record of its own.
  if (unfinished) return fail(Error::operation_recovery_required(unfinished->to_string()));
  return prepare_in_locked_namespace(control, root, pending,
                                     is_local_receipt_capacity_migration(control, canonical_request));
}

Result<LocalOperationCompleted> complete_repository_migration_local_operation_locked(
    const ControlDirectory& control, const LockedNamespace& root, const LocalOperationPending& token,
    std::string_view exact_result) {
  auto pending =
      QUORL_TRY(LocalOperationRecord::pending(token.command_family, token.idempotency_key, token.canonical_request));
  // The identifier and digest were recomputed from the token's key, family and request, so a token
  // whose parts disagree stops here. The family test keeps a consistent token of another command
  // from being completed through this path.
  if (pending.operation_id() != token.operation_id || pending.request_digest() != token.request_digest ||
      token.command_family != kMigrationFamily) {
    return fail(Error::invalid_argument("migration local-operation pending token is not canonical"));
  }
  return complete_in_locked_namespace(control, root, pending, exact_result);
}

Result<EmbeddedLocalOperationCompletion> embedded_local_operation_completion(std::string_view command_family,
                                                                            std::string_view idempotency_key,
                                                                            std::string_view canonical_request,
                                                                            std::string_view exact_result) {
  auto pending = QUORL_TRY(LocalOperationRecord::pending(command_family, idempotency_key, canonical_request));
  auto completed = QUORL_TRY(LocalOperationRecord::completed(pending, exact_result));
  // Name and bytes come from the same record, so the hex digits in the name match the identifier
  // inside the bytes.
  return EmbeddedLocalOperationCompletion{completed.completed_view(),
                                          record_name(LocalOperationRecordState::Completed, completed.operation_id()),
                                          completed.encode()};
}

}  // namespace quorl::local_operation
