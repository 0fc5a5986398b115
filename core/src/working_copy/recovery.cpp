/*
 * Finishes a sync that was interrupted, but only for the request that started it. The loaded
 * recovery state is either a final cleanup or a pending journal, and both paths first derive a
 * receipt from the journal and match it against the request. The receipt is published before the
 * recovery state is cleaned up or retired, and it is also the return value.
 */
#include "working_copy/recovery.hpp"

#include <string>
#include <utility>

#include "error/error.hpp"
#include "repository/repository.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/names.hpp"
#include "working_copy/operations.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync_journal.hpp"
#include "working_copy/sync_resume.hpp"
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
  QUORL_CHECK(require_journal_source_checkpoints(repo, journal));
  if (!journal.operation) return fail(Error::operation_recovery_required(std::string(kLegacySyncLabel)));
  // The error names the operation that holds the journal, not the one being requested, so the
  // caller learns which operation has to be recovered.
  if (journal.operation->operation_id() != request.operation_id())
    return fail(Error::operation_recovery_required(journal.operation->operation_id().to_string()));
  WorkingCopyOperationReceipt receipt = QUORL_TRY(sync_receipt_from_journal(journal));
  // An equal operation id is not enough: the receipt must also match the request as a Sync
  // operation.
  QUORL_CHECK(require_matching_operation(receipt, WorkingCopyOperationKind::Sync, request));
  return receipt;
}

}  // namespace

Result<std::optional<WorkingCopyOperationReceipt>> resume_matching_sync_recovery(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkingCopyOperationIdentity& request) {
  const unix_fs::DirFd& control = lock.directory();
  const LoadedRecovery recovery = QUORL_TRY(load_recovery(repo, control));
  if (recovery.final_cleanup) {
    // Ownership is settled before anything is published or cleaned up, so a request for another
    // operation fails without touching this state.
    const WorkingCopyOperationReceipt receipt =
        QUORL_TRY(own_sync_receipt(repo, recovery.final_cleanup->journal, request));
    QUORL_CHECK(publish_operation_receipt(repo, control, receipt));
    QUORL_CHECK(finish_final_cleanup(repo, control, *recovery.final_cleanup));
    return std::optional<WorkingCopyOperationReceipt>(receipt);
  }
  // Nothing pending is a success with an empty optional, distinct from an error.
  if (!recovery.journal) return std::optional<WorkingCopyOperationReceipt>();
  const WorkingCopyOperationReceipt receipt = QUORL_TRY(own_sync_receipt(repo, recovery.journal->journal, request));
  QUORL_CHECK(resume_sync_operation(repo, lock, *recovery.journal));
  // Publishing sits between resuming and retiring: if it fails, the function returns before the
  // journal's operation is retired.
  QUORL_CHECK(publish_operation_receipt(repo, control, receipt));
  QUORL_CHECK(retire_sync_operation(repo, lock, *recovery.journal));
  return std::optional<WorkingCopyOperationReceipt>(receipt);
}

}  // namespace quorl::working_copy
