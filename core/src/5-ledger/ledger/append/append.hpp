// Appending one Event: the step every write of history ends in.
//
// The order is what makes history trustworthy. Under the exclusive history
// lock, with a snapshot that is the replay of exactly the Events on disk:
//   1. the new Event is replayed onto the snapshot (only it, when its parents
//      are exactly the frontier; the whole history otherwise), so that an
//      Event breaking a rule of history is refused before anything is
//      written;
//   2. the query index of the new snapshot is built (from the index of the
//      snapshot before it, when that is provably installed) and installed:
//      changed in place in one SQLite transaction when the stamp of
//      `index.db` describes the snapshot before and identifies the file,
//      otherwise built whole or by delta in memory and published by rename
//      (ledger/index/delta.hpp, install.hpp);
//   3. the Event object is stored (framed, written to a temporary file,
//      flushed, published without replacing anything, its directory
//      flushed). The identity of the exact bytes about to be published is
//      compared with the prepared ID first, so an Event the replay did not
//      accept can never become authoritative.
// Storing the object is what makes the write happen; it comes last. A crash
// before it leaves no Event (at most an index that describes one, which the
// next reader finds stale and rebuilds); a crash after it leaves the Event,
// which a retry with the same key then finds.
//
// Why an index that claims an Event not stored is always found out, for
// each way the index is written:
//   - installed by rename: the new file carries the meta rows and a stamp
//     of N+1 Events while history holds N. Every reader compares the meta
//     rows (Event count and fingerprint) with the Events it enumerated or
//     replayed, and uses the stamp only when it describes exactly those, so
//     it repairs; a writer finds the stamp describing other Events than its
//     snapshot and builds whole.
//   - changed in place, crash after COMMIT: the file holds the rows and
//     meta rows of N+1 Events. Readers see the meta rows disagree, as
//     above. If the crash came before the new stamp was set, the old stamp
//     remains: its image digest no longer matches the bytes, so no reader
//     takes its shortcut; and even if the file's size and mtime happened to
//     be the ones it recorded (a commit in the same clock tick as the last),
//     the next writer's update in place keeps no row unread (the bytes fail
//     the proof against the old stamp), compares every stored row with its
//     own projection and rewrites the meta rows, so it still leaves exactly
//     the index of its snapshot.
//   - changed in place, crash before COMMIT: the rollback journal lies
//     beside `index.db` (its name synced before any page was overwritten),
//     so every reader refuses the file and repairs it by a full install,
//     which removes the journal, and no writer changes it in place. A power
//     cut after COMMIT may bring back a journal whose unlink was not yet
//     durable: the same repair follows, never a rollback onto another file.
// In no case does a reader answer from an index that describes Events it
// did not find, and an Event once stored is never lost by the index.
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
