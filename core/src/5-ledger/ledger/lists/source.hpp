// Where a list or show query reads history from, and the orders every list
// shares.
//
// A query holds its source (and so the history lock) from opening it until
// the views it returns are built; the views own their data and outlive it.
// Three sources serve the queries, and each query names the one it uses:
//
//   StrictSnapshot  the history lock taken shared, every Event enumerated,
//                   loaded and replayed. Never writes `index.db`; the Change
//                   and Event pages read their rows from it instead while it
//                   is proven (index/proven_index.hpp), with the same
//                   answers.
//   IndexChecked    the same replayed history, and `index.db` checked
//                   against it and rebuilt when missing or stale; the
//                   query then answers from the snapshot, so the index
//                   rebuild is its one observable side effect.
//   VerifiedIndex   the rows of `index.db`, each checked against the
//                   immutable records it was built from, and the index
//                   rebuilt and read once more when a row is found corrupt.
//
// Every query runs its read through read_from, which opens the source and
// holds the one retry of VerifiedIndex. Both index-backed sources open
// through the index's check-and-repair (`query_index`) and keep its lock and
// replayed snapshot, closing the connection; so the index is verified and
// repaired as those sources promise. The reads of VerifiedIndex still answer
// from that snapshot: reading its pages from the verified Event catalogue
// and rows instead (order from the catalogue's defining Events, each row
// read for the page only and checked against its witnesses, INDEX_CORRUPT
// for a catalogued record without a row) changes their cost, not their
// answers, and nothing for their callers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/lock/history_lock.hpp"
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

// The strict list snapshot of a query whose history is bounded: the same,
// without its format gate, and QueryLimitExceeded (the budget, the maximum
// plus one, the maximum) for more Events than `limit` allows, found before
// any Event is read.
Result<ListSnapshot> bounded_list_snapshot(const repository::Repository& repo, const EventLimit& limit);

// The snapshot a query reads from `source` (see above).
Result<ListSnapshot> open_list_source(const repository::Repository& repo, ListSource source);

// Reverses a list in place when `newest_first`.
template <class T>
void apply_list_order(std::vector<T>& items, bool newest_first) {
  if (newest_first) std::reverse(items.begin(), items.end());
}

// The sort-key pair of a record list: ((Timestamp of the record's defining
// Event, ID), ID).
template <class Id>
using TimeKeyed = pagination::Keyed<std::pair<history::Timestamp, Id>, Id>;

// Sorts `keyed` stably ascending by (Timestamp, ID), then reverses the whole
// when `newest_first`, so equal Timestamps come in descending ID order.
template <class Id>
void order_time_keyed(std::vector<TimeKeyed<Id>>& keyed, bool newest_first) {
  sort_by_time_then_id(keyed, [](const TimeKeyed<Id>& k) { return std::tie(k.key.first, k.key.second); });
  apply_list_order(keyed, newest_first);
}

// The IDs of `keyed`, in its order.
template <class Id>
std::vector<Id> keyed_ids(std::vector<TimeKeyed<Id>> keyed) {
  std::vector<Id> ids;
  ids.reserve(keyed.size());
  for (TimeKeyed<Id>& k : keyed) ids.push_back(std::move(k.item));
  return ids;
}

// Runs `read` on `source` and returns its outcome; the source (and its lock)
// is held while `read` runs and released before this returns.
//
// VerifiedIndex is read at most twice: when the first read fails with
// INDEX_CORRUPT, its source is released, history is replayed with the index
// repaired (IndexChecked), and `read` runs once more; that outcome, success
// or failure, is final. A failure to open either source, and any other
// failure of the first read, is returned at once.
template <class Read>
auto read_from(const repository::Repository& repo, ListSource source, Read&& read)
    -> std::invoke_result_t<Read&, const ListSnapshot&> {
  if (source == ListSource::VerifiedIndex) {
    {
      const ListSnapshot opened = QUORL_TRY(open_list_source(repo, source));
      auto first = read(opened);
      if (first || first.error().variant() != error::Variant::IndexCorrupt) return first;
    }
    source = ListSource::IndexChecked;
  }
  const ListSnapshot opened = QUORL_TRY(open_list_source(repo, source));
  return read(opened);
}

// The view of one record read from `source`, or `not_found(id)` when the
// record is not there.
template <class Id, class View>
Result<View> show_from(const repository::Repository& repo, ListSource source, const Id& id,
                       std::optional<View> (*view)(const LedgerSnapshot&, const Id&),
                       error::Error (*not_found)(const Id&)) {
  return read_from(repo, source, [&](const ListSnapshot& opened) -> Result<View> {
    std::optional<View> shown = view(opened.snapshot, id);
    if (!shown) return fail(not_found(id));
    return std::move(*shown);
  });
}

// The Event IDs of `snapshot` in list order: oldest-first is the canonical
// causal order; newest-first is by (Timestamp, Event ID) descending, which is
// not the reverse of the causal order when a child's Timestamp precedes its
// parent's.
std::vector<id::ObjectId> event_ids_for_list_order(const LedgerSnapshot& snapshot, bool newest_first);

}  // namespace quorl::ledger
