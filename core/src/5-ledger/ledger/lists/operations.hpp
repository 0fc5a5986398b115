// The operation log and operation show: history read as Operations.
//
// Both read the strict list snapshot (shared history lock, every Event
// loaded and replayed) and never touch `index.db`. A format-1 repository has
// no history: its log is empty and no Operation exists in it; neither takes
// a lock there.
//
// The log walks the canonical causal order from just after its cursor and
// keeps the summaries that every given filter matches, stopping at limit + 1
// kept ones; the type and generation filters are judged from the stored
// Event before any view is built, the Actor filter from the Event's view.
// `next_cursor` names the last summary returned when a further one matched;
// the cursor carries no filter, so every call applies its own.
//
// Operation show presents one Event before and after itself. Both states are
// the replay of a causal closure, so they never depend on what history did
// later: `before` the closure of the Event's parents, `after` that closure
// and the Event. The two are one replay observed twice: the closure of the
// parents is replayed, observed, then extended by the Event alone (the
// Event's parents are then exactly the frontier, or the closure is replayed
// whole). Failures are reported in the order two separate replays would
// give: the before replay, the after replay, then the before and after
// views.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/event_type.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/operations.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

inline constexpr std::uint16_t kOperationLogMaxLimit = 1000;
inline constexpr std::uint16_t kOperationLogDefaultLimit = 100;

struct OperationLogQuery {
  std::uint16_t limit = kOperationLogDefaultLimit;
  std::optional<history::EventType> event_type = std::nullopt;
  std::optional<history::ActorId> actor = std::nullopt;
  std::optional<id::ObjectId> after = std::nullopt;
  std::optional<OperationGeneration> generation = std::nullopt;

  friend bool operator==(const OperationLogQuery&, const OperationLogQuery&) = default;
};

struct OperationListView {
  std::vector<OperationSummaryView> operations;
  std::optional<id::ObjectId> next_cursor;

  friend bool operator==(const OperationListView&, const OperationListView&) = default;
};

// InvalidArgument "Operation log limit must be between 1 and 1000" before
// anything is opened; OperationNotFound for an `after` that is no Event of
// the loaded history; the failures of the strict list snapshot and of the
// summaries unchanged.
Result<OperationListView> list_operations(const repository::Repository& repo, const OperationLogQuery& query);

struct OperationView {
  OperationSummaryView summary;
  EventPayloadView effect;
  OperationLogicalView before;
  OperationLogicalView after;

  friend bool operator==(const OperationView&, const OperationView&) = default;
};

// OperationNotFound, with nothing read, for an ID of another kind or a
// format-1 repository; then the strict list snapshot and operation_view.
Result<OperationView> show_operation(const repository::Repository& repo, const id::ObjectId& operation_id);

// The view of `event_id` over `snapshot`, the whole replayed history, whose
// lock the caller holds. OperationNotFound for an Event `snapshot` lacks;
// then the failures of the summary, the Event view, the cut replays and the
// logical views, in that order.
Result<OperationView> operation_view(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                     const id::ObjectId& event_id);

}  // namespace quorl::ledger
