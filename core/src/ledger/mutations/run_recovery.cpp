#include "ledger/mutations/run_recovery.hpp"

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::ledger {

Result<void> require_run_workspace_recovery_clear_locked(const repository::Repository& repo,
                                                         const HistoryLock& /*held by the caller*/,
                                                         const history::RunId& /*run*/) {
  const unix_fs::DirFd tmp = QUORL_TRY(workspace::open_temporary(repo.control_path, repo.control_dir));
  const std::vector<workspace::LoadedRestoreOperation> restores =
      QUORL_TRY(workspace::scan_restore_operations_with_candidates(repo.control_path, tmp, nullptr));
  // Which Run a restore belongs to, and whether its Event is recorded, is
  // written in its journal. No restore of this build leaves one, so a
  // journal here is another build's, and the Run cannot be proven clear of it.
  if (!restores.empty())
    return fail(error::Error::invalid_workspace(
        std::nullopt, format("Workspace restore journal `{}` cannot be read by this build",
                             encoding::utf8_lossy(restores.front().names.journal))));
  return ok();
}

}  // namespace quorl::ledger
