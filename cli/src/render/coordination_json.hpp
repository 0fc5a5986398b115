// Documents of coordination records and named states: Leases, Intent
// Reservations and Tags. Every key is always written; an absent value is
// null. None of them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/lists/leases.hpp"
#include "ledger/mutations/leases.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::cli {

// {"acquired_at", "acquisition_event_id", "actor_id", "change_id",
//  "expires_at", "latest_event_id", "lease_id", "mode", "released_at" (null
//  unless released), "run_id", "scope": lease_scope_json, "status"}.
nlohmann::json lease_json(const ledger::LeaseView& view);

// ---- The documents of the lease commands ----

// {"actor_id", "expires_at", "lease_id", "mode", "run_id", "scope"}: another
// Run's active Lease that overlaps a requested scope.
nlohmann::json lease_overlap_json(const ledger::LeaseOverlapView& view);

// {"lease": lease_json, "overlaps": [lease_overlap_json]}.
nlohmann::json lease_acquisition_json(const ledger::LeaseAcquisitionView& view);

// {"evaluated_at", "lease": lease_json}.
nlohmann::json lease_inspection_json(const ledger::LeaseView& view, const history::Timestamp& evaluated_at);

// {"evaluated_at", "filters": {"actor_id", "change_id", "mode", "run_id",
//  "status"} (null when not given), "leases": [lease_json]}.
nlohmann::json lease_list_json(const std::vector<ledger::LeaseView>& leases, const history::Timestamp& evaluated_at,
                               const ledger::LeaseFilter& filter);

// {"actor_id", "change_id", "intent_reservation_id", "latest_event_id",
//  "operation", "path_scopes": [lease_scope_json], "released_at" (or null),
//  "reservation_event_id", "reserved_at", "run_id", "status", "summary",
//  "tags": [text], "targets": [{"normalized", "value"}]}, lists in stored order.
nlohmann::json intent_reservation_json(const ledger::IntentReservationView& view);

// {"created_at", "declaring_actor_id", "name", "tag_event_id",
//  "target_checkpoint_id", "target_main_event_id"}.
nlohmann::json tag_json(const ledger::TagView& view);

}  // namespace quorl::cli
