// Documents of coordination records and named states: Leases, Intent
// Reservations and Tags. Every key is always written; an absent value is
// null. None of them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/views/coordination.hpp"

namespace quorl::cli {

// {"acquired_at", "acquisition_event_id", "actor_id", "change_id",
//  "expires_at", "latest_event_id", "lease_id", "mode", "released_at" (null
//  unless released), "run_id", "scope": lease_scope_json, "status"}.
nlohmann::json lease_json(const ledger::LeaseView& view);

// {"actor_id", "change_id", "intent_reservation_id", "latest_event_id",
//  "operation", "path_scopes": [lease_scope_json], "released_at" (or null),
//  "reservation_event_id", "reserved_at", "run_id", "status", "summary",
//  "tags": [text], "targets": [{"normalized", "value"}]}, lists in stored order.
nlohmann::json intent_reservation_json(const ledger::IntentReservationView& view);

// {"created_at", "declaring_actor_id", "name", "tag_event_id",
//  "target_checkpoint_id", "target_main_event_id"}.
nlohmann::json tag_json(const ledger::TagView& view);

}  // namespace quorl::cli
