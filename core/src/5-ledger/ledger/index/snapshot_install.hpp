// Installing the query index of a replayed snapshot: every row of the
// snapshot projected into the build database (projection.hpp), the build
// verified against the same snapshot before anything is exported
// (verify.hpp), then exported, stamped (stamp.hpp) and published as
// `index.db` (install.hpp). A write whose installed index is stamped for the
// snapshot before it may take the delta build instead (delta.hpp); the
// file-system steps are the same either way.
//
// The caller holds the exclusive history lock on the control directory for
// the whole call. A failure before the rename leaves `index.db` as it was;
// callers pass every failure through normalize_index_failure.
#pragma once

#include "base/result.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

namespace index_writer {

// The full build, always. Its rows are written table by table in key order
// (project_snapshot_in_key_order, projection.hpp); when that build fails in
// any way, the build is made again in the written order (project_snapshot),
// whose answer is the one reported. With the switch set (a process started
// with QUORL_TEST_IGNORE_KEY_ORDER_BUILD=1), only the written order is
// taken: the two give the same rows, only the page layout differs.
void set_key_order_build_ignored(bool ignored);
bool key_order_build_ignored();

Result<void> install_index(const repository::Repository& repo, const HistoryLock& lock,
                           const LedgerSnapshot& snapshot);

// The installed index updated in place when its stamp describes exactly
// the Events of `before` and identifies the file (the full build if that
// fails); otherwise the delta build from it when it is stamped for them,
// the full build otherwise.
Result<void> install_index_after(const repository::Repository& repo, const HistoryLock& lock,
                                 const LedgerSnapshot& snapshot, const IndexPredecessor& before);

}  // namespace index_writer

}  // namespace quorl::ledger
