#include "working_copy/status.hpp"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "base/formats.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/source/preview.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/repository.hpp"
#include "working_copy/files.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/projection.hpp"
#include "working_copy/root_capture.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// What one status is computed from, each part owned here and closed when
// the status returns; canonical main is the caller's, which outlives the
// parts (at a long history it is two maps of every acceptance, not copied).
struct WorkingCopyStatusParts {
  std::optional<LoadedRecord> record;
  std::optional<LoadedReceipt> attach_journal;
  LoadedRecovery recovery;
  ForeignMountScan mounts;
  const ledger::CanonicalMainSnapshot* main = nullptr;
};

// The names the projection's listings returned when `failure` is its budget
// `bound` of `allowance` running out; none for any other failure.
std::optional<std::uint64_t> projection_excess(const Error& failure, std::string_view bound, std::uint64_t allowance) {
  if (failure.variant() != error::Variant::QueryLimitExceeded) return std::nullopt;
  const auto* name = failure.field("name");
  const auto* actual = failure.field("actual");
  const auto* maximum = failure.field("maximum");
  if (name == nullptr || actual == nullptr || maximum == nullptr) return std::nullopt;
  const auto* name_text = std::get_if<std::string>(name);
  const auto* actual_value = std::get_if<std::uint64_t>(actual);
  const auto* maximum_value = std::get_if<std::uint64_t>(maximum);
  if (name_text == nullptr || actual_value == nullptr || maximum_value == nullptr) return std::nullopt;
  if (*name_text != bound || *maximum_value != allowance) return std::nullopt;
  return *actual_value;
}

Result<void> require_status_format(const repository::Repository& repo) {
  if (repo.format < formats::kWorkingCopy)
    return fail(Error::repository_upgrade_required(repo.format, formats::kWorkingCopy));
  return ok();
}

// The durable state: the record, the attach journal, and what a previous
// sync left.
Result<WorkingCopyStatusParts> load_durable_parts(const repository::Repository& repo, const unix_fs::DirFd& control,
                                                  const ledger::CanonicalMainSnapshot& main) {
  WorkingCopyStatusParts parts;
  parts.record = QUORL_TRY(load_record(repo.control_path, control));
  parts.attach_journal = QUORL_TRY(load_attach_journal(repo.control_path, control));
  parts.recovery = QUORL_TRY(load_recovery(repo, control));
  parts.main = &main;
  return parts;
}

// Every Checkpoint one status inspects is inspected through one memo: the
// applied, the canonical and a journal's Checkpoints share most of their
// Trees and Blobs, and the applied one is read again by the checks that
// follow its inspection. It may hold as many entries as one Checkpoint's
// expansion may have unique entries.
//
// The walk of the root and the inspection of the applied Checkpoint are
// the two long reads of a status, and neither needs the other: while the
// root is walked, the applied Checkpoint is inspected into the memo on a
// thread of its own. That inspection only fills the memo. Its answer is
// dropped, and every check runs afterwards, in its order, through the
// memo, so a failure is met where it would be met without it.
//
// Inside a command that has its own memo open (an attach, a sync or a
// recovery reporting the status after its work), the status shares that
// one: the Checkpoints it checks are the ones the command has just checked.
// Nothing else on this thread inspects while the warming thread fills it.
class StatusMemo {
 public:
  StatusMemo() {
    if (checkpoint::TreeVerificationCache* command = checkpoint::CommandInspectionScope::current())
      memo_ = command;
    else
      own_.max_entries = checkpoint::kMaxUniqueTreeEntries;
  }
  StatusMemo(const StatusMemo&) = delete;
  StatusMemo& operator=(const StatusMemo&) = delete;
  ~StatusMemo() { settle(); }

  // Starts inspecting the record's Checkpoint, when there is a record.
  void warm(const repository::Repository& repo, const std::optional<LoadedRecord>& record) {
    if (!record) return;
    warming_ = thread_pool::try_start(
        [this, &repo, checkpoint = record->record.applied_checkpoint] {
          (void)checkpoint::inspect_checkpoint(repo, checkpoint, *memo_);
        });
  }

  // The memo, once the warming inspection has ended.
  checkpoint::TreeVerificationCache& settled() {
    settle();
    return *memo_;
  }

 private:
  void settle() {
    if (warming_.joinable()) warming_.join();
  }

