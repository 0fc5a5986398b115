// Legacy removal residue: what older versions left in `tmp` when they moved
// a Workspace container out of `workspaces` to remove it. Two names carry
// only the Workspace ID:
//
//   .remove-pending-<32 hex>    a removal that never committed; it is rolled
//                               back, moved whole to its container name,
//                               before anything uses the Workspace and
//                               before a new Workspace is created
//   .remove-deleting-<32 hex>   a committed removal; never rolled back and
//                               never finished here (only a forced removal
//                               or an abandonment takes it)
//
// The current removal never makes either name. Their presence is the whole
// record: nothing else is stored.
//
// Invariant: one Workspace ID has at most one of its container, its pending
// entry and its deleting entry. Two at once are never resolved here: every
// look at that Workspace fails with "multiple lifecycle entries exist for
// one Workspace ID" until a person or a removal clears one.
//
// A rollback opens the pending entry as a no-follow directory before the
// rename and proves afterwards that the container name is that directory,
// so a directory swapped in between is refused, never adopted. The rename
// never replaces; `workspaces` and then `tmp` are synced before success. A
// rollback cut off before its rename leaves the pending entry, after it the
// container: either way the next call goes on from a legal state.
//
// Callers hold the repository control lock, exclusively for the two calls
// that write. Display paths serve only in messages.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

// Whether `workspace` has a legacy pending entry in `tmp`. Reads only. The
// probe's Io "inspect Workspace lifecycle entry"; InvalidWorkspace "multiple
// lifecycle entries exist for one Workspace ID" when more than one of the
// container, the pending and the deleting entry exists.
Result<bool> workspace_removal_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                       const unix_fs::DirFd& tmp, const WorkspaceId& workspace);

// Moves the legacy pending entry of `workspace` back to its container name.
// False when there is none. After the failures of workspace_removal_pending:
// InvalidWorkspace "pending removal entry is not a no-follow directory:
// {cause}"; Io "restore pending Workspace removal" (the pending path), "verify
// restored Workspace" (the container path); SourceChanged at the container
// path when it is not the directory that was opened; Io "sync restored
// Workspace" (`workspaces`), "sync temporary directory after Workspace
// restoration" (`tmp`).
Result<bool> restore_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                             const unix_fs::DirFd& tmp, const WorkspaceId& workspace);

// Rolls back every legacy pending entry in `tmp` whose suffix is exactly 32
// lowercase hex digits, in ascending Workspace ID order; every other name is
// ignored. Io "enumerate temporary Workspace state in" (`tmp`) when
// descriptors or memory ran out, else InvalidWorkspace without an ID
// "cannot enumerate temporary Workspace state: {cause}"; the first rollback's failure ends the walk, and
// the rollbacks before it stay done.
Result<void> restore_all_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                 const unix_fs::DirFd& tmp);

}  // namespace quorl::workspace
