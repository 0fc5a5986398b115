// Strict pages read from a proven index (proven_index.hpp): the views and
// orders of the strict lists, built from rows.
//
// The Change list: Change order, (creation seconds, nanoseconds, change_id)
// and its exact reverse, narrowed by status. The log: oldest-first the
// causal order (topo_position), newest-first (seconds, nanoseconds,
// event_id) descending, narrowed by Actor, Change, Run and semantic type as
// each Event's row files it. An Event's view is decoded from its
// `event_bytes`: its type, Timestamp, parents and semantic payload are the
// Event's, its Actor, Change and Run the row's filing (for every Event the
// view's and the filter's filing agree; replay requires it).
//
// Each answers none when a row cannot be read or does not hold its kind:
// the caller then takes the written path, which answers as it would have.
#pragma once

#include <optional>

#include "id/typed_id.hpp"
#include "ledger/index/browse.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/event_views.hpp"
#include "pagination/pagination.hpp"

namespace quorl::ledger {

std::optional<pagination::ListPage<ChangeView>> proven_change_page(const ProvenIndex& index,
                                                                   std::optional<ChangeStatus> status,
                                                                   const pagination::ListPageRequest& request,
                                                                   bool newest_first);

// The view of `change_id`, or none inside when the index has no such Change.
std::optional<std::optional<ChangeView>> proven_change(const ProvenIndex& index, const history::ChangeId& change_id);

std::optional<pagination::ListPage<EventView>> proven_event_page(const ProvenIndex& index,
                                                                 const EventPageFilters& filters,
                                                                 const pagination::ListPageRequest& request,
                                                                 bool newest_first);

}  // namespace quorl::ledger
