// Removing a private directory tree the caller made itself, through open
// handles only.
//
// Every name is resolved against the handle of the directory that holds it,
// never through a path: no symbolic link is followed (a link is removed as a
// link), so nothing outside the tree goes, whatever is put in it meanwhile.
// A directory is entered only by opening it without following a link; an
// entry swapped for a link between the look and the open fails the open.
//
// Unlike a Workspace purge (workspace/purge), nothing is synced, proved by
// identity or resumed later: this is for scratch trees that no record
// names, whose removal is the last thing their owner does.
#pragma once

#include <cstddef>
#include <string_view>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

// The named entry is level 0; directories down to level 63 are entered. A
// directory any deeper fails the removal with ELOOP, what was removed
// staying removed.
inline constexpr std::size_t kRemoveTreeDepthLimit = 64;

// Removes `name` of `parent` and, for a directory, everything beneath it.
// The first failure stops the removal and is returned unchanged; each
// removal is an Unlink step of the fault seam.
IoResult<void> remove_tree(const DirFd& parent, std::string_view name);

}  // namespace quorl::unix_fs
