#include "ledger/lists/source.hpp"

#include <algorithm>
#include <utility>

#include "error/error.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/load/load.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

Result<void> require_list_format(const repository::Repository& repo, std::uint32_t required) {
  if (repo.format < required) return fail(error::Error::repository_upgrade_required(repo.format, required));
  return ok();
}

Result<ListSnapshot> strict_list_snapshot(const repository::Repository& repo) {
  QUORL_CHECK(require_list_format(repo, formats::kHistory));
  HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, false));
  // On failure the lock is dropped with `lock` before the error returns.
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
  return ListSnapshot{std::move(lock), std::move(snapshot)};
}

Result<ListSnapshot> bounded_list_snapshot(const repository::Repository& repo, const EventLimit& limit) {
  HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, false));
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo, limit));
  return ListSnapshot{std::move(lock), std::move(snapshot)};
}

Result<ListSnapshot> open_list_source(const repository::Repository& repo, ListSource source) {
  switch (source) {
    case ListSource::StrictSnapshot:
      return strict_list_snapshot(repo);
    // Both index-backed sources verify the installed index against the
    // replayed history and repair a missing or stale one; their records come
    // from the snapshot, so the connection is closed at once. The verified
    // source will read its pages from the index rows, without a replay, once
    // those reads exist; its answers are these.
    case ListSource::IndexChecked:
    case ListSource::VerifiedIndex: {
      IndexQuery query = QUORL_TRY(query_index(repo));
      return ListSnapshot{std::move(query.lock), std::move(query.snapshot)};
    }
  }
  return strict_list_snapshot(repo);
}

std::vector<id::ObjectId> event_ids_for_list_order(const LedgerSnapshot& snapshot, bool newest_first) {
  if (!newest_first) return std::vector<id::ObjectId>(snapshot.order.begin(), snapshot.order.end());
  // Each Event's Timestamp is read by one visit of every Event, on the pool
  // and in the order its bytes lie, decoding none for good: a walk of the
  // map by ID would decode and keep every Event, each from a page of its
  // own, for a page of a hundred. The keys are distinct (the IDs are), so
  // the order they are gathered in does not change the sort.
  using Key = std::pair<history::Timestamp, id::ObjectId>;
  std::vector<std::vector<Key>> found(snapshot.events.items());
  snapshot.events.visit_each(
      [&](std::size_t item, const EventMap::value_type& entry) { found[item].emplace_back(entry.second.timestamp(), entry.first); });
  std::vector<Key> keys;
  keys.reserve(snapshot.events.size());
  for (std::vector<Key>& part : found) {
    keys.insert(keys.end(), part.begin(), part.end());
    std::vector<Key>().swap(part);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<id::ObjectId> ids;
  ids.reserve(keys.size());
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) ids.push_back(it->second);
  return ids;
}

}  // namespace quorl::ledger
