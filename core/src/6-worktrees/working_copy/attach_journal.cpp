// The attach journal's publication, resumption and removal, and the residue
// a receipted operation may have left: what attach, sync and recovery share
// about an operation once its journal exists.
#include <string>
#include <utility>

#include "checkpoint/source/preview.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/foreign_mounts.hpp"
#include "working_copy/names.hpp"
#include "working_copy/operations.hpp"
#include "working_copy/sync_journal.hpp"
#include "working_copy/sync_resume.hpp"
#include "working_copy/sync_retire.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// Neither Checkpoint of `receipt` holds a top-level ".git": the before one
// first, when there is one.
Result<void> require_receipt_source_checkpoints(const repository::Repository& repo,
                                                const WorkingCopyOperationReceipt& receipt) {
  // An attach that found no registered record has no before record, so only its after Checkpoint
  // is checked.
  if (receipt.before)
    QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, receipt.before->applied_checkpoint));
  return checkpoint::require_supported_source_checkpoint(repo, receipt.after.applied_checkpoint);
}

}  // namespace

// Projects the root as it stands and compares the resulting root Tree ID with the one the
// Checkpoint records. Foreign mounts are scanned first because their paths are the names the
// projection must skip. The scan is handed back so that a caller can later check that the mounts
// did not move during the read, as a fresh attach does with their digest.
Result<ForeignMountScan> require_root_projects_to(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                                  checkpoint::stat_cache::Gathering* gathered,
                                                  const checkpoint::stat_cache::Known* known) {
  ForeignMountScan mounts = QUORL_TRY(scan_foreign_mounts(repo));
  const checkpoint::NameSet skipped(mounts.paths.begin(), mounts.paths.end());
  const checkpoint::RepositoryProjection projected = QUORL_TRY(
      checkpoint::preview_repository_projection_with_budget(repo, skipped, std::nullopt, known, gathered));
  const checkpoint::CheckpointInspection inspected = QUORL_TRY(checkpoint::inspect_checkpoint(repo, checkpoint));
  // Only Tree IDs are compared, not Checkpoint IDs: if Checkpoints A and B both record root Tree
  // T, a root that projects to T passes for either.
  if (projected.projection.root_tree_id != inspected.root_tree_id) return fail(Error::working_copy_dirty(checkpoint));
  return mounts;
}

// Repeats the checks against the present state instead of relying on those made before the
// interruption, and writes at most the initial record. It neither publishes the receipt nor
// removes the journal; the callers do that. Calling it again after success is harmless, since an
// equal record ends in plain success as long as the checks still hold.
Result<void> resume_attach_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                     const LoadedReceipt& journal) {
  const WorkingCopyOperationReceipt& receipt = journal.receipt;
  if (receipt.kind != WorkingCopyOperationKind::Attach)
    return fail(invalid("active attach journal has the wrong operation kind"));
  if (auto valid = receipt.validate(); !valid) return fail(invalid(std::move(valid.error())));
  QUORL_CHECK(require_receipt_source_checkpoints(repo, receipt));
  QUORL_CHECK(require_stored_actor(repo, receipt.identity.actor()));
  // Canonical main may have moved since the attach began: its after record
  // only has to stay on canonical history.
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, receipt.after));
  // The mounts returned are dropped; only the proof matters. If the root was edited since the
  // attach began, the resume stops here with WorkingCopyDirty, before a record is written, and the
  // journal stays for a later retry.
  QUORL_TRY(require_root_projects_to(repo, receipt.after.applied_checkpoint));

  const unix_fs::DirFd& control = lock.directory();
  const std::optional<LoadedRecord> record = QUORL_TRY(load_record(repo.control_path, control));
  // No record means the earlier run stopped between publishing its journal and its record. If it
  // stopped after the record, the one found must equal the after record; a different one is
  // refused rather than overwritten.
  if (!record) return publish_initial_record(repo, control, receipt.after);
  if (record->record != receipt.after)
    return fail(invalid("pending attach target differs from the registered working-copy record"));
  return ok();
}

// The journal has to be durable before the caller publishes a record, because it is what lets a
// retry explain and finish a half-done attach. The kind and the receipt's own validity are
// therefore checked before anything is touched.
Result<void> publish_attach_journal(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                    const WorkingCopyOperationReceipt& receipt) {
  if (receipt.kind != WorkingCopyOperationKind::Attach)
    return fail(invalid("attach journal must describe an attach operation"));
  if (auto valid = receipt.validate(); !valid) return fail(invalid(std::move(valid.error())));
  const unix_fs::DirFd& control = lock.directory();
  const std::string path = operations_path(repo.control_path);
  const std::optional<LoadedReceipt> existing = QUORL_TRY(load_attach_journal(repo.control_path, control));
  // The whole receipt is compared, not just the operation ID. A journal of operation X therefore
  // refuses a receipt of operation Y, and also one of X whose before or after record differs; in
  // both cases the error names X, the operation that is pending. This is decided before the
  // operation directory is opened for creation.
  if (existing && existing->receipt != receipt)
    return fail(Error::operation_recovery_required(existing->receipt.identity.operation_id().to_string()));

  // Asked to create it, the opener answers a directory or a failure; held
  // in place rather than moved out, which GCC 12 misreads as uninitialised.
  const std::optional<unix_fs::DirFd> opened = QUORL_TRY(open_operation_directory(repo.control_path, control, true));
  const unix_fs::DirFd& operations = *opened;
  if (existing) {
    // An earlier call may have stopped between the rename and the sync that
    // makes it durable; without that sync a power cut could keep a record
    // published later and lose the journal that explains it.
    if (auto synced = operations.sync(); !synced)
      return fail(Error::io("sync working-copy attach journal directory", path, synced.error()));
    return ok();
  }
  return publish_operation_file(repo, operations, kAttachJournalName, receipt.encode(),
                                {.write = "write working-copy attach journal",
                                 .sync = "sync working-copy attach journal",
                                 .publish = "publish working-copy attach journal",
                                 .verify = "verify working-copy attach journal",
                                 .sync_directory = "sync working-copy attach journal directory"});
}

