// Publication: how an entry built out of sight takes a name that others
// read, whole, durable and at once, without ever taking the place of
// anything; and how what a crash leaves on the way is cleaned up.
//
// An entry (a regular file, or a directory with everything below it) moves
// forward through up to three names, never back:
//
//   private    <prefix><pid>-<16 hex>  Created exclusively by one process,
//                                      whose ID it carries; written by that
//                                      process alone; perhaps incomplete. A
//                                      private directory is locked (flock)
//                                      by its creator from the moment it is
//                                      made until the creator lets go of it.
//   staged     a keyed name            Optional. Complete and durable. Every
//                                      attempt of one operation derives the
//                                      same name, so the attempt after a
//                                      crash finds it and goes on from it.
//   published  the final name          What readers see.
//
// A directory keeps all three names in one parent. A file is made private
// in a directory of its own choosing (a `tmp`) and linked from there into
// the directory of its final name, on the same file system.
//
// Invariants:
//   - An entry takes a staged or final name only by a move that never
//     replaces (a rename with RENAME_NOREPLACE, or a link of the open
//     file): a taken name is reported as taken, never overwritten.
//   - A move checks identity (device and inode): the source name must
//     denote the entry the caller holds before the move, and the target
//     name must denote it after. When either does not, nothing further is
//     done and the caller is told.
//   - An entry is whole and durable before it moves: its builder wrote and
//     synced everything in it. A move is durable once the directories it
//     left and entered are synced (publish syncs both); nothing may rely on
//     the new name before that.
//   - A private entry is removed only while its name still denotes the
//     entry that was created, and a private directory only after what lies
//     below it was removed by its owner's proof (the caller's); what cannot
//     be proved to be the owner's stays, and so does every directory that
//     still holds it.
//
// Crash cleanup. A crash can leave private entries behind, never part of
// an entry under a staged or final name. The next write of the same kind
// into the same directory reclaims the private entries of its prefix whose
// creator is gone (reclaim_abandoned), a bounded number per call:
//   - a file when no process with its creator's ID exists (a process that
//     exists but belongs to someone else counts as existing), or when the
//     process that has the ID now started after the file was last modified,
//     so that it took the ID over from the creator (creator_may_run);
//   - a directory when nobody holds its lock: its creator took it the
//     moment the directory was made and holds it for as long as the
//     directory is its own.
// An entry whose creator runs, or may run, is never touched. A staged entry
// is never reclaimed here: it belongs to an operation, whose next attempt
// finishes it or removes it. Where every creator makes and removes its files
// while it holds a lock, the holder of that lock may take every such file,
// whoever made it: nobody can be writing one.
//
// Failures. The steps below return the OS error of the step that failed
// (StepError) and leave the wording to the caller, as the rest of the layer
// does; the composite operations, which call the caller's own code in
// between, take a StepErrors function that words a failed step as the
// caller's error.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error/error.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

// Fresh private names tried before creation gives up.
inline constexpr int kPrivateNameAttempts = 128;
// Abandoned private entries one reclaim_abandoned call removes at most.
inline constexpr std::size_t kReclaimLimit = 128;

// The process ID a private name carries: `name` is `prefix`, 1 to 10
// decimal digits without a leading zero, "-" and 16 lowercase hex digits.
// None when it is not such a name. An empty `prefix` stands for any prefix
// of the shape every private prefix has: "." and then lowercase letters,
// digits and "-", ending in "-".
std::optional<std::uint64_t> private_name_owner(std::string_view name, std::string_view prefix);

// Whether the creator `pid` that a private name carries may still be
// running, for an entry last modified at `modified`. False when no process
// has the ID, or when the process that has it started more than the
// timestamp granularity (2 seconds, the coarsest of the file systems in use)
// after `modified`: a creator starts before it writes, so that process took
// the ID over from a creator that is gone. True otherwise, and whenever the
// start cannot be read (its /proc/<pid>/stat, field 22, in clock ticks since
// boot, set against the boot clock). The start is placed on the wall clock
// as it reads now: a clock stepped forward after the entry was written
// makes a running creator look younger than its entry by the step.
bool creator_may_run(std::uint64_t pid, const struct timespec& modified);

// The steps of this protocol, as a failed one reports itself.
enum class Step : std::uint8_t {
  Status,      // the status of the entry the caller holds open
  Inspect,     // the status of a name before acting on it
  Lock,        // the lock of a private directory
  Rename,      // the no-replace rename
  Verify,      // the status of a name after the move
  Remove,      // unlinking a private entry
  SyncSource,  // syncing the directory an entry left
  SyncTarget,  // syncing the directory an entry entered, or a private
               // directory's parent after its removal
};

struct StepError {
  Step step;
  error::OsError error;
};
template <class T>
using StepResult = std::expected<T, StepError>;

// How a caller words a failed step as its own error.
using StepErrors = std::function<error::Error(const StepError&)>;

// ---- Private entries ----

struct PrivateFile {
  std::string name;
  File file;
};

// The directory is locked exclusively while `dir` (and every copy) lives.
struct PrivateDir {
  std::string name;
  DirFd dir;
};

// A private entry that could not be made: the name tried last and why.
// After kPrivateNameAttempts taken names the error is EEXIST.
struct CreateError {
  std::string name;
  error::OsError error;

  bool exhausted() const { return error.is(EEXIST); }
};

