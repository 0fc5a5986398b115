#include "working_copy/attach.hpp"

#include <string>
#include <utility>

#include "base/formats.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "idempotency/idempotency.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/repository.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/operations.hpp"
#include "working_copy/root_capture.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

Result<WorkingCopyAttachOutcome> attach_outcome(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                                const WorkingCopyOperationReceipt& receipt, bool replayed) {
  return outcome_with_status(repo, lock, receipt, replayed, &attach_operation_outcome);
}

// The request's journal is pending: it is carried to its end.
Result<WorkingCopyAttachOutcome> resume_attach(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                               const LoadedReceipt& journal,
                                               const WorkingCopyOperationIdentity& request) {
  QUORL_CHECK(require_matching_operation(journal.receipt, WorkingCopyOperationKind::Attach, request));
  if (QUORL_TRY(sync_recovery_exists(repo, lock.directory())))
    return fail(invalid("attach and sync recovery operations are simultaneously active"));
  QUORL_CHECK(resume_attach_operation(repo, lock, journal));
  QUORL_CHECK(publish_operation_receipt(repo, lock.directory(), journal.receipt));
  QUORL_CHECK(remove_attach_journal(repo.control_path, lock, journal));
  return attach_outcome(repo, lock, journal.receipt, true);
}

// The new record when every check of a fresh attach passes: the root is
// exactly `checkpoint`, canonical main is what the request expects, and the
// mounts did not move while the root was read. Writes nothing.
Result<WorkingCopyRecord> checked_new_record(const repository::Repository& repo,
                                             const ledger::CanonicalMainSnapshot& main, const id::ObjectId& checkpoint,
                                             const std::optional<id::ObjectId>& expected_main_event,
                                             checkpoint::stat_cache::Gathering& walked) {
  if (main.canonical_ref)
    QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, main.canonical_ref->target_checkpoint_id));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, checkpoint));
  const ForeignMountScan mounts = QUORL_TRY(require_root_projects_to(repo, checkpoint, &walked));
  if (expected_main_event) {
    const ledger::CanonicalRefView current = QUORL_TRY(require_expected_main(main, *expected_main_event));
    if (current.target_checkpoint_id != checkpoint)
      return fail(Error::working_copy_target_mismatch(*expected_main_event, checkpoint, current.target_checkpoint_id));
  }
  QUORL_TRY(require_foreign_mounts(repo, foreign_mount_digest(mounts.mounts)));
  return WorkingCopyRecord{checkpoint, expected_main_event};
}

// A request nothing is recorded or pending for.
Result<WorkingCopyAttachOutcome> attach_fresh(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                              const WorkingCopyOperationIdentity& request,
                                              const id::ObjectId& checkpoint,
                                              const std::optional<id::ObjectId>& expected_main_event) {
  const unix_fs::DirFd& control = lock.directory();
  QUORL_CHECK(require_no_sync_recovery(repo, control));

  QUORL_CHECK(require_stored_actor(repo, request.actor()));
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  checkpoint::stat_cache::Gathering walked;
  const WorkingCopyRecord record = QUORL_TRY(checked_new_record(repo, main, checkpoint, expected_main_event, walked));
  const std::optional<LoadedRecord> registered = QUORL_TRY(load_record(repo.control_path, control));
  if (registered) {
    QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, registered->record));
    if (registered->record != record) return fail(invalid("working copy is already attached to a different baseline"));
  }
  // Nothing was written up to here.
  const WorkingCopyOperationReceipt receipt{
      .kind = WorkingCopyOperationKind::Attach,
      .identity = request,
      .before = registered ? std::optional<WorkingCopyRecord>(record) : std::nullopt,
      .after = record,
      .already_applied = registered.has_value(),
  };
  QUORL_CHECK(publish_attach_journal(repo, lock, receipt));
  // The journal as published: its removal must find this very file, not
  // one put in its place since.
  const std::optional<LoadedReceipt> published = QUORL_TRY(load_attach_journal(repo.control_path, control));
  if (!published) return fail(invalid("published attach journal disappeared"));
  if (!registered) QUORL_CHECK(publish_initial_record(repo, control, record));
  QUORL_CHECK(publish_operation_receipt(repo, control, receipt));
  if (!QUORL_TRY(load_attach_journal(repo.control_path, control)))
    return fail(invalid("published attach journal disappeared"));
  QUORL_CHECK(remove_attach_journal(repo.control_path, lock, *published));
  // The walk proved every file of the root to be what the attached
  // Checkpoint holds, under the exclusive lock, which is still held: the
  // next status takes them from the cache instead of reading them. Written
  // last, once the receipt answers for the attach and its journal is gone,
  // the way a sync keeps what it walked; a cache never decides an answer,
  // so one an interruption leaves behind, or never writes, costs time only.
  keep_root_files(repo, std::move(walked), record);
  return attach_outcome(repo, lock, receipt, false);
}

}  // namespace

Result<WorkingCopyAttachOutcome> attach_working_copy_keyed(const repository::Repository& repo,
                                                           const history::ActorId& actor, std::string_view key,
                                                           const id::ObjectId& checkpoint,
                                                           const std::optional<id::ObjectId>& expected_main_event) {
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  const WorkingCopyOperationIdentity request = QUORL_TRY(
      WorkingCopyOperationIdentity::make(actor, key, attach_request_digest(checkpoint, expected_main_event)));
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  // The checks and the status reported after them inspect the same
  // Checkpoints; one memo reads them once.
  const checkpoint::CommandInspectionScope inspections;

  using Answer = Result<std::optional<WorkingCopyAttachOutcome>>;
  return idempotency::answer_keyed(
      [&] {
        return replay_stored_receipt(repo, lock, WorkingCopyOperationKind::Attach, request, &attach_operation_outcome);
      },
      [&]() -> Answer {
        const auto journal = QUORL_TRY(load_attach_journal(repo.control_path, lock.directory()));
        if (!journal) return std::nullopt;
        return resume_attach(repo, lock, *journal, request);
      },
      [&] { return attach_fresh(repo, lock, request, checkpoint, expected_main_event); });
}

Result<WorkingCopyAttachOutcome> attach_operation_outcome(const WorkingCopyOperationReceipt& receipt, bool replayed,
                                                          WorkingCopyStatusView status) {
  if (receipt.kind != WorkingCopyOperationKind::Attach)
    return fail(invalid("working-copy receipt is not an attach operation"));
  WorkingCopyAttachOutcome outcome{
      .status = std::move(status),
      .operation_id = receipt.identity.operation_id(),
      .already_attached = receipt.already_applied,
      .replayed = replayed,
      .attached_checkpoint_id = receipt.after.applied_checkpoint,
      .previous_checkpoint_id = std::nullopt,
      .previous_main_event_id = std::nullopt,
      .attached_main_event_id = receipt.after.applied_main_event,
  };
  if (receipt.before) {
    outcome.previous_checkpoint_id = receipt.before->applied_checkpoint;
    outcome.previous_main_event_id = receipt.before->applied_main_event;
  }
  return outcome;
}

}  // namespace quorl::working_copy
