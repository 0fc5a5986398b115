// The Intent Reservation queries of `intent list` and `intent overlaps`.
//
// List order: ascending by (reservation Timestamp, Intent Reservation ID);
// there is no newest-first order. The filter (ledger::IntentFilter) takes a
// reservation's Actor and Change from its Run, compares identifiers and the
// status exactly and the operation and the tag byte for byte. Status is
// derived: released once a release is recorded, else ended once the Run has
// a terminal Event, else active.
//
// Every query first requires formats::kIntentReservations. The complete list
// and the overlaps read the index-checked snapshot (the index repaired when
// stale, then the replayed history answers); the page checks its limit
// before any lock and reads the strict list snapshot, building views for
// the page's reservations only. Nothing here writes history.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/intent_overlaps.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Every reservation matching `filter`, list order.
Result<std::vector<IntentReservationView>> list_intents(const repository::Repository& repo, IntentFilter filter);

// One page of the same list. InvalidArgument for a limit outside 1 to 100.
Result<pagination::ListPage<IntentReservationView>> list_intents_page(const repository::Repository& repo,
                                                                      IntentFilter filter,
                                                                      const pagination::ListPageRequest& request);

// Every overlapping pair of the active reservations that `filter` keeps
// (ledger/views/intent_overlaps.hpp); never truncated.
Result<std::vector<IntentOverlapView>> find_intent_overlaps(const repository::Repository& repo,
                                                            const IntentOverlapFilter& filter);

}  // namespace quorl::ledger
