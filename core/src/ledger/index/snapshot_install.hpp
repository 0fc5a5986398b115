// Installing the query index of a replayed snapshot: every row of the
// snapshot projected into the build database (projection.hpp), the build
// verified against the same snapshot before anything is exported
// (verify.hpp), then exported and published as `index.db` (install.hpp).
//
// The caller holds the exclusive history lock on the control directory for
// the whole call. A failure before the rename leaves `index.db` as it was;
// callers pass every failure through normalize_index_failure.
#pragma once

#include "base/result.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

namespace index_writer {

Result<void> install_index(const repository::Repository& repo, const HistoryLock& lock,
                           const LedgerSnapshot& snapshot);

}  // namespace index_writer

}  // namespace quorl::ledger
