// Where a list or show query reads history from, and the orders every list
// shares.
//
// A query holds its source (and so the history lock) from opening it until
// the views it returns are built; the views own their data and outlive it.
// Three sources serve the queries, and each query names the one it uses:
//
//   StrictSnapshot  the history lock taken shared, every Event enumerated,
//                   loaded and replayed. Never reads or writes `index.db`.
//   IndexChecked    the same replayed history, and `index.db` checked
//                   against it and rebuilt when missing or stale; the
//                   query then answers from the snapshot, so the index
//                   rebuild is its one observable side effect.
//   VerifiedIndex   the rows of `index.db`, each checked against the
//                   immutable records it was built from, and the index
//                   rebuilt and read once more when a row is found corrupt.
//
// Until the index's query protocol (the check-and-repair of IndexChecked,
// the verified Event catalogue and row witnesses of VerifiedIndex) is in the
// core, IndexChecked and VerifiedIndex answer from the strict snapshot: the
// views, orders, pages and errors are already the ones those sources give,
// and the queries name their source so that changing it changes nothing
// else for their callers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "history/timestamp.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/ordering.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

enum class ListSource : std::uint8_t { StrictSnapshot, IndexChecked, VerifiedIndex };

// A replayed history and the shared history lock held while it is read;
// dropping the value releases the lock.
struct ListSnapshot {
  HistoryLock lock;
  LedgerSnapshot snapshot;
};

// RepositoryUpgradeRequired (the repository's format, `required`) when the
// repository is older than `required`; nothing is read or locked.
Result<void> require_list_format(const repository::Repository& repo, std::uint32_t required);

// The strict list snapshot: format gate (formats::kHistory), shared lock
// (blocking until granted), every Event enumerated without a limit, loaded
// and replayed. Lock, load and replay failures are returned unchanged, with
// the lock released.
Result<ListSnapshot> strict_list_snapshot(const repository::Repository& repo);

// The snapshot a query reads from `source` (see above).
Result<ListSnapshot> open_list_source(const repository::Repository& repo, ListSource source);

// The sort-key pair of a record list: ((Timestamp of the record's defining
// Event, ID), ID).
template <class Id>
using TimeKeyed = pagination::Keyed<std::pair<history::Timestamp, Id>, Id>;

// Sorts `keyed` stably ascending by (Timestamp, ID), then reverses the whole
// when `newest_first`, so equal Timestamps come in descending ID order.
template <class Id>
void order_time_keyed(std::vector<TimeKeyed<Id>>& keyed, bool newest_first) {
  sort_by_time_then_id(keyed, [](const TimeKeyed<Id>& k) { return std::tie(k.key.first, k.key.second); });
  if (newest_first) std::reverse(keyed.begin(), keyed.end());
}

// The IDs of `keyed`, in its order.
template <class Id>
std::vector<Id> keyed_ids(std::vector<TimeKeyed<Id>> keyed) {
  std::vector<Id> ids;
  ids.reserve(keyed.size());
  for (TimeKeyed<Id>& k : keyed) ids.push_back(std::move(k.item));
  return ids;
}

// Reverses `ids` in place when `newest_first`.
template <class Id>
void apply_list_order(std::vector<Id>& ids, bool newest_first) {
  if (newest_first) std::reverse(ids.begin(), ids.end());
}

// The Event IDs of `snapshot` in list order: oldest-first is the canonical
// causal order; newest-first is by (Timestamp, Event ID) descending, which is
// not the reverse of the causal order when a child's Timestamp precedes its
// parent's.
std::vector<id::ObjectId> event_ids_for_list_order(const LedgerSnapshot& snapshot, bool newest_first);

}  // namespace quorl::ledger
