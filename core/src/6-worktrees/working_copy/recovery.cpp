/*
 * Finishes an interrupted attach or sync from the journal it left, for a caller that either
 * repeats the sync request or knows just the operation ID. Both entry points load what is pending,
 * prove that it belongs to the caller, and only then change anything. The proof yields the receipt
 * that is published. The entry point by ID also handles attach journals, falls back to a stored
 * receipt when nothing is pending, and ends with a fresh status. All of this runs under one
 * control lock, which the sync path receives from its caller.
 */
#include "working_copy/recovery.hpp"

#include <string>
#include <utility>

#include "base/formats.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/names.hpp"
#include "working_copy/operations.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync_journal.hpp"
#include "working_copy/sync_retire.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// The receipt a pending sync journal stands for, when it is `request`'s own
// operation. A journal without identity belongs to nobody a sync can name,
// so it is refused under the label that stands for it.
Result<WorkingCopyOperationReceipt> own_sync_receipt(const repository::Repository& repo,
                                                     const WorkingCopyJournal& journal,
                                                     const WorkingCopyOperationIdentity& request) {
  // Runs before the identity tests, so an unsupported Checkpoint is reported even when the journal
  // is another operation's. expected_sync_receipt below takes the opposite order.
  QUORL_CHECK(require_journal_source_checkpoints(repo, journal));
  if (!journal.operation) return fail(Error::operation_recovery_required(std::string(kLegacySyncLabel)));
  // Tested before the receipt is built, so another operation's journal is refused by its ID and
  // not for a receipt rule it breaks.
  if (journal.operation->operation_id() != request.operation_id())
    return fail(Error::operation_recovery_required(journal.operation->operation_id().to_string()));
  WorkingCopyOperationReceipt receipt = QUORL_TRY(sync_receipt_from_journal(journal));
  // The IDs agree by now; this adds the Actor, key and request digest, which tell a true retry
  // from a key reused for a different request.
  QUORL_CHECK(require_matching_operation(receipt, WorkingCopyOperationKind::Sync, request));
  return receipt;
}

// The outcome of the operation that recovery finished or found, with the
// status taken afterwards under `lock`.
Result<WorkingCopyRecoveryOutcome> recovered(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                             const WorkingCopyOperationId& expected, const WorkingCopyRecord& after) {
  // A failure here comes after the operation was finished or found, so an error from this function
  // does not mean that the recovery itself was undone.
  WorkingCopyStatusView status = QUORL_TRY(working_copy_status_locked(repo, lock));
  return WorkingCopyRecoveryOutcome{
      .status = std::move(status),
      .operation_id = expected,
      .applied_checkpoint_id = after.applied_checkpoint,
      .applied_main_event_id = after.applied_main_event,
  };
}

// The receipt a pending sync journal stands for, when it is the expected
// operation's: a journal without identity is resumed by nobody.
Result<WorkingCopyOperationReceipt> expected_sync_receipt(const repository::Repository& repo,
                                                          const WorkingCopyJournal& journal,
                                                          const WorkingCopyOperationId& expected) {
  if (!journal.operation) return fail(invalid("legacy working-copy recovery has no Actor-scoped operation identity"));
  // Only the ID is compared, because a caller of recovery has no request whose digest could be
  // checked.
  QUORL_CHECK(require_expected_operation(expected, journal.operation->operation_id()));
  QUORL_CHECK(require_journal_source_checkpoints(repo, journal));
  return sync_receipt_from_journal(journal);
}


}  // namespace

