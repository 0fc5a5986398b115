// The guard a Workspace command passes before it touches a Workspace: no
// restore of that Workspace may be unfinished in `tmp`.
//
// A restore belongs to the Workspace its journal names. The guard refuses
// while any journal names the given Workspace, whatever state that restore
// is in, naming the restore's recovery operation so that the user can
// recover it; restores of other Workspaces never refuse. Staging residue (a
// journal being written, sources without a journal) was never part of any
// Workspace and is ignored. Malformed residue is refused as the scan
// refuses it.
//
// Reads only; the caller holds the repository control lock.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace quorl::workspace {

// The failures of scan_restore_operations_with_candidates (without
// candidates); then OperationRecoveryRequired naming the recovery operation
// ID of the first restore, in token order, whose journal names `workspace`
// and whose names are not all those of `exempt`. Only a restore passes an
// exemption: the names its own request derives.
Result<void> require_workspace_recovery_clear(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              const WorkspaceId& workspace,
                                              const std::optional<RestoreNames>& exempt = std::nullopt);

}  // namespace quorl::workspace
