/*
 * Loads the retained Events under a bound and builds the query data set from them, as of now or as
 * of a frozen cut. One entry point takes the history lock itself and accepts a cut; the other
 * relies on its caller's lock and also returns the history. A cut is either matched against the
 * history just loaded or walked, replayed and checked, and the snapshot's size is checked before
 * each build.
 */
#include "agent_query/load.hpp"

#include <set>
#include <string>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/load.hpp"
#include "repository/repository.hpp"

namespace quorl::agent_query {

using error::Error;

namespace {

Result<ledger::LedgerSnapshot> load_bounded_history(const repository::Repository& repo, const FullLoadBounds& bounds) {
  return ledger::load_history_locked(repo,
                                     ledger::EventLimit{bounds.history_events, std::string(kQueryHistoryEventsBound)});
}

Result<void> check_snapshot_bound(const ledger::LedgerSnapshot& snapshot, const FullLoadBounds& bounds) {
  if (snapshot.events.size() > bounds.snapshot_events)
    return fail(Error::query_budget_exceeded(snapshot.events.size(), bounds.snapshot_events));
  return {};
}

}  // namespace

Result<ledger::LedgerSnapshot> replay_agent_query_cut(const repository::Repository& repo,
                                                      const ledger::LedgerSnapshot& history,
                                                      const std::vector<id::ObjectId>& cut,
                                                      std::string_view fingerprint, std::uint64_t maximum) {
  // An explicit stack replaces recursion, so a long chain of parents cannot exhaust the call
  // stack.
  std::vector<id::ObjectId> stack(cut.begin(), cut.end());
  std::set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId event_id = stack.back();
    stack.pop_back();
    auto found = history.events.find(event_id);
    if (found == history.events.end())
      return fail(Error::query_cursor_invalid(format("causal-cut Event {} is not retained", event_id)));
    // Comes before the budget test, so an Event reached through several children counts once and a
    // repeat cannot trip the limit.
    if (visited.contains(event_id)) continue;
    // With a maximum of 3, three distinct Events pass and a fourth fails. The walk stops there, so
    // the closure's real size is unknown and the maximum is reported in its place.
    if (visited.size() >= maximum) return fail(Error::query_budget_exceeded(maximum, maximum));
    visited.insert(event_id);
    stack.insert(stack.end(), found->second.parents().begin(), found->second.parents().end());
  }
  ledger::EventMap closure;
  // Every visited ID was found in `history`, so `at` cannot throw. The set yields IDs in ascending
  // order, which makes the end the fitting hint for a map in the same order.
  for (const id::ObjectId& event_id : visited) closure.emplace_hint(closure.end(), event_id, history.events.at(event_id));
  ledger::LedgerSnapshot replayed = QUORL_TRY(ledger::replay_reading_ahead(repo, std::move(closure)));
  if (replayed.event_set_fingerprint() != fingerprint)
    return fail(Error::query_cursor_invalid("causal-cut fingerprint does not match the retained Event closure"));
  // The fingerprint cannot tell apart cuts with the same closure. If B has parent A, the cuts {B}
  // and {A, B} both close to {A, B}, but only {B} equals the frontier.
  if (replayed.frontier != cut)
    return fail(Error::query_cursor_invalid("causal cut must be a sorted minimal Event frontier"));
  return replayed;
}

Result<AgentQueryData> load_agent_query_data(const repository::Repository& repo,
                                             const std::optional<AgentQuerySnapshot>& frozen,
                                             const std::vector<id::ObjectId>& requested_checkpoint_ids,
                                             const FullLoadBounds& bounds, EventViews events) {
  if (repo.format < formats::kHistory)
    return fail(Error::repository_upgrade_required(repo.format, formats::kHistory));
  // The named local keeps the lock until the function returns, so it covers both the load and the
  // build.
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
  ledger::LedgerSnapshot history = QUORL_TRY(load_bounded_history(repo, bounds));
  const std::uint64_t retained_event_count = history.events.size();
  if (!frozen) {
    // Read before the bound check, so the clock's failure is returned if both would fail; the
    // locked variant below has the opposite order.
    const history::Timestamp now = QUORL_TRY(ledger::current_timestamp(repo.root));
    QUORL_TRY(check_snapshot_bound(history, bounds));
    return build_agent_query_data(repo, history, retained_event_count, now, requested_checkpoint_ids, events);
  }
  // A cursor taken while nothing was recorded since names the whole retained
  // history: its closure is every Event, within the walk's budget, and
  // replays to the snapshot just loaded, so that one is used after the same
  // fingerprint check. Any other cut takes the walk and the replay.
  if (frozen->causal_cut == history.frontier && history.events.size() <= bounds.cut_closure_events) {
    if (history.event_set_fingerprint() != frozen->event_set_fingerprint)
      return fail(Error::query_cursor_invalid("causal-cut fingerprint does not match the retained Event closure"));
    QUORL_TRY(check_snapshot_bound(history, bounds));
    return build_agent_query_data(repo, history, retained_event_count, frozen->evaluated_at, requested_checkpoint_ids,
                                  events);
  }
  const ledger::LedgerSnapshot cut = QUORL_TRY(replay_agent_query_cut(
      repo, history, frozen->causal_cut, frozen->event_set_fingerprint, bounds.cut_closure_events));
  // Measures the replayed cut, not the whole history, so a small cut of a larger history can pass.
  QUORL_TRY(check_snapshot_bound(cut, bounds));
  return build_agent_query_data(repo, cut, retained_event_count, frozen->evaluated_at, requested_checkpoint_ids, events);
}

Result<std::pair<AgentQueryData, ledger::LedgerSnapshot>> load_agent_query_data_current_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const FullLoadBounds& bounds,
    EventViews events) {
  (void)lock;
  ledger::LedgerSnapshot history = QUORL_TRY(load_bounded_history(repo, bounds));
  QUORL_TRY(check_snapshot_bound(history, bounds));
  const history::Timestamp now = QUORL_TRY(ledger::current_timestamp(repo.root));
  // No cut applies here, so the retained count is simply the snapshot's size, and no Checkpoints
  // are requested.
  AgentQueryData data = QUORL_TRY(build_agent_query_data(repo, history, history.events.size(), now, {}, events));
  // `history` may be moved only now, because the build above reads it.
  return std::pair<AgentQueryData, ledger::LedgerSnapshot>(std::move(data), std::move(history));
}

}  // namespace quorl::agent_query
