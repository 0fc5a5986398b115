#include "working_copy/sync.hpp"

#include <optional>
#include <utility>

#include "base/formats.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "idempotency/idempotency.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "repository/repository.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/foreign_mounts.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/operations.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/root_capture.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync_begin.hpp"
#include "working_copy/sync_retire.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

Result<WorkingCopySyncOutcome> sync_outcome(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                            const WorkingCopyOperationReceipt& receipt, bool replayed) {
  return outcome_with_status(repo, lock, receipt, replayed, &sync_operation_outcome);
}

// The pending step: an attach in progress refuses every sync; the request's
// own interrupted sync is finished and answered.
Result<std::optional<WorkingCopySyncOutcome>> resume_sync(const repository::Repository& repo,
                                                          const ledger::HistoryLock& lock,
                                                          const WorkingCopyOperationIdentity& request) {
  if (QUORL_TRY(load_attach_journal(repo.control_path, lock.directory())))
    return fail(Error::working_copy_recovery_required());
  const auto finished = QUORL_TRY(resume_matching_sync_recovery(repo, lock, request));
  if (!finished) return std::nullopt;
  return sync_outcome(repo, lock, *finished, true);
}

// A request nothing is recorded or pending for.
Result<WorkingCopySyncOutcome> sync_fresh(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                          const WorkingCopyOperationIdentity& request,
                                          const id::ObjectId& expected_main_event) {
  const unix_fs::DirFd& control = lock.directory();
  QUORL_CHECK(require_stored_actor(repo, request.actor()));
  const ledger::CanonicalMainSnapshot snapshot = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  const ledger::CanonicalRefView main = QUORL_TRY(require_expected_main(snapshot, expected_main_event));
  const std::optional<LoadedRecord> loaded = QUORL_TRY(load_record(repo.control_path, control));
  if (!loaded) return fail(Error::working_copy_not_attached());
  const WorkingCopyRecord& record = loaded->record;
  QUORL_CHECK(validate_record_history(snapshot.acceptance_checkpoints, record));

  // The target always names main's Event, so a record bound to none is
  // never current, even at main's Checkpoint: its sync binds it.
  const WorkingCopyRecord target{main.target_checkpoint_id, main.update_event_id};
  const bool already_current = record == target;
  if (!already_current) QUORL_TRY(checkpoint::inspect_checkpoint_for_expansion(repo, target.applied_checkpoint));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, record.applied_checkpoint));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, target.applied_checkpoint));

  // A dirty root is refused even when nothing would change. The files the
  // root's stat cache stands for, as the record's Checkpoint holds them
  // (the last sync or capture wrote it), are taken unread, as a status takes
  // them; the command's memo then knows them for every later comparison.
  const std::optional<checkpoint::stat_cache::Known> known = checkpoint::stat_cache::load(
      repo.control_dir, checkpoint::stat_cache::kRepositoryRootName, repo.root_dir, root_files_anchor_of(loaded));
  const ForeignMountScan mounts =
      QUORL_TRY(require_root_projects_to(repo, record.applied_checkpoint, nullptr, known ? &*known : nullptr));
  QUORL_CHECK(reject_target_mount_conflicts(repo, target.applied_checkpoint, mounts.mounts));

  if (already_current) {
    const WorkingCopyOperationReceipt receipt{
        .kind = WorkingCopyOperationKind::Sync,
        .identity = request,
        .before = record,
        .after = record,
        .already_applied = true,
    };
    QUORL_CHECK(publish_operation_receipt(repo, control, receipt));
    return sync_outcome(repo, lock, receipt, false);
  }

  // The publication inside begin is the commit point: every failure after
  // it leaves a published operation that the retry or recovery finishes.
  const LoadedJournal operation =
      QUORL_TRY(begin_sync_operation(repo, lock, *loaded, record, target, mounts.mounts, mounts.paths, request));
  const WorkingCopyOperationReceipt receipt = QUORL_TRY(sync_receipt_from_journal(operation.journal));
  QUORL_CHECK(finish_sync_operation(repo, lock, operation, receipt));
  return sync_outcome(repo, lock, receipt, false);
}

}  // namespace

Result<WorkingCopySyncOutcome> sync_working_copy_to_main_keyed(const repository::Repository& repo,
                                                               const history::ActorId& actor, std::string_view key,
                                                               const id::ObjectId& expected_main_event) {
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  const WorkingCopyOperationIdentity request =
      QUORL_TRY(WorkingCopyOperationIdentity::make(actor, key, sync_request_digest(expected_main_event)));
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  // Every step checks the sync's two Checkpoints again; one memo reads them
  // once.
  const checkpoint::CommandInspectionScope inspections;
  // Every step compares the entries it moves again, before and after each
  // rename, as the residue is checked and as the displaced entries are
  // purged: the files keep their status across the renames, so each is
  // read once (command_files.hpp).
  const checkpoint::stat_cache::CommandFilesScope files;
  // A receipt answers for its key: whatever the operation left after it is
  // finished, and the stored answer returned.
  return idempotency::answer_keyed(
      [&] {
        return replay_stored_receipt(repo, lock, WorkingCopyOperationKind::Sync, request, &sync_operation_outcome);
      },
      [&] { return resume_sync(repo, lock, request); },
      [&] { return sync_fresh(repo, lock, request, expected_main_event); });
}

Result<WorkingCopySyncOutcome> sync_operation_outcome(const WorkingCopyOperationReceipt& receipt, bool replayed,
                                                      WorkingCopyStatusView status) {
  if (receipt.kind != WorkingCopyOperationKind::Sync)
    return fail(invalid("working-copy receipt is not a sync operation"));
  if (!receipt.before) return fail(invalid("working-copy sync receipt has no before state"));
  if (!receipt.after.applied_main_event) return fail(invalid("working-copy sync receipt has no applied main Event"));
  return WorkingCopySyncOutcome{
      .operation_id = receipt.identity.operation_id(),
      .previous_checkpoint_id = receipt.before->applied_checkpoint,
      .previous_main_event_id = receipt.before->applied_main_event,
      .applied_checkpoint_id = receipt.after.applied_checkpoint,
      .applied_main_event_id = *receipt.after.applied_main_event,
      .already_applied = receipt.already_applied,
      .replayed = replayed,
      .status = std::move(status),
  };
}

}  // namespace quorl::working_copy
