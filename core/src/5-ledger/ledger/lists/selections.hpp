// The Selection queries of `selection show` and `selection list`.
//
// A Selection is named by the ID of its acceptance Event: a change_selected
// Event or a legacy change_accepted one, wrapped or not. Both kinds are
// listed together.
//
// Orders. Oldest-first is the canonical causal order of history restricted to
// acceptance Events, not a time order. Newest-first is every Event by
// (Timestamp, Event ID) descending restricted to acceptance Events, so two
// Selections whose Timestamps run against causality swap places between the
// two orders. The complete lists return the causal order; the command line
// reorders them for newest-first. The pages take the order and apply it
// before paging.
//
// The filter compares three identifiers of each acceptance Event (its
// deciding Actor, Change and selected Candidate Run, from the Selection
// record or the legacy payload), so the summary list and the pages build
// views only for the Selections they return.
//
// Gates, in this order: the repository format must admit Change decisions
// (formats::kChangeDecisions), RepositoryUpgradeRequired otherwise, before
// anything is locked or read; then the page limit of a page query; then, for
// `show_selection`, the kind of the given identifier. Sources: the show and
// the complete list read the index-checked snapshot (a missing or stale
// `index.db` is rebuilt); the summary list and the pages read the strict list
// snapshot and never touch the index. No query returns a partial list.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/selection.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// What the filter compares of one acceptance Event.
struct SelectionFilterIdentity {
  history::ActorId decision_actor_id;
  history::ChangeId change_id;
  history::RunId candidate_run_id;

  // Change, then Candidate Run, then Actor.
  bool matches(const SelectionFilter& filter) const;

  friend bool operator==(const SelectionFilterIdentity&, const SelectionFilterIdentity&) = default;
};

// The complete list, in canonical causal order.
struct SelectionListView {
  std::vector<SelectionDecisionView> selections;

  friend bool operator==(const SelectionListView&, const SelectionListView&) = default;
};

// InvalidArgument "Selection identity must be an acceptance Event ID" for an
// identifier of another kind; SelectionDecisionNotFound when the Event is
// absent or is no acceptance.
Result<SelectionDecisionView> show_selection(const repository::Repository& repo, const id::ObjectId& event_id);

Result<SelectionListView> list_selections(const repository::Repository& repo, const SelectionFilter& filter);

Result<std::vector<SelectionSummaryView>> list_selection_summaries(const repository::Repository& repo,
                                                                   const SelectionFilter& filter,
                                                                   const SelectionExpansions& expand);

// One page of the causal order (newest-first: of the time order).
// InvalidHistory "acceptance Event disappeared from Selection projection"
// when a page Event yields no view.
Result<pagination::ListPage<SelectionDecisionView>> list_selections_page_ordered(
    const repository::Repository& repo, const SelectionFilter& filter, const pagination::ListPageRequest& request,
    bool newest_first);

Result<pagination::ListPage<SelectionSummaryView>> list_selection_summaries_page_ordered(
    const repository::Repository& repo, const SelectionFilter& filter, const pagination::ListPageRequest& request,
    const SelectionExpansions& expand, bool newest_first);

// None for an Event that is no acceptance. InvalidHistory "Selection Event
// disappeared while filtering its query view" for an Event the snapshot does
// not hold; "Selection disappeared from projection" for a change_selected
// Event without its Selection record.
Result<std::optional<SelectionFilterIdentity>> selection_filter_identity(const LedgerSnapshot& snapshot,
                                                                         const id::ObjectId& event_id);

}  // namespace quorl::ledger
