/*
 * Any restore journal in the temporary directory blocks the Workspace the caller names, whichever
 * one the restore was for; residue that is malformed or lacks its journal already fails inside the
 * scan.
 */
#include "workspace/recovery_guard.hpp"

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {

Result<void> require_workspace_recovery_clear(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              const WorkspaceId& workspace) {
  const std::vector<RestoreResidueNames> restores =
      QUORL_TRY(scan_restore_residue(tmp, unix_fs::join_path(control_path, kTemporaryName)));
  // The scan returns no group without a journal, so dereferencing `journal` here is valid.
  if (!restores.empty())
    return fail(error::Error::invalid_workspace(
        workspace, format("Workspace restore journal `{}` cannot be read by this build",
                          encoding::utf8_lossy(*restores.front().journal))));
  return ok();
}

}  // namespace quorl::workspace
