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
  if (!newest_first) return snapshot.order;
  std::vector<std::pair<history::Timestamp, id::ObjectId>> keys;
  keys.reserve(snapshot.events.size());
  for (const auto& [event_id, event] : snapshot.events) keys.emplace_back(event.timestamp(), event_id);
  std::stable_sort(keys.begin(), keys.end());
  std::vector<id::ObjectId> ids;
  ids.reserve(keys.size());
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) ids.push_back(it->second);
  return ids;
}

}  // namespace quorl::ledger