Result<std::optional<WorkingCopyOperationReceipt>> resume_matching_sync_recovery(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkingCopyOperationIdentity& request) {
  const unix_fs::DirFd& control = lock.directory();
  const LoadedRecovery recovery = QUORL_TRY(load_recovery(repo, control));
  // A final cleanup is looked at before a journal, here and in the recovery by ID, and whichever
  // is found ends the call.
  if (recovery.final_cleanup) {
    const WorkingCopyOperationReceipt receipt =
        QUORL_TRY(own_sync_receipt(repo, recovery.final_cleanup->journal, request));
    // Published before the cleanup is finished: if the run stops between the two, the pending
    // cleanup still carries the journal from which a retry rebuilds the receipt.
    QUORL_CHECK(publish_operation_receipt(repo, control, receipt));
    QUORL_CHECK(finish_final_cleanup(repo, control, *recovery.final_cleanup));
    return std::optional<WorkingCopyOperationReceipt>(receipt);
  }
  // An empty optional is success with nothing to resume, which the caller must tell apart from a
  // refusal.
  if (!recovery.journal) return std::optional<WorkingCopyOperationReceipt>();
  const WorkingCopyOperationReceipt receipt = QUORL_TRY(own_sync_receipt(repo, recovery.journal->journal, request));
  // The receipt is handed over along with the journal, so this branch has no publishing step of
  // its own.
  QUORL_CHECK(finish_sync_operation(repo, lock, *recovery.journal, receipt));
  return std::optional<WorkingCopyOperationReceipt>(receipt);
}

Result<WorkingCopyRecoveryOutcome> recover_working_copy_operation(const repository::Repository& repo,
                                                                  const WorkingCopyOperationId& expected) {
  // Refused before the lock is taken and before the control directory is read.
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  const unix_fs::DirFd& control = lock.directory();
  // Each step checks the operation's Checkpoints again; one memo reads them
  // once.
  const checkpoint::CommandInspectionScope inspections;
  // and compares the entries it moves again: each file is read once
  // (command_files.hpp).
  const checkpoint::stat_cache::CommandFilesScope files;

  if (const auto journal = QUORL_TRY(load_attach_journal(repo.control_path, control))) {
    // Both kinds pending at once is an invalid state, refused before the ID is compared, so
    // neither is resumed whichever one the caller named.
    if (QUORL_TRY(sync_recovery_exists(repo, control)))
      return fail(invalid("attach and sync recovery operations are simultaneously active"));
    // Must precede the resume, which changes state: a caller naming another operation gets the
    // pending ID back and nothing has moved.
    QUORL_CHECK(require_expected_operation(expected, journal->receipt.identity.operation_id()));
    QUORL_CHECK(resume_attach_operation(repo, lock, *journal));
    QUORL_CHECK(publish_operation_receipt(repo, control, journal->receipt));
    // Removed last, once the receipt is published. Until then the journal is what leads a repeated
    // call back to this operation.
    QUORL_CHECK(remove_attach_journal(repo.control_path, lock, *journal));
    return recovered(repo, lock, expected, journal->receipt.after);
  }

  const LoadedRecovery recovery = QUORL_TRY(load_recovery(repo, control));
  if (recovery.final_cleanup) {
    // Refers into `recovery`, which therefore has to live until the outcome is built from
    // `journal.after`.
    const WorkingCopyJournal& journal = recovery.final_cleanup->journal;
    const WorkingCopyOperationReceipt receipt = QUORL_TRY(expected_sync_receipt(repo, journal, expected));
    QUORL_CHECK(publish_operation_receipt(repo, control, receipt));
    QUORL_CHECK(finish_final_cleanup(repo, control, *recovery.final_cleanup));
    return recovered(repo, lock, expected, journal.after);
  }
  if (recovery.journal) {
    const WorkingCopyJournal& journal = recovery.journal->journal;
    const WorkingCopyOperationReceipt receipt = QUORL_TRY(expected_sync_receipt(repo, journal, expected));
    QUORL_CHECK(finish_sync_operation(repo, lock, *recovery.journal, receipt));
    return recovered(repo, lock, expected, journal.after);
  }

  // With no work pending, the stored receipt is the only evidence that the named operation ran, so
  // its absence is an error and not an empty answer.
  const std::optional<LoadedReceipt> stored = QUORL_TRY(load_operation_receipt(repo.control_path, control, expected));
  if (!stored) return fail(invalid("working-copy operation receipt does not exist"));
  // The receipt is checked against history before its records are reported.
  QUORL_CHECK(validate_operation_receipt_history(repo, lock, stored->receipt));
  // The outcome's Checkpoint is the receipt's and the status is today's, so they can differ: if
  // one sync went to A and a later one to B, recovering the first by its stored receipt reports A
  // beside a status for B.
  return recovered(repo, lock, expected, stored->receipt.after);
}

}  // namespace quorl::working_copy
