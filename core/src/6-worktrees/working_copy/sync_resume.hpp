// Resuming a published sync: the step that switches the repository root.
// Once `tmp/working-copy-sync-active` is published, resuming moves, for every
// top-level name whose Tree entry differs between the journal's before and
// after Checkpoints, in ascending byte order of names, the old entry from the
// root into the operation's `tomb` and the staged new entry from `stage` into
// the root; it then proves that the whole root projects to the after
// Checkpoint and exchanges `next-record` with the record `working-copy` in one
// atomic rename, so that the record names the after state and the displaced
// before record stays behind as `next-record`.
//
// Per changed name (old entry B, new entry A) what the disk may hold, and
// what a resume does with it:
//
//   old entry                  new entry                   resume
//   B at the root, no tomb     A in the stage              moves B, then A
//   B in the tomb              A in the stage, none at     moves A
//                                the root
//   B in the tomb              A at the root, none in      nothing
//                                the stage
//   (no B), none in the tomb   A in the stage or the root  moves A or nothing
//   B at the root or tomb      (no A), none in the stage   moves B or nothing
//                                or the root
//   anything else: a third entry, one that differs from B or A, both places
//   empty: SourceChanged naming the place (root, `stage` or `tomb` entry)
//
// Invariants:
//   - the state is read from the disk alone before every rename, entries
//     recognised by their whole content (a directory by its subtree) and
//     files of the control directory by identity; a step already done is
//     skipped, and nothing that is neither the expected old nor the expected
//     new state is ever renamed, written over or removed: the resume stops
//     there, and every later one stops at the same place until the entry is
//     put back;
//   - entries are only ever renamed: each rename is a no-replace rename or
//     the record exchange, preceded by checks of its source and its target
//     and of the operation still standing where it was loaded, followed by a
//     check of its result and a sync of both directories, the directory that
//     received the entry first (only that sync makes the rename durable, so a
//     power cut between the two syncs never loses the entry);
//   - the root's foreign mounts are re-scanned against the journal's digest
//     before each move in or out of the root and before the final projection;
//   - the exchange is made only once every changed name was reconciled and
//     the whole root proved; once it is made, a resume only syncs it again
//     and checks it.
//
// One thread, under the caller's exclusive control lock. Paths are for
// messages only: the operation is named as "tmp/working-copy-sync-active"
// under the control directory, its entries below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "ledger/lock/history_lock.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// Carries `operation` to its exchanged state: afterwards the root projects to
// the after Checkpoint, the record names the after state and `next-record`
// holds the displaced before record. Fails first with
// UnsupportedSourceCheckpoint for a Checkpoint holding ".git" (before, then
// after), the journal's disagreement with canonical history,
// WorkingCopyNotAttached without a record, and InvalidWorkingCopy "working-copy
// record is neither journal before nor after state"; then with the first
// state that is neither old nor new, as SourceChanged naming it: a root that
// does not project to the after Checkpoint once every name was reconciled is
// named by its first top-level entry, in byte order, that differs. With
// `walked`, the walk that proves the whole root before the exchange adds
// what it found of every file to a gathering made there, right before it
// (stat_cache.hpp); it stays empty when the exchange was made before.
Result<void> resume_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const LoadedJournal& operation,
                                   std::optional<checkpoint::stat_cache::Gathering>* walked = nullptr);

// Carries one changed top-level name to its final state: `before` (B) into the
// tomb when it is at the root, then `after` (A) from the stage into the root
// when it is still staged (table above). B and A are never both absent.
Result<void> reconcile_changed_root_entry(const repository::Repository& repo, const LoadedJournal& operation,
                                          std::string_view name, const std::optional<object::TreeEntry>& before,
                                          const std::optional<object::TreeEntry>& after);

// Which directory of a move between the root and the operation received the
// entry.
enum class MovedInto : std::uint8_t {
  Root,       // from `stage`
  Operation,  // into `tomb`
};

// Syncs both directories of a move: the one that received the entry first,
// then the other. Io `label` at the root path when the root's sync fails, at
// the control directory's `tmp` when `subdirectory`'s does.
Result<void> sync_rename_parents(const repository::Repository& repo, const unix_fs::DirFd& subdirectory,
                                 std::string_view label, MovedInto into);

}  // namespace quorl::working_copy