  checkpoint::TreeVerificationCache own_;
  checkpoint::TreeVerificationCache* memo_ = &own_;
  std::thread warming_;
};

// Neither Checkpoint of an attach receipt may hold a top-level ".git": the
// before one first, when there is one.
Result<void> require_receipt_source_checkpoints(const repository::Repository& repo,
                                                const WorkingCopyOperationReceipt& receipt,
                                                checkpoint::TreeVerificationCache& memo) {
  if (receipt.before)
    QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, receipt.before->applied_checkpoint, &memo));
  return checkpoint::require_supported_source_checkpoint(repo, receipt.after.applied_checkpoint, &memo);
}

// A record the attach journal names: its Checkpoint readable in full, its
// main Event on canonical history with that Checkpoint as target.
Result<void> require_journal_record(const repository::Repository& repo, const ledger::CanonicalMainSnapshot& main,
                                    const WorkingCopyRecord& record, checkpoint::TreeVerificationCache& memo) {
  QUORL_TRY(checkpoint::inspect_checkpoint(repo, record.applied_checkpoint, memo));
  return validate_record_history(main.acceptance_checkpoints, record);
}

Result<void> validate_attach_journal(const repository::Repository& repo, const WorkingCopyStatusParts& parts,
                                     checkpoint::TreeVerificationCache& memo) {
  const WorkingCopyOperationReceipt& receipt = parts.attach_journal->receipt;
  if (parts.recovery.journal || parts.recovery.final_cleanup)
    return fail(invalid("attach and sync recovery operations are simultaneously active"));
  // Only an attach publishes `attach-active`; anything else there is no
  // pending attach a recovery could finish.
  if (receipt.kind != WorkingCopyOperationKind::Attach)
    return fail(invalid("active attach journal has the wrong operation kind"));
  if (auto valid = receipt.validate(); !valid) return fail(invalid(std::move(valid.error())));
  QUORL_CHECK(require_stored_actor(repo, receipt.identity.actor()));
  QUORL_CHECK(require_receipt_source_checkpoints(repo, receipt, memo));
  QUORL_CHECK(require_journal_record(repo, *parts.main, receipt.after, memo));
  if (receipt.before) QUORL_CHECK(require_journal_record(repo, *parts.main, *receipt.before, memo));
  return ok();
}

WorkingCopyRecoveryState recovery_state(const WorkingCopyStatusParts& parts, const WorkingCopyRecord& record) {
  const auto settled = [](bool in_place) {
    return in_place ? WorkingCopyRecoveryState::PublishedCleanup : WorkingCopyRecoveryState::Required;
  };
  if (parts.attach_journal) return settled(record == parts.attach_journal->receipt.after);
  if (parts.recovery.journal) return settled(record == parts.recovery.journal->journal.after);
  if (parts.recovery.final_cleanup) return WorkingCopyRecoveryState::PublishedCleanup;
  return WorkingCopyRecoveryState::None;
}

