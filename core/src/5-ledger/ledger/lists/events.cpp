/*
 * Answers Event log queries by walking a snapshot's Events inside a read_from callback, testing
 * each against an EventLogFilter and building views for those that pass. The two whole logs loop
 * over snapshot.order themselves. The two pages go through collect_matches, which settles on IDs
 * and identities first, so views are built afterwards for the page alone. Of the four, only the
 * page of full views tries a proven index before it turns to a snapshot.
 */
#include "ledger/lists/events.hpp"

#include <utility>

#include "ledger/index/proven_pages.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

// The matching Event IDs of `order` offered to a page collector, each with
// its identity, until the collector stops.
Result<pagination::ListPage<std::pair<id::ObjectId, EventFilterIdentity>>> collect_matches(
    const LedgerSnapshot& snapshot, const EventLogFilter& filter, const pagination::ListPageRequest& request,
    bool newest_first) {
  using Match = std::pair<id::ObjectId, EventFilterIdentity>;
  // A request the collector rejects ends the call here, before any Event is examined.
  auto collector = QUORL_TRY(pagination::ListPageCollector<Match>::create(request));
  for (const id::ObjectId& event_id : event_ids_for_list_order(snapshot, newest_first)) {
    // The identity is read before the filter runs, so an Event whose identity cannot be read fails
    // the page even if it would not have matched.
    EventFilterIdentity identity = QUORL_TRY(event_filter_identity(snapshot, event_id));
    if (!filter.matches(identity)) continue;
    // The collector sees matches only, so offsets count matches, not Events. Without a count,
    // offset 1 and limit 2 skip the first match, keep the second and third, and stop the walk at
    // the fourth. The identity is moved away here, so the filter has to test it earlier.
    if (!QUORL_TRY(collector.observe(Match{event_id, std::move(identity)}))) break;
  }
  return std::move(collector).finish();
}

}  // namespace

// The criteria are joined by "and", and an absent one passes. Change and Run are compared as
// optionals: a filter naming a Run rejects an Event without one, because a present value never
// equals an empty optional.
bool EventLogFilter::matches(const EventFilterIdentity& identity) const {
  return (!actor || *actor == identity.actor_id) && (!change || change == identity.change_id) &&
         (!run || run == identity.run_id) && (!event_type || *event_type == identity.event_type);
}

Result<std::vector<EventView>> log_events(const repository::Repository& repo, const EventLogFilter& filter) {
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<std::vector<EventView>> {
    const LedgerSnapshot& snapshot = source.snapshot;
    // Every Event's view heading is built, so an Event whose view cannot be
    // built fails the log whether or not it matches; only matching Events
    // get their whole view (parents and payload copied). The answer is the
    // one of building every view first and filtering after.
    std::vector<EventView> views;
    // Walking snapshot.order gives the result its causal order, so nothing is sorted afterwards.
    for (const id::ObjectId& event_id : snapshot.order) {
      if (!filter.matches(QUORL_TRY(event_view_heading(snapshot, event_id)))) continue;
      views.push_back(QUORL_TRY(event_view(snapshot, event_id)));
    }
    return views;
  });
}

Result<std::vector<EventSummaryView>> log_event_summaries(const repository::Repository& repo,
                                                          const EventLogFilter& filter, const EventExpansions& expand) {
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<std::vector<EventSummaryView>> {
                     const LedgerSnapshot& snapshot = source.snapshot;
                     std::vector<EventSummaryView> summaries;
                     for (const id::ObjectId& event_id : snapshot.order) {
                       // The identity is kept in a variable because it serves twice, for the
                       // filter and then for the summary.
                       const EventFilterIdentity identity = QUORL_TRY(event_filter_identity(snapshot, event_id));
                       if (!filter.matches(identity)) continue;
                       summaries.push_back(
                           QUORL_TRY(event_summary(snapshot, event_id, identity, expand.parents, expand.payload)));
                     }
                     return summaries;
                   });
}

Result<pagination::ListPage<EventView>> log_events_page_ordered(const repository::Repository& repo,
                                                                const EventLogFilter& filter,
                                                                const pagination::ListPageRequest& request,
                                                                bool newest_first) {
  // Checked ahead of both sources, so a bad limit gives the same error whether or not an index
  // would open.
  QUORL_CHECK(pagination::check_limit(request));
  // The index lives until the end of this if block, so it stays open while the page is read and is
  // released before any snapshot is loaded.
  if (const std::optional<ProvenIndex> index = open_proven_index(repo)) {
    const EventPageFilters filters{filter.actor, filter.change, filter.run, filter.event_type};
    // A page that tests false is dropped without reporting why, and the snapshot read below gives
    // the answer or the error.
    if (auto page = proven_event_page(*index, filters, request, newest_first)) return std::move(*page);
  }
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<pagination::ListPage<EventView>> {
                     auto page = QUORL_TRY(collect_matches(source.snapshot, filter, request, newest_first));
                     // Views are built after the page is cut: 20 results out of 5,000 matches cost
                     // 20 views. One view that fails fails the page.
                     return std::move(page).try_map([&](std::pair<id::ObjectId, EventFilterIdentity> match) {
                       return event_view(source.snapshot, match.first);
                     });
                   });
}

Result<pagination::ListPage<EventSummaryView>> log_event_summaries_page_ordered(
    const repository::Repository& repo, const EventLogFilter& filter, const pagination::ListPageRequest& request,
    const EventExpansions& expand, bool newest_first) {
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<pagination::ListPage<EventSummaryView>> {
                     auto page = QUORL_TRY(collect_matches(source.snapshot, filter, request, newest_first));
                     return std::move(page).try_map([&](std::pair<id::ObjectId, EventFilterIdentity> match) {
                       // The identity that matched travels with the ID, so the summary does not
                       // have to read it again.
                       return event_summary(source.snapshot, match.first, match.second, expand.parents, expand.payload);
                     });
                   });
}

}  // namespace quorl::ledger
