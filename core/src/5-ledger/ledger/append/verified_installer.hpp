// The installer of every production write of history: the index of the new
// snapshot built, verified against it and installed (ledger/index), so that
// an Event is stored only after the index that describes it is in place.
#pragma once

#include "base/result.hpp"
#include "ledger/append/append.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

class VerifiedIndexInstaller final : public IndexInstaller {
 public:
  Result<void> install(const repository::Repository& repo, const HistoryLock& lock,
                       const LedgerSnapshot& snapshot) override;
  Result<void> install_after(const repository::Repository& repo, const HistoryLock& lock,
                             const LedgerSnapshot& snapshot, const index_writer::IndexPredecessor& before) override;
};

// The one instance: the installer of every mutation whose caller passes
// none (ledger/mutations/frame.hpp).
IndexInstaller& verified_index_installer();

}  // namespace quorl::ledger