// The states, once every check has passed. The checks all run first, in a
// fixed order, so one state is refused the same way whatever else is there.
Result<WorkingCopyStatusView> status_from_validated_parts(const repository::Repository& repo,
                                                          const WorkingCopyStatusParts& parts,
                                                          const checkpoint::WorkspaceProjection& projection,
                                                          StatusMemo& warmed) {
  const ledger::CanonicalMainSnapshot& main = *parts.main;
  checkpoint::TreeVerificationCache& memo = warmed.settled();
  if (main.canonical_ref)
    QUORL_CHECK(
        checkpoint::require_supported_source_checkpoint(repo, main.canonical_ref->target_checkpoint_id, &memo));
  if (parts.attach_journal) QUORL_CHECK(validate_attach_journal(repo, parts, memo));
  if (parts.recovery.journal) QUORL_CHECK(validate_journal_semantics(repo, main, parts.recovery.journal->journal));
  if (parts.recovery.final_cleanup)
    QUORL_CHECK(validate_journal_semantics(repo, main, parts.recovery.final_cleanup->journal));

  WorkingCopyStatusView view;
  view.current_main = main.canonical_ref;
  view.root_tree_id = projection.root_tree_id;
  view.foreign_mounts = parts.mounts.mounts;

  if (!parts.record) {
    if (parts.recovery.journal || parts.recovery.final_cleanup)
      return fail(invalid("recovery journal exists without an attached working-copy record"));
    view.source_state = WorkingCopySourceState::Unregistered;
    view.canonical_state =
        main.canonical_ref ? WorkingCopyCanonicalState::Unregistered : WorkingCopyCanonicalState::Unborn;
    view.recovery_state = parts.attach_journal ? WorkingCopyRecoveryState::Required : WorkingCopyRecoveryState::None;
    return view;
  }

  const WorkingCopyRecord& record = parts.record->record;
  QUORL_CHECK(validate_record_history(main.acceptance_checkpoints, record));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, record.applied_checkpoint, &memo));
  const checkpoint::CheckpointInspection applied =
      QUORL_TRY(checkpoint::inspect_checkpoint(repo, record.applied_checkpoint, memo));
  if (projection.root_tree_id == applied.root_tree_id) {
    view.source_state = WorkingCopySourceState::Clean;
  } else {
    view.source_state = WorkingCopySourceState::Dirty;
    view.changes = QUORL_TRY(projection_changes(repo, record.applied_checkpoint, projection.entries, &memo));
  }

  if (!main.canonical_ref) {
    if (record.applied_main_event)
      return fail(invalid("working-copy record names a main Event while canonical main is absent"));
    view.canonical_state = WorkingCopyCanonicalState::Unborn;
  } else if (!record.applied_main_event) {
    view.canonical_state = WorkingCopyCanonicalState::Detached;
  } else {
    view.canonical_state = *record.applied_main_event == main.canonical_ref->update_event_id
                               ? WorkingCopyCanonicalState::Current
                               : WorkingCopyCanonicalState::Behind;
  }

  view.recovery_state = recovery_state(parts, record);
  view.applied_checkpoint_id = record.applied_checkpoint;
  view.applied_main_event_id = record.applied_main_event;
  return view;
}

// The root's stat cache, when it describes the record's applied Checkpoint.
std::optional<checkpoint::stat_cache::Known> known_root_files(const repository::Repository& repo,
                                                              const WorkingCopyStatusParts& parts) {
  return checkpoint::stat_cache::load(repo.control_dir, checkpoint::stat_cache::kRepositoryRootName, repo.root_dir,
                                      root_files_anchor_of(parts.record));
}

// The root projected without its mounts, then the mounts proved unchanged
// by the walk.
Result<WorkingCopyStatusView> status_from_parts(const repository::Repository& repo,
                                                const WorkingCopyStatusParts& parts) {
  const digest::Digest mounts = foreign_mount_digest(parts.mounts.mounts);
  const checkpoint::NameSet skipped(parts.mounts.paths.begin(), parts.mounts.paths.end());
  StatusMemo memo;
  memo.warm(repo, parts.record);
  const std::optional<checkpoint::stat_cache::Known> known = known_root_files(repo, parts);
  const checkpoint::RepositoryProjection projected = QUORL_TRY(checkpoint::preview_repository_projection_with_budget(
      repo, skipped, std::nullopt, known ? &*known : nullptr));
  QUORL_TRY(require_foreign_mounts(repo, mounts));
  return status_from_validated_parts(repo, parts, projected.projection, memo);
}

}  // namespace

std::string_view source_state_text(WorkingCopySourceState state) {
  switch (state) {
    case WorkingCopySourceState::Unregistered: return "unregistered";
    case WorkingCopySourceState::Clean: return "clean";
    case WorkingCopySourceState::Dirty: return "dirty";
  }
  return "unregistered";
}

std::string_view canonical_state_text(WorkingCopyCanonicalState state) {
  switch (state) {
    case WorkingCopyCanonicalState::Unborn: return "unborn";
    case WorkingCopyCanonicalState::Unregistered: return "unregistered";
    case WorkingCopyCanonicalState::Detached: return "detached";
    case WorkingCopyCanonicalState::Current: return "current";
    case WorkingCopyCanonicalState::Behind: return "behind";
  }
  return "unborn";
}

std::string_view recovery_state_text(WorkingCopyRecoveryState state) {
  switch (state) {
    case WorkingCopyRecoveryState::None: return "none";
    case WorkingCopyRecoveryState::Required: return "required";
    case WorkingCopyRecoveryState::PublishedCleanup: return "published_cleanup";
  }
  return "none";
}

