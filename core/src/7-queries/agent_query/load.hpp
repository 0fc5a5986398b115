// The full load of an agent query's data set: the whole retained history
// (at most kQueryHistoryEvents Events) read under the shared history lock,
// optionally narrowed to the causal cut a continuation cursor froze, and
// built into one AgentQueryData (data.hpp).
//
// A cut is taken only as exactly what it claims to be: every cut Event and
// ancestor retained, its closure's fingerprint equal to the cursor's text
// byte for byte, and the cut equal to that closure's minimal frontier,
// ascending. So a later page sees the same Events as the first, whatever
// was recorded since, or is refused; an unsorted, repeated or
// ancestor-holding cut is refused even though its closure matches. The cut
// is checked and replayed from the Events already loaded; no object is read
// again. With a cut the clock is not read: Lease status stays frozen at the
// cursor's instant.
//
// Nothing is written; every failure releases the lock and returns nothing
// else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::string_view kQueryHistoryEventsBound = "query_history_events";

// The bounds of the full load. Every one is 100,000; a value equal to its
// bound passes.
struct FullLoadBounds {
  // Events in the namespace: over it is QueryLimitExceeded
  // ("query_history_events", the count found, the bound), before any Event
  // is read.
  std::uint64_t history_events = 100'000;
  // Events a cut's closure walk may visit: QueryBudgetExceeded.
  std::uint64_t cut_closure_events = 100'000;
  // Events of the snapshot the data set is built from: QueryBudgetExceeded.
  std::uint64_t snapshot_events = 100'000;
};

// The data set of the current history (evaluated now), or of `frozen`'s
// cut (evaluated at its instant). In order: RepositoryUpgradeRequired below
// format 2, before any lock; the lock's failure; the namespace bound; the
// load's failures unchanged; the clock's (without a cut) or the cut's
// (replay_agent_query_cut); the snapshot bound; the build's (with `events`
// as build_agent_query_data takes it). `retained_event_count` counts every
// Event loaded, also those a cut leaves out.
Result<AgentQueryData> load_agent_query_data(const repository::Repository& repo,
                                             const std::optional<AgentQuerySnapshot>& frozen,
                                             const std::vector<id::ObjectId>& requested_checkpoint_ids,
                                             const FullLoadBounds& bounds = {}, EventViews events = EventViews::Built);

// The data set of the current history together with the whole replayed
// history, for a caller that holds the lock (`lock` is its proof) and has
// checked the format. The snapshot bound comes before the clock is read.
Result<std::pair<AgentQueryData, ledger::LedgerSnapshot>> load_agent_query_data_current_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const FullLoadBounds& bounds = {},
    EventViews events = EventViews::Built);

// The snapshot of `cut` replayed from the loaded `history`, checked against
// the cursor's `fingerprint`. QueryCursorInvalid "causal-cut Event {} is not
// retained" (the walk takes the cut from its end, so of several missing IDs
// the last is named), QueryBudgetExceeded (`maximum`, `maximum`) when the
// closure would pass `maximum` Events, the replay's failures, then
// QueryCursorInvalid "causal-cut fingerprint does not match the retained
// Event closure" and "causal cut must be a sorted minimal Event frontier".
Result<ledger::LedgerSnapshot> replay_agent_query_cut(const repository::Repository& repo,
                                                      const ledger::LedgerSnapshot& history,
                                                      const std::vector<id::ObjectId>& cut,
                                                      std::string_view fingerprint, std::uint64_t maximum);

}  // namespace quorl::agent_query