// An exclusively created regular file of exactly `mode` in `dir`, opened
// read-write, under a fresh private name.
std::expected<PrivateFile, CreateError> create_private_file(const DirFd& dir, std::string_view prefix,
                                                            std::uint32_t mode);
// A new directory of exactly `mode` in `parent` under a fresh private name,
// locked before anything is put in it. A name whose lock another holds, or
// that no longer denotes the directory by the time it is open and locked (a
// cleaner took it), is given up for the next; what a failed attempt made
// stays. After kPrivateNameAttempts the error is that of the last attempt.
std::expected<PrivateDir, CreateError> create_private_dir(const DirFd& parent, std::string_view prefix,
                                                          std::uint32_t mode);

// ---- Moving into place ----

enum class MoveEnd : std::uint8_t {
  Moved,        // the target name denotes the entry now
  NameTaken,    // the target name was taken: nothing moved
  NotTheEntry,  // the source name denotes another entry: nothing moved
  Displaced,    // moved, but the target name denotes another entry by the
                // time it was checked
};

// Renames `from` in `from_dir`, which must denote `entry`, to `to` in
// `to_dir`, never replacing. Steps: Inspect (`from`, before), Rename, Verify
// (`to`, after). Nothing is synced.
StepResult<MoveEnd> move_noreplace(const DirFd& from_dir, std::string_view from, EntryId entry,
                                   const DirFd& to_dir, std::string_view to);

// move_noreplace, and once moved makes the move durable: syncs `to_dir`
// (SyncTarget), then `from_dir` when `sync_source` (SyncSource). The
// directory entered goes first, so a power cut between the two syncs leaves
// the entry under its new name or its old one, never under neither.
StepResult<MoveEnd> publish(const DirFd& from_dir, std::string_view from, EntryId entry, const DirFd& to_dir,
                            std::string_view to, bool sync_source);

// ---- Removing private entries ----

enum class Removal : std::uint8_t {
  Removed,      // the name is gone; the caller syncs the directory if the
                // removal must be durable
  Absent,       // nothing bore the name
  NotTheEntry,  // the name denotes another entry, left alone
};

// Unlinks `name` in `dir` while it denotes the regular file `entry`.
// Steps: Inspect, Remove.
StepResult<Removal> remove_private_file(const DirFd& dir, std::string_view name, EntryId entry);

// What the owner of a private directory removes below it before the
// directory itself goes: only what it can prove its own. Whatever it
// leaves keeps the directory in place.
using EmptyDirectory = std::function<Result<void>(const DirFd& dir)>;

// Removes the directory `name` of `parent`, held open as `dir`, while the
// name denotes it (checked before `empty` runs and again before the
// directory is unlinked). Steps: Status, Inspect, Remove; a directory that
// `empty` left something in fails its Remove with ENOTEMPTY. `parent` is
// not synced.
Result<Removal> remove_private_dir(const DirFd& parent, std::string_view name, const DirFd& dir,
                                   const EmptyDirectory& empty, const StepErrors& errors);

// ---- Keyed stages ----

// Moves the whole private directory to the keyed name `stage` in the same
// parent and syncs the parent (publish). Steps: Status, then those of
// publish. NameTaken means another attempt of the same operation staged
// first: the caller removes its private directory (remove_private_dir) and
// goes on with the stage that is there.
StepResult<MoveEnd> stage_private_dir(const DirFd& parent, const PrivateDir& entry, std::string_view stage);

// ---- Crash cleanup ----

enum class PrivateKind : std::uint8_t {
  File,        // reclaimed once its creator's process is gone
  Directory,   // reclaimed once nobody holds its lock
  LockedFile,  // a file of a prefix whose creators all hold a lock the caller
               // holds now: reclaimed whoever made it
};

// Removes from `dir` up to `limit` private entries named with `prefix` (an
// empty one: any private prefix; never for LockedFile) whose creator is gone
// (see the header), files with remove_private_file and
// directories, locked first, with remove_private_dir and `empty`; then, if
// anything went, syncs `dir`. Best effort: an entry that cannot be examined
// or removed stays for a later call. Answers how many were removed.
std::size_t reclaim_abandoned(const DirFd& dir, std::string_view prefix, PrivateKind kind,
                              const EmptyDirectory& empty = {}, std::size_t limit = kReclaimLimit);

// ---- Derived files ----

// A derived file (never authority: its readers prove it, and losing it
// costs them only time) replaced whole: reclaims the abandoned private
// files of `prefix` in `tmp`, writes `parts` one after another to a fresh
// private file of `mode` there, flushes it when `flush`, and renames it over
// `name` in `dir` (on the file system of `tmp`), replacing what was there.
// False when any step failed: the private file is then removed and `name`
// left as it was. Concurrent writers each rename a whole file, so the name
// always holds one of them. A file written without a flush may come back
// from a power cut short or with other bytes: its reader's proof (a digest)
// must refuse it.
bool replace_derived_file(const DirFd& tmp, std::string_view prefix, const DirFd& dir, std::string_view name,
                          std::initializer_list<std::string_view> parts, std::uint32_t mode, bool flush);
// replace_derived_file with the private file's bytes written by `write`
// (through the file's own writes, so that each is a step of the fault seam),
// for a file too large to be held whole before it is written: false from
// `write` fails the replacement as a failed write does.
bool replace_derived_file(const DirFd& tmp, std::string_view prefix, const DirFd& dir, std::string_view name,
                          const std::function<bool(File&)>& write, std::uint32_t mode, bool flush);

}  // namespace quorl::unix_fs