Result<WorkingCopyStatusView> working_copy_status(const repository::Repository& repo) {
  QUORL_CHECK(require_status_format(repo));
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
  // The history load inspects the Checkpoints history names, the applied
  // one among them, before the status inspects the applied one: one memo
  // reads their Trees and Blobs once.
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::ByStatus);
  // The root's stat cache knows the object file sizes of most of those
  // Blobs: each is proved by one status of its file. The walk takes the
  // same cache's entries, from the same read.
  const checkpoint::stat_cache::CommandCachesScope caches;
  const checkpoint::LentBlobFrames frames(checkpoint::stat_cache::blob_frames(
      repo.control_dir, checkpoint::stat_cache::kRepositoryRootName, repo.root_dir));
  return working_copy_status_locked(repo, lock);
}

Result<WorkingCopyStatusView> working_copy_status_locked(const repository::Repository& repo,
                                                         const ledger::HistoryLock& lock) {
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  return working_copy_status_from_snapshot_locked(repo, lock, main);
}

Result<WorkingCopyStatusView> working_copy_status_from_snapshot_locked(const repository::Repository& repo,
                                                                       const ledger::HistoryLock& lock,
                                                                       const ledger::CanonicalMainSnapshot& main) {
  WorkingCopyStatusParts parts = QUORL_TRY(load_durable_parts(repo, lock.directory(), main));
  parts.mounts = QUORL_TRY(scan_foreign_mounts(repo));
  return status_from_parts(repo, parts);
}

Result<BoundedWorkingCopyStatus> working_copy_status_bounded_locked(const repository::Repository& repo,
                                                                    const ledger::HistoryLock& lock,
                                                                    const ledger::CanonicalMainSnapshot& main,
                                                                    std::uint64_t maximum, std::string_view bound) {
  QUORL_CHECK(require_status_format(repo));
  WorkingCopyStatusParts parts = QUORL_TRY(load_durable_parts(repo, lock.directory(), main));
  WorkingCopyFilesystemEntryBudget budget{.name = std::string(bound), .maximum = maximum, .used = 0};
  parts.mounts = QUORL_TRY(budget.scan_foreign_mounts(repo));
  const digest::Digest mounts = foreign_mount_digest(parts.mounts.mounts);

  // The projection is given what is left; an excess is reported against the
  // whole budget, as if the projection had been charged to it.
  const std::uint64_t allowance = budget.remaining();
  const checkpoint::NameSet skipped(parts.mounts.paths.begin(), parts.mounts.paths.end());
  StatusMemo memo;
  memo.warm(repo, parts.record);
  const std::optional<checkpoint::stat_cache::Known> known = known_root_files(repo, parts);
  auto projected = checkpoint::preview_repository_projection_with_budget(
      repo, skipped, checkpoint::PreviewBudget{.limit = allowance, .name = budget.name}, known ? &*known : nullptr);
  if (!projected) {
    if (const auto actual = projection_excess(projected.error(), budget.name, allowance)) {
      WorkingCopyFilesystemEntryBudget exceeded = budget;
      exceeded.charge(*actual);
      return fail(Error::query_limit_exceeded(budget.name, exceeded.used, budget.maximum));
    }
    return fail(std::move(projected.error()));
  }
  budget.charge(projected->units_used);

  const ForeignMountScan again = QUORL_TRY(budget.scan_foreign_mounts(repo));
  if (foreign_mount_digest(again.mounts) != mounts) return fail(Error::source_changed(repo.root));
  WorkingCopyStatusView view = QUORL_TRY(status_from_validated_parts(repo, parts, projected->projection, memo));
  return BoundedWorkingCopyStatus{.view = std::move(view), .entries_examined = budget.used};
}

Result<bool> working_copy_is_exact_current_main_from_snapshot_locked(const repository::Repository& repo,
                                                                     const ledger::HistoryLock& lock,
                                                                     const ledger::CanonicalMainSnapshot& main) {
  if (repo.format < formats::kWorkingCopy) return false;
  const WorkingCopyStatusView view = QUORL_TRY(working_copy_status_from_snapshot_locked(repo, lock, main));
  return view.source_state == WorkingCopySourceState::Clean &&
         view.recovery_state == WorkingCopyRecoveryState::None &&
         view.canonical_state == WorkingCopyCanonicalState::Current;
}

}  // namespace quorl::working_copy
