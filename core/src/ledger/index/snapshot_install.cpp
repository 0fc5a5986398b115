/*
 * Binds one snapshot to both halves of an installation: the first callback projects its rows
 * through the statements it is handed, the second verifies the resulting connection against that
 * same snapshot, so both must agree.
 */
#include "ledger/index/snapshot_install.hpp"

#include "ledger/index/install.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/verify.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace index_writer {

Result<void> install_index(const repository::Repository& repo, const HistoryLock& lock,
                           const LedgerSnapshot& snapshot) {
  return install_index_image(
      repo.control_path, lock.directory(),
      [&](IndexInsertStatements& statements) { return project_snapshot(repo, snapshot, statements); },
      [&](const sql::Connection& connection) { return verify_index_connection(repo, connection, snapshot); });
}

}  // namespace index_writer

}  // namespace quorl::ledger
