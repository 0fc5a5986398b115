/*
 * Lists the staging residue in `tmp`, then opens and purges one name at a time, returning at the
 * first failure, so names purged before it stay gone and the names after it are not touched.
 */
#include "workspace/restore/staging_cleanup.hpp"

#include <string>
#include <vector>

#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/ids.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {

Result<void> purge_restore_staging_residue(std::string_view control_path, const unix_fs::DirFd& tmp) {
  const std::vector<std::string> names = QUORL_TRY(list_restore_staging_residue(control_path, tmp));
  if (names.empty()) return ok();
  const std::string tmp_path = unix_fs::join_path(control_path, kTemporaryName);
  // Staging names no Workspace: its failures name none.
  const WorkspaceId nobody{};
  for (const std::string& name : names) {
    const std::string display = unix_fs::join_path(tmp_path, name);
    RemovalTarget target = QUORL_TRY(open_removal_target(tmp, name, display));
    // The purge takes over the opened target, so `target` must not be used after this line.
    QUORL_CHECK(purge_restore_target(tmp, name, std::move(target), display, nobody));
  }
  return ok();
}

}  // namespace quorl::workspace
