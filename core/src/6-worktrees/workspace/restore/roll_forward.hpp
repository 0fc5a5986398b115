// The roll-forward of a path restore whose journal is published: the chain
// of renames between the Workspace and `tmp` that carries the journal's
// path to its desired entry (or to nothing, for a deletion), continued from
// whatever point an earlier attempt reached.
//
// Four names take part: the target (the path's last component, in its
// parent directory inside the Workspace root), and in `tmp` the source (the
// staged entry as it was written), the stage and the tombstone. A
// replacement moves
//
//   T1  tmp/source  -> tmp/stage        the staged entry is ready
//   T2  target      -> tmp/tombstone    the original steps aside (when one was recorded)
//   T3  tmp/stage   -> target           the desired entry is in place
//
// and a deletion moves only T4, target -> tmp/tombstone. Every pass first
// inspects all four names and decides from what it finds which single move
// comes next; the journal itself is never rewritten, so the names on disk
// are the only progress there is. Invariants:
//   - nothing is ever deleted or undone here: the tombstone stays in `tmp`
//     until the restore's Event is recorded and its cleanup removes it;
//   - every entry is recognised by what the journal recorded of it: device,
//     inode and kind, then its content fingerprint (the desired entry's as
//     the Checkpoint holds it, the original's as it stood when the journal
//     was begun). Anything else at a name is SourceChanged on that name, and
//     nothing moves: bytes someone else wrote stay where they are;
//   - renames never replace a name, and each is followed by fsync of the
//     directory it moved into, then of the one it left, before the next
//     decision: a crash leaves one of the rows of the state table, no row is
//     skipped on disk, and no entry is ever held by neither name;
//   - the parent is reached from the Workspace root one component at a time,
//     never through a link and never across a mount, and must be the
//     directory the journal recorded (device and inode);
//   - at most 8 moves per call (three make a whole replacement).
// States no sequence of these moves can produce are InvalidWorkspace for the
// journal's Workspace. One thread; the caller holds the exclusive repository
// control lock and has bound the journal to its names and its request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/restore_journal/journal.hpp"
#include "workspace/scan/fingerprint.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

inline constexpr int kMaxRestoreTransitions = 8;

// What a restored path holds: the desired entry's kind, executable flag and
// object.
diff::EntryState entry_state(const object::TreeEntry& desired);

// The directory that holds a Workspace path, and the path's last component.
struct WorkspacePathParent {
  unix_fs::DirFd dir;
  std::string display;  // the Workspace root's path joined with the parent components
  std::string name;
};

// Walks from the Workspace root of `loaded` to the parent of `path`, each
// component opened as a directory without following a link or crossing a
// mount. InvalidPath at the display path so far, "Workspace restore parent
// is absent or not a directory", when a component is missing, not a
// directory or not openable as one; Io "open Workspace restore parent"
// otherwise.
Result<WorkspacePathParent> open_workspace_path_parent(const LoadedWorkspace& loaded, std::string_view path);

// `name` of `dir` holds the staged entry: false when the name is absent;
// true when its device, inode and kind are `staged` and its fingerprint is
// the one `desired` has restored. SourceChanged at `display` for any other
// entry; Io "inspect restored entry"; the fingerprints' failures unchanged.
Result<bool> restore_desired_entry_present(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                           std::string_view name, std::string_view display,
                                           const RestoreIdentity& staged, const object::TreeEntry& desired);

// `name` of `dir` holds the original entry a journal recorded: false when
// absent; true when both its identity and its fingerprint are the recorded
// ones. SourceChanged at `display` otherwise; Io "inspect restore tombstone"
// (for the tombstone and the target alike); the fingerprint's failures.
Result<bool> restore_original_entry_present(const unix_fs::DirFd& dir, std::string_view name,
                                            std::string_view display, const RestoreOriginalEntry& original);

// What stands at the target.
enum class RestoreTargetClass : std::uint8_t { Absent, Original, Desired };

// The target `name` of `parent` measured against `journal`. Io "inspect
// Workspace restore target"; UnsupportedFileType for anything but a file, a
// directory or a symlink; SourceChanged at `display` for an entry that is
// neither recorded entry, or one whose fingerprint changed.
Result<RestoreTargetClass> classify_restore_target(const repository::Repository& repo, const unix_fs::DirFd& parent,
                                                   std::string_view name, std::string_view display,
                                                   const RestoreJournal& journal);

// Which side a move between `tmp` and a Workspace directory went into.
enum class RestoreMoveInto : std::uint8_t { Parent, Tmp };

// fsync of `parent` (Io "sync Workspace restore parent") and of `tmp` (Io
// "sync Workspace restore temporary directory"), the side the move went
// into first: until that side is synced, a synced source side may hold the
// moved entry under neither name after a power cut.
Result<void> sync_restore_rename(const unix_fs::DirFd& parent, std::string_view parent_display,
                                 const unix_fs::DirFd& tmp, std::string_view tmp_display, RestoreMoveInto into);

// Carries `journal` (bound to `names`) to its end in the Workspace `loaded`:
// the desired entry's state, or none for a deletion. Before deciding
// anything it syncs the parent and `tmp`, so every move of an earlier
// attempt is durable. Failures, each leaving the names as they are:
//   the parent walk's; Io "inspect restore journal parent",
//   UnsupportedFileType, SourceChanged at the parent when it is not the
//   directory recorded; Io "sync Workspace restore parent", "sync Workspace
//   restore temporary directory";
//   the inspection's: InvalidWorkspace "restore journal source state is
//   inconsistent", "restore source and staging names both exist";
//   SourceChanged at any name holding something else; Io;
//   the state table's InvalidWorkspace texts (see roll_forward.cpp);
//   Io "publish Workspace restore staging entry", "sync Workspace restore
//   staging rename", "tombstone Workspace restore target", "publish restored
//   Workspace entry", "tombstone deleted Workspace path";
//   InvalidWorkspace "restore journal exceeded its bounded transition count".
// `desired_fingerprint`, when given, is the expected fingerprint of the
// journal's desired entry that the caller computed earlier in the same call
// (expected_entry_fingerprint); stored objects never change, so it stands in
// for reading the entry's Trees and Blobs again.
Result<std::optional<diff::EntryState>> resume_restore_journal(
    const repository::Repository& repo, const unix_fs::DirFd& tmp, const LoadedWorkspace& loaded,
    const RestoreNames& names, const RestoreJournal& journal,
    const std::optional<digest::Digest>& desired_fingerprint = std::nullopt);

// The read-only twin: the same walk and inspection without any sync or move;
// success exactly when the roll-forward could continue from (or has
// finished) the state found. The inspection's own failures as above; every
// other state InvalidWorkspace "Workspace restore journal names are in an
// impossible transition state".
Result<void> validate_pending_restore_state(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                            const LoadedWorkspace& loaded, const RestoreNames& names,
                                            const RestoreJournal& journal);

}  // namespace quorl::workspace
