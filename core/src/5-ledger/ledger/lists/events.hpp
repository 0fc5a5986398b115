// The Event log of `log`: every authoritative Event, narrowed by Actor,
// Change, Run and semantic Event type, as full views or bounded summaries,
// whole or in offset pages.
//
// Orders: oldest-first is the canonical causal order replay produced;
// newest-first (pages only; the command line reorders a whole log itself) is
// (Timestamp, Event ID) descending over all Events, which is not the reverse
// of the causal order when a child's Timestamp precedes its parent's.
//
// What the filter is matched against: the complete log matches each Event's
// view (event_view_heading); the summary log and both pages match its filter
// identity (event_filter_identity). The two differ only in where the Actor of
// a Rationale, Context Manifest or Selection Event comes from, and replay
// has required those two Actors to be equal, so every shape selects the same
// Events. A wrapped Event is matched and shown as the Event it carries.
//
// Sources: the complete log reads the index-checked snapshot (the index is
// verified and repaired, never read); the other three the strict list
// snapshot and never write the index, the page of full views reading a
// proven index (index/proven_index.hpp) instead when one opens, with the
// same answers. Pages check their limit before anything is opened.
//
// Failures are all or nothing: the complete log fails when any Event's view
// cannot be built, matched or not; the summary log when any Event's identity
// (or a matched Event's summary) cannot; a page when an Event it examines
// does (every Event with a count, otherwise those up to the first match past
// the page), or a page Event's view or summary.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/event_type.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/event_views.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// An absent field matches every Event; a present Change or Run matches only
// Events that have one equal to it. `event_type` is a semantic type, never
// OperationCommitted.
struct EventLogFilter {
  std::optional<history::ActorId> actor = std::nullopt;
  std::optional<history::ChangeId> change = std::nullopt;
  std::optional<history::RunId> run = std::nullopt;
  std::optional<history::EventType> event_type = std::nullopt;

  bool matches(const EventFilterIdentity& identity) const;

  friend bool operator==(const EventLogFilter&, const EventLogFilter&) = default;
};

// What an Event summary shows whole instead of bounded.
struct EventExpansions {
  bool parents = false;
  bool payload = false;
};

// Every matching Event, canonical causal order.
Result<std::vector<EventView>> log_events(const repository::Repository& repo, const EventLogFilter& filter);
Result<std::vector<EventSummaryView>> log_event_summaries(const repository::Repository& repo,
                                                          const EventLogFilter& filter, const EventExpansions& expand);

// One page of the matching Events in the order `newest_first` names.
// InvalidArgument "list page limit must be between 1 and 100" before
// anything else.
Result<pagination::ListPage<EventView>> log_events_page_ordered(const repository::Repository& repo,
                                                                const EventLogFilter& filter,
                                                                const pagination::ListPageRequest& request,
                                                                bool newest_first);
Result<pagination::ListPage<EventSummaryView>> log_event_summaries_page_ordered(
    const repository::Repository& repo, const EventLogFilter& filter, const pagination::ListPageRequest& request,
    const EventExpansions& expand, bool newest_first);

}  // namespace quorl::ledger
