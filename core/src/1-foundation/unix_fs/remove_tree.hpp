// Removing a directory tree through open handles only.
//
// Every name is resolved against the handle of the directory that holds it,
// never through a path: no symbolic link is followed (a link is removed as a
// link), so nothing outside the tree goes, whatever is put in it meanwhile.
// A directory is entered only by opening it without following a link; an
// entry swapped for a link between the look and the open fails the open.
// The walk keeps an explicit stack of frames, one open handle each, and a
// directory is listed in batches whose names are handled before the next
// batch is read, so that a tree of any width goes in bounded memory.
//
// How much a removal proves, and within which bounds it runs, is the
// caller's (TreeRemoval):
//   - a scratch tree that no record names, whose removal is the last thing
//     its owner does (remove_tree), is removed as found: nothing is proved
//     or synced, and a directory deeper than the depth limit stops the
//     removal with ELOOP;
//   - a tree moved aside under a name no other operation uses is proved as
//     it goes: each entry is inspected again right before it is removed, a
//     directory the very directory that was opened (device and inode),
//     anything else keeping its device, inode and mode word, and a change
//     fails the removal (TreeFault::Changed) with the entry kept; no mount
//     point is entered, so nothing on another file system goes; every
//     emptied directory is synced, then proved from its parent, then
//     removed, so a crash leaves a tree that a later removal lists afresh
//     and finishes (the syncs of emptied siblings are waited for together,
//     a few dozen at a time, each still before its own directory's removal;
//     a removal that stops first removes the directories it has emptied).
//     Every listed name is taken off a budget, and a batch is
//     never larger than what is left of it, so that however wide the tree,
//     the frames down to the deepest level hold less than the budget and
//     every attempt removes something: the call that runs out removes what
//     it listed and then fails (TreeFault::OverBudget); the next one goes
//     on with what is left. A non-empty directory found below the depth
//     limit is lifted, by a rename that never replaces and is proved by
//     identity, to a fresh reserved name directly under the root, and
//     removed from there: the rename stays on one file system (no mount was
//     crossed to reach it), so a tree of any depth goes within the same
//     bounds.
//
// A failure stops the removal where it stands and names its step and the
// entry's path (TreeFailure); the wording is the caller's, as the rest of
// the layer leaves it. What was removed stays removed, and a lifted
// directory stays under the root, where the next removal finds it. Paths
// serve only in failures.
//
// Not every removal of a tree is this one. Removals that must prove an entry
// theirs by its content or by what they recorded creating it walk their own
// way and share only the last step, remove_emptied_dir: the tomb of a sync
// (working_copy/tomb), proved entry by entry against the Tree it displaced;
// the prepare directories of a materialisation (checkpoint/materialize/
// staging_cleanup), proved by their creator's log or the Tree's shape and
// left in place wherever that fails.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

// The steps of a removal, as a failed one reports itself.
enum class TreeStep : std::uint8_t {
  Inspect,       // the first look at an entry
  RemoveEmpty,   // proved: the first removal of a directory, which fails
                 // with ENOTEMPTY unless it is empty (not a failure)
  Open,          // opening a directory (ELOOP: deeper than the limit)
  InspectOpen,   // the status of a directory just opened
  Verify,        // the name of a directory just opened and its handle
  Reinspect,     // a non-directory looked at again right before it goes
  Remove,        // unlinking a non-directory
  List,          // listing a directory
  Sync,          // syncing an emptied directory
  Reverify,      // the name of an emptied directory and its handle
  RemoveDir,     // removing an emptied directory
  Random,        // drawing the name a deep directory is lifted to
  Lift,          // the rename of a deep directory under the root
  VerifyLifted,  // the lifted name and the lifted directory's handle
};

enum class TreeFault : std::uint8_t {
  Failed,      // the step failed with `error`
  Changed,     // the entry is not what the step expected
  OverBudget,  // the budget is spent and names remain
};

struct TreeFailure {
  TreeFault fault = TreeFault::Failed;
  TreeStep step = TreeStep::Inspect;
  std::string path;  // the entry's (a lifted one's under its new name)
  error::OsError error{};
};
template <class T>
using TreeResult = std::expected<T, TreeFailure>;

// The named entry of remove_tree is level 0; directories down to level 63
// are entered. A directory any deeper fails the removal with ELOOP, what was
// removed staying removed.
inline constexpr std::size_t kRemoveTreeDepthLimit = 64;

// How a removal proves itself and where it stops.
struct TreeRemoval {
  // Prove each entry right before it goes, enter no mount point and sync
  // every emptied directory (see the header).
  bool prove = false;
  // The deepest level a directory is entered at; the root is level 0.
  std::uint64_t depth_limit = kRemoveTreeDepthLimit - 1;
  // Proved only: a deeper directory is lifted under the root, to this
  // prefix and 32 random hexadecimal digits; empty: it fails with ELOOP.
  std::string_view lift_prefix{};
  // Directly under the root, the name of a directory that is not a level of
  // its own (a container's `root`, whose tree keeps its full depth); empty
  // for none.
  std::string_view unlevelled{};
  // Proved only: sync every emptied directory before its removal. Off where
  // one sync of the directory the removed tree hangs from commits every
  // removal made before it (a local journalling file system: see
  // DirFd::sync_filesystem_is_reliable), a sync the caller makes once the
  // removal is done; the root is synced either way.
  bool sync_emptied = true;
  // The most names one listing takes.
  std::size_t list_batch = 1024;
  // Where every listed name is charged; none: no budget.
  std::uint64_t* budget = nullptr;
};

// An entry inspected for removal: its no-follow status as first read, and
// for a directory the handle opened on it and proved to be it.
struct TreeTarget {
  std::optional<DirFd> dir;
  struct stat status;
};

// Inspects `name` in `parent` (shown as `path`); a directory is opened
// (proved: without crossing a mount) and proved to be the one inspected.
// Steps Inspect, then Open, InspectOpen (Changed: the handle is another
// entry than the name was) and Verify (Changed: the name and the handle are
// not one directory).
TreeResult<TreeTarget> open_tree_target(const DirFd& parent, std::string_view name, std::string_view path,
                                        bool prove);

// Removes everything below `dir` (shown as `path`), which stays, empty and,
// when proved, synced. The steps of the header.
TreeResult<void> empty_tree(const DirFd& dir, std::string_view path, const TreeRemoval& how);

// What remove_emptied_dir does before the removal itself.
struct EmptiedDir {
  bool sync = false;         // sync the directory first (Sync)
  bool check_empty = false;  // list it (List): anything left in it is Changed
};

// Removes the directory `name` of `parent`, held as `dir` and emptied by the
// caller, while the name still denotes it: Reverify (Changed: the name and
// the handle are not one directory), then RemoveDir. `parent` is not
// synced.
TreeResult<void> remove_emptied_dir(const DirFd& parent, std::string_view name, const DirFd& dir,
                                    std::string_view path, EmptiedDir first);

// Removes `name` of `parent` and, for a directory, everything beneath it,
// as found (an unproved TreeRemoval). The first failure stops the removal
// and is returned unchanged; each removal is an Unlink step of the fault
// seam.
IoResult<void> remove_tree(const DirFd& parent, std::string_view name);

}  // namespace quorl::unix_fs
