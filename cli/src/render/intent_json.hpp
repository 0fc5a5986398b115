// Documents of the intent commands. Every reservation they name is written
// out in full through intent_reservation_json (coordination_json), once per
// appearance; reasons are written in the order the view holds them. Every
// key is always written; an absent filter is null. None of them fails.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/views/coordination.hpp"
#include "ledger/views/intent_overlaps.hpp"

namespace quorl::cli {

// {"overlaps": [{"reasons": [name], "reservation": intent_reservation_json}],
//  "reservation": intent_reservation_json}.
nlohmann::json intent_reservation_outcome_json(const ledger::IntentReservationOutcome& outcome);

// {"actor_id", "change_id", "operation", "run_id", "status", "tag"}, each
// null when not given.
nlohmann::json intent_filters_json(const ledger::IntentFilter& filter);

// {"filters": intent_filters_json, "reservations": [intent_reservation_json]}.
nlohmann::json intent_list_json(const std::vector<ledger::IntentReservationView>& views,
                                const ledger::IntentFilter& filter);

// {"filters": {"change_id", "intent_reservation_id", "run_id"} (each or null),
//  "overlaps": [{"first", "reasons", "second"}]}.
nlohmann::json intent_overlap_list_json(const std::vector<ledger::IntentOverlapView>& overlaps,
                                        const ledger::IntentOverlapFilter& filter);

}  // namespace quorl::cli
