// The status of the repository-root working copy: how the root relates to
// history. Three states answer it:
//
//   source     unregistered (no record), clean (the root projects to the
//              applied Checkpoint's root Tree) or dirty (it does not; the
//              changes say where);
//   canonical  unborn (no canonical main, and the record names no main
//              Event), unregistered (main, no record), detached (main, a
//              record naming no main Event), current (the record names
//              main's update Event) or behind (it names another);
//   recovery   none, required (an attach or sync is pending whose target
//              record is not in place yet) or published_cleanup (it is, and
//              only the operation's cleanup remains).
//
// Beside them the view carries the applied Checkpoint and main Event, the
// current canonical ref, the Tree a capture of the root would record now
// (without the control directory, a top-level ".git" and the foreign
// mounts), the path-level changes from the applied Checkpoint and the
// foreign mounts at the top of the root.
//
// The status reads only. Before it answers, every piece of durable state is
// loaded and checked against history: the record, the attach journal, a sync
// operation and a pending final cleanup; combinations that no attach or sync
// leaves are refused. So a status that succeeds also certifies the state the
// writers build on. It either answers whole or fails whole, and every file
// and handle it opened is closed before it returns. Every Checkpoint it
// inspects goes through one memo, filled by the applied Checkpoint's
// inspection on a thread of its own while the root is walked; it is the
// command's own memo when an attach, sync or recovery reports the status.
//
// The lock: working_copy_status takes the control-directory lock shared for
// the whole query; the `_locked` forms run under a lock their caller holds
// (attach, sync and recovery report the state after their work this way).
// The lock does not cover the root or its mounts: the mounts are scanned
// again after the root was walked, and a change between the two scans is
// SourceChanged at the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/views/canonical_main.hpp"
#include "ledger/views/coordination.hpp"
#include "working_copy/foreign_mounts.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

enum class WorkingCopySourceState : std::uint8_t { Unregistered = 0, Clean = 1, Dirty = 2 };
enum class WorkingCopyCanonicalState : std::uint8_t {
  Unborn = 0,
  Unregistered = 1,
  Detached = 2,
  Current = 3,
  Behind = 4,
};
enum class WorkingCopyRecoveryState : std::uint8_t { None = 0, Required = 1, PublishedCleanup = 2 };

// The texts documents and people read: "unregistered", "clean", "dirty";
// "unborn", "unregistered", "detached", "current", "behind"; "none",
// "required", "published_cleanup".
std::string_view source_state_text(WorkingCopySourceState state);
std::string_view canonical_state_text(WorkingCopyCanonicalState state);
std::string_view recovery_state_text(WorkingCopyRecoveryState state);

struct WorkingCopyStatusView {
  WorkingCopySourceState source_state = WorkingCopySourceState::Unregistered;
  WorkingCopyCanonicalState canonical_state = WorkingCopyCanonicalState::Unborn;
  WorkingCopyRecoveryState recovery_state = WorkingCopyRecoveryState::None;
  // The record's; both absent without a record, the Event also when the
  // record names none.
  std::optional<id::ObjectId> applied_checkpoint_id;
  std::optional<id::ObjectId> applied_main_event_id;
  // Canonical main; absent while it is unborn.
  std::optional<ledger::CanonicalRefView> current_main;
  id::ObjectId root_tree_id;
  // Empty unless the source is dirty; then ascending by path bytes.
  std::vector<diff::DiffEntry> changes;
  // Ascending by name.
  std::vector<WorkingCopyForeignMount> foreign_mounts;

  friend bool operator==(const WorkingCopyStatusView&, const WorkingCopyStatusView&) = default;
};

// The status under the shared control-directory lock, taken here.
// RepositoryUpgradeRequired below the format that keeps a working copy.
Result<WorkingCopyStatusView> working_copy_status(const repository::Repository& repo);

// The same under `lock`, held by the caller; canonical main is read under
// it. No format check.
Result<WorkingCopyStatusView> working_copy_status_locked(const repository::Repository& repo,
                                                         const ledger::HistoryLock& lock);

// The same against the canonical main `main` the caller read under `lock`.
//   - loading: the record, the attach journal, a sync operation and a final
//     cleanup fail as their loaders do; the root is listed (Io "enumerate
//     repository root") and its mounts scanned;
//   - the root is projected without the mounts, then the mounts scanned
//     again (SourceChanged at the root when they changed);
//   - UnsupportedSourceCheckpoint (the Checkpoint, ".git") for canonical
//     main's target, an attach journal's Checkpoints or the applied one
//     holding a top-level ".git";
//   - an attach journal: InvalidWorkingCopy "attach and sync recovery
//     operations are simultaneously active" beside a sync or a final
//     cleanup, "active attach journal has the wrong operation kind" when
//     it holds no attach, the receipt rules' text; its Actor must be a
//     stored Actor; its Checkpoints must read in full and its records agree
//     with canonical history;
//   - a sync journal or a final cleanup's journal must agree with history
//     as a resumption requires; without a record either is InvalidWorkingCopy
//     "recovery journal exists without an attached working-copy record";
//   - the record must agree with canonical history, and its Checkpoint read
//     in full; a record naming a main Event while main is unborn is
//     InvalidWorkingCopy "working-copy record names a main Event while
//     canonical main is absent".
// The applied Checkpoint is flattened only when the root differs from it.
Result<WorkingCopyStatusView> working_copy_status_from_snapshot_locked(const repository::Repository& repo,
                                                                       const ledger::HistoryLock& lock,
                                                                       const ledger::CanonicalMainSnapshot& main);

// A status whose cost is bounded: every name the two mount scans list and
// every name the projection's listings return counts against `maximum`.
struct BoundedWorkingCopyStatus {
  WorkingCopyStatusView view;
  // The file-system entries charged: what the status examined.
  std::uint64_t entries_examined = 0;
};

// The status of working_copy_status_from_snapshot_locked within `maximum`
// entries, reported as `bound`: QueryLimitExceeded naming `bound`, the
// entries it would have charged and `maximum` when they do not fit.
// RepositoryUpgradeRequired below the format that keeps a working copy.
Result<BoundedWorkingCopyStatus> working_copy_status_bounded_locked(const repository::Repository& repo,
                                                                    const ledger::HistoryLock& lock,
                                                                    const ledger::CanonicalMainSnapshot& main,
                                                                    std::uint64_t maximum, std::string_view bound);

// Whether the root holds exactly canonical main and nothing is pending:
// clean, current and no recovery. False, without reading anything, below
// the format that keeps a working copy; the status's failures otherwise.
Result<bool> working_copy_is_exact_current_main_from_snapshot_locked(const repository::Repository& repo,
                                                                     const ledger::HistoryLock& lock,
                                                                     const ledger::CanonicalMainSnapshot& main);

}  // namespace quorl::working_copy
