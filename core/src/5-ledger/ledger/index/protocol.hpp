// How readers obtain a verified index, and the explicit rebuild.
//
// No reader trusts `index.db` blindly and none leaves a stale one behind:
//
//   query_index          for queries that answer from the replayed snapshot:
//                        shared lock, load and replay, open and verify the
//                        whole index against the snapshot. On any failure:
//                        drop the shared lock, take the exclusive one, load
//                        again, verify again (another process may have
//                        repaired meanwhile), and only then install from
//                        the new snapshot and verify once more.
//   query_verified_index for queries that answer from index rows: the fast
//                        path replays nothing (shared lock, the Event IDs
//                        enumerated, quick check, foreign keys, the meta rows
//                        against those IDs, the Event catalogue); on any
//                        failure the repair path of query_index, then the
//                        catalogue over the repaired index.
//   rebuild_index        exclusive lock, load, install unconditionally,
//                        verify (verify_installed_index: the rows again
//                        only when the file is not proven to be the image
//                        the install verified); the sixteen counts.
//
// An index that could not be read because the process or the system ran
// out of descriptors or memory is not taken for a damaged one: that I/O
// failure is answered, and nothing is repaired.
//
// The history lock is never upgraded in place, so a repair re-reads history
// after it has the exclusive lock. Only the last attempt's failure reaches
// the caller; an install failure goes through normalize_index_failure. Each
// requires repository format 2 (REPOSITORY_UPGRADE_REQUIRED otherwise).
// A result holds the lock with the connection: the lock is declared first,
// so it is released last.
#pragma once

#include <span>
#include <utility>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/index/event_catalog.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

inline constexpr std::uint32_t kIndexMinimumFormat = formats::kHistory;

struct IndexQuery {
  HistoryLock lock;  // shared when the index was current, exclusive after a repair
  LedgerSnapshot snapshot;
  sql::Connection connection;
};

struct VerifiedIndexQuery {
  HistoryLock lock;  // shared on the fast path, exclusive after a repair
  VerifiedEventCatalog catalog;
  sql::Connection connection;
};

Result<IndexQuery> query_index(const repository::Repository& repo);
Result<VerifiedIndexQuery> query_verified_index(const repository::Repository& repo);

// The fast path of query_verified_index under a lock on `control_dir`:
// the index opened and its catalogue proved against `event_ids` (ascending)
// without any replay; "index metadata does not match the retained Event
// namespace" when the meta rows describe other Events.
Result<std::pair<VerifiedEventCatalog, sql::Connection>> open_verified_event_catalog_index(
    const repository::Repository& repo, const unix_fs::DirFd& control_dir, std::span<const id::ObjectId> event_ids);

Result<IndexRebuildOutcome> rebuild_index(const repository::Repository& repo);

}  // namespace quorl::ledger
