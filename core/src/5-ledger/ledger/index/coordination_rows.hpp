// The `leases` and `intent_reservations` rows of the query index read back
// as their timeless views, strictly.
//
// Leases, ascending by (acquired seconds, nanoseconds, lease_id), convert in
// this order: the release Timestamp ("Lease has a partially null release
// Timestamp"); the scope ("invalid Lease scope: {}" around the refusal's
// display text, for an unknown kind or a path the scope rule refuses);
// lease_id, actor_id, change_id, run_id; the mode ("invalid argument:
// unknown Lease mode `{}`; expected advisory or exclusive"); the acquired
// and expiry Timestamps; the acquisition and latest Events.
//
// Intent Reservations, ascending by (reserved seconds, nanoseconds, ID),
// take everything the definition holds from the definition stored in the
// row, after binding it to the row: its ID ("Intent Reservation definition
// payload does not match its indexed ID") and its Run ("Intent Reservation
// definition Run does not match its indexed Run"). Targets are normalised
// afresh by the mapping the snapshot's view uses.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::ledger {

Result<std::vector<IndexedLeaseView>> read_indexed_lease_views(const sql::Connection& connection);
// None when the index has no row for `lease_id`.
Result<std::optional<IndexedLeaseView>> read_indexed_lease_view(const sql::Connection& connection,
                                                                const lease::LeaseId& lease_id);
Result<std::vector<IntentReservationView>> read_intent_reservation_views(const sql::Connection& connection);
// None when the index has no row for `reservation_id`.
Result<std::optional<IntentReservationView>> read_intent_reservation_view(
    const sql::Connection& connection, const intent::IntentReservationId& reservation_id);

}  // namespace quorl::ledger
