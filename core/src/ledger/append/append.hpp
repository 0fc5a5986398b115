// Appending one Event: the step every write of history ends in.
//
// The order is what makes history trustworthy. Under the exclusive history
// lock, with a snapshot that is the replay of exactly the Events on disk:
//   1. the new Event is replayed onto the snapshot (only it, when its parents
//      are exactly the frontier; the whole history otherwise), so that an
//      Event breaking a rule of history is refused before anything is
//      written;
//   2. the query index of the new snapshot is built (from the index of the
//      snapshot before it, when that is provably installed) and installed;
//   3. the Event object is stored (framed, written to a temporary file,
//      flushed, published without replacing anything, its directory
//      flushed). The identity of the exact bytes about to be published is
//      compared with the prepared ID first, so an Event the replay did not
//      accept can never become authoritative.
// Storing the object is what makes the write happen; it comes last. A crash
// before it leaves no Event (at most an index that describes one, which the
// next reader finds stale and rebuilds); a crash after it leaves the Event,
// which a retry with the same key then finds.
#pragma once

#include <string>

#include "base/result.hpp"
#include "error/error.hpp"
#include "history/event.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Builds, verifies and installs the query index that describes a snapshot,
// under the exclusive history lock its caller holds.
class IndexInstaller {
 public:
  virtual ~IndexInstaller() = default;
  virtual Result<void> install(const repository::Repository& repo, const HistoryLock& lock,
                               const LedgerSnapshot& snapshot) = 0;
  // The same for a snapshot one write after the Events `before` describes;
  // an installer that can start from the index of `before` overrides it.
  virtual Result<void> install_after(const repository::Repository& repo, const HistoryLock& lock,
                                     const LedgerSnapshot& snapshot, const index_writer::IndexPredecessor& before) {
    (void)before;
    return install(repo, lock, snapshot);
  }
};

// Appends `event` to `snapshot` (taken over) under `lock`, installing the
// index through `installer`; returns the snapshot that includes it. Refuses
// with InvalidHistory, naming the Event: "format-11 writers must publish one
// OperationCommitted wrapper Event" (unwrapped where history::requires_wrapper
// says a write must be wrapped: every write from format 11 on), "new
// Event collides with an existing Event", any rule of the replay, "published
// Event ID differs from its prepared ID" (nothing published); an index
// failure as normalize_index_failure gives it (nothing published); a store
// failure as the store gives it. On failure the snapshot is gone.
Result<LedgerSnapshot> prepare_event(const repository::Repository& repo, const HistoryLock& lock,
                                     LedgerSnapshot snapshot, history::Event event, IndexInstaller& installer);

}  // namespace quorl::ledger
