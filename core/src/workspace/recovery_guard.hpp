// The guard a Workspace command passes before it touches a Workspace: no
// restore of that Workspace may be unfinished in `tmp`.
//
// Which Workspace a restore belongs to is written only in its journal. This
// build writes no restore journals and cannot read one, so a journal found in
// `tmp` cannot be proven to belong to another Workspace: the guard refuses
// every Workspace while one exists rather than let a command read or change
// a tree that a half-done restore may still be rewriting. Malformed residue
// is refused as the residue scan refuses it.
//
// Reads only; the caller holds the repository control lock.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

// The failures of scan_restore_residue on `tmp`; then InvalidWorkspace for
// `workspace` "Workspace restore journal `{name}` cannot be read by this
// build" for the first journal, in token order.
Result<void> require_workspace_recovery_clear(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              const WorkspaceId& workspace);

}  // namespace quorl::workspace
