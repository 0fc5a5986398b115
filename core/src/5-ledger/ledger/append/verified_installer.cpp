/*
 * Forwards both installer entry points to the index writer, with or without the description of the
 * Events before, and passes its result back unchanged.
 */
#include "ledger/append/verified_installer.hpp"

#include "ledger/index/snapshot_install.hpp"

namespace quorl::ledger {

Result<void> VerifiedIndexInstaller::install(const repository::Repository& repo, const HistoryLock& lock,
                                             const LedgerSnapshot& snapshot) {
  return index_writer::install_index(repo, lock, snapshot);
}

Result<void> VerifiedIndexInstaller::install_after(const repository::Repository& repo, const HistoryLock& lock,
                                                   const LedgerSnapshot& snapshot,
                                                   const index_writer::IndexPredecessor& before) {
  return index_writer::install_index_after(repo, lock, snapshot, before);
}

// Built on the first call, which the language makes thread-safe, and alive until the program ends,
// so callers may keep the reference. It has no fields to share.
IndexInstaller& verified_index_installer() {
  static VerifiedIndexInstaller installer;
  return installer;
}

}  // namespace quorl::ledger
