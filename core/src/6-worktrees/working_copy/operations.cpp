/*
 * Checks over operation records that a caller has already loaded, and one conversion from a sync
 * journal to a receipt. A recovery first settles by ID whether the pending work is the one asked
 * for, then builds the receipt, and a repeated request is compared with it field by field. Only
 * the Checkpoint check needs the repository, and no function here keeps state between calls.
 */
#include "working_copy/operations.hpp"

#include <utility>

#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "idempotency/idempotency.hpp"
#include "repository/repository.hpp"
#include "working_copy/files.hpp"

namespace quorl::working_copy {

using error::Error;

Result<void> require_matching_operation(const WorkingCopyOperationReceipt& stored, WorkingCopyOperationKind kind,
                                        const WorkingCopyOperationIdentity& request) {
  const WorkingCopyOperationIdentity& found = stored.identity;
  // The ID is tested first, so the conflict below is reached only when both sides name one
  // operation.
  if (found.operation_id() != request.operation_id())
    return fail(Error::operation_recovery_required(found.operation_id().to_string()));
  // The ID digests the Actor and key, so an equal ID with another Actor or
  // key cannot come from a valid file; it is refused all the same rather
  // than trusted.
  const bool same = stored.kind == kind && found.actor() == request.actor() &&
                    found.key_buffer() == request.key_buffer() && found.key() == request.key() &&
                    found.request_digest() == request.request_digest();
  return idempotency::require_same_request(
      same, [&] { return Error::idempotency_key_conflict(request.actor(), std::string(request.key())); });
}

Result<void> require_expected_operation(const WorkingCopyOperationId& expected,
                                        const WorkingCopyOperationId& pending) {
  if (expected != pending) return fail(Error::operation_recovery_required(pending.to_string()));
  return ok();
}

Result<WorkingCopyOperationReceipt> sync_receipt_from_journal(const WorkingCopyJournal& journal) {
  if (!journal.operation)
    return fail(invalid("legacy working-copy recovery has no Actor-scoped operation identity"));
  // A receipt's before record is optional, but a journal has both records: a journal from
  // Checkpoint A to B gives a receipt with before A and after B.
  WorkingCopyOperationReceipt receipt{
      .kind = WorkingCopyOperationKind::Sync,
      .identity = *journal.operation,
      .before = journal.before,
      .after = journal.after,
      .already_applied = false,
  };
  // The fields come from a stored journal, so the receipt is validated before a caller can publish
  // it.
  if (auto valid = receipt.validate(); !valid) return fail(invalid(std::move(valid.error())));
  return receipt;
}

Result<void> require_journal_source_checkpoints(const repository::Repository& repo,
                                                const WorkingCopyJournal& journal) {
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, journal.before.applied_checkpoint));
  return checkpoint::require_supported_source_checkpoint(repo, journal.after.applied_checkpoint);
}

}  // namespace quorl::working_copy