Result<void> remove_attach_journal(std::string_view control_path, const ledger::HistoryLock& lock,
                                   const LoadedReceipt& journal) {
  const std::string path = operations_path(control_path);
  // Opened without creating it: the journal was loaded from this directory, so its absence is an
  // error and not an already finished removal.
  const std::optional<unix_fs::DirFd> operations =
      QUORL_TRY(open_operation_directory(control_path, lock.directory(), false));
  if (!operations) return fail(invalid("working-copy operation directory disappeared"));
  // The unlink below goes by name, so the entry is first compared with the open file of the loaded
  // journal. Without this, a journal published under the same name in the meantime would be
  // deleted in its place.
  QUORL_CHECK(require_entry_is_file(*operations, kAttachJournalName, journal.file, "verify working-copy attach journal",
                                    path));
  if (auto removed = operations->unlink_file(kAttachJournalName); !removed)
    return fail(Error::io("remove working-copy attach journal", path, removed.error()));
  // Until the directory is synced, a power cut could bring the removed entry back. If the sync
  // fails, the call fails although the name is already gone; a retry of a receipted attach then
  // finds its receipt and no journal left to remove.
  if (auto synced = operations->sync(); !synced)
    return fail(Error::io("sync working-copy attach journal removal", path, synced.error()));
  return ok();
}

// The steps run from reading to writing: the receipt is matched to the request and to canonical
// history before any residue is touched. A key reused for a different request thus fails without
// resuming or removing anything.
Result<std::optional<WorkingCopyOperationReceipt>> settled_stored_receipt(const repository::Repository& repo,
                                                                          const ledger::HistoryLock& lock,
                                                                          WorkingCopyOperationKind kind,
                                                                          const WorkingCopyOperationIdentity& request) {
  auto stored = QUORL_TRY(load_operation_receipt(repo.control_path, lock.directory(), request.operation_id()));
  // None is not a failure: it lets the keyed attach go on to look for a pending journal, and after
  // that to start afresh.
  if (!stored) return std::nullopt;
  QUORL_CHECK(require_matching_operation(stored->receipt, kind, request));
  QUORL_CHECK(validate_operation_receipt_history(repo, lock, stored->receipt));
  // A failure to finish the residue fails the replay as well, so an answer is not given while this
  // operation's own journal is still pending.
  QUORL_CHECK(finish_receipted_residue(repo, lock, stored->receipt));
  return std::move(stored->receipt);
}

// Handles the attach journal first and the sync recovery state second. Each is acted on only when
// its operation ID equals the receipt's, so replaying an old receipt does not disturb a newer
// operation that is still in progress.
Result<void> finish_receipted_residue(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                      const WorkingCopyOperationReceipt& receipt) {
  QUORL_CHECK(require_receipt_source_checkpoints(repo, receipt));
  const WorkingCopyOperationId& operation = receipt.identity.operation_id();
  const unix_fs::DirFd& control = lock.directory();
  const std::optional<LoadedReceipt> journal = QUORL_TRY(load_attach_journal(repo.control_path, control));
  if (journal && journal->receipt.identity.operation_id() == operation) {
    // Resuming comes before removal because the journal may go only once the registered record is
    // known to equal its after record. If the resume fails, the journal is kept and the next
    // replay tries again.
    QUORL_CHECK(resume_attach_operation(repo, lock, *journal));
    QUORL_CHECK(remove_attach_journal(repo.control_path, lock, *journal));
  }

  const LoadedRecovery recovery = QUORL_TRY(load_recovery(repo, control));
  // A sync journal may carry no operation identity at all; the presence test keeps such a journal
  // from being read through an empty optional and counts it as not owned.
  const auto owned = [&](const WorkingCopyJournal& pending) {
    return pending.operation && pending.operation->operation_id() == operation;
  };
  // A final cleanup takes precedence over a recovery journal: when one is present, this branch
  // returns in either case, and one owned by another operation is left untouched while the replay
  // still succeeds.
  if (recovery.final_cleanup) {
    if (owned(recovery.final_cleanup->journal)) return finish_final_cleanup(repo, control, *recovery.final_cleanup);
    return ok();
  }
  if (recovery.journal && owned(recovery.journal->journal)) {
    // The sync is carried to its end before it is retired. In the reverse order, an interruption
    // between the two could lose the journal while its work was still incomplete.
    QUORL_CHECK(resume_sync_operation(repo, lock, *recovery.journal));
    return retire_sync_operation(repo, lock, *recovery.journal);
  }
  // Reached when there is no sync residue or when it belongs to another operation; neither stops
  // the receipt from being answered.
  return ok();
}

}  // namespace quorl::working_copy
