/*
 * Builds the JSON documents for intent reservations, their lists and their overlaps. Reservations
 * are rendered by intent_reservation_json and overlap reasons by one private helper, so both look
 * alike in each document. The list documents repeat the filter that was applied beside the
 * results, which keeps an empty result understandable.
 */
#include "render/intent_json.hpp"

#include <string>

#include "render/coordination_json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

json reasons_json(const std::vector<ledger::IntentOverlapReason>& reasons) {
  json out = json::array();
  // Each reason is written by name, since nlohmann::json would by default store an enum as its
  // number.
  for (ledger::IntentOverlapReason reason : reasons) out.push_back(std::string(ledger::as_str(reason)));
  return out;
}

}  // namespace

json intent_reservation_outcome_json(const ledger::IntentReservationOutcome& outcome) {
  json overlaps = json::array();
  // An overlap names just the other reservation here, because the one side they all share is
  // written once under the top-level "reservation".
  for (const ledger::IntentReservationOverlapView& overlap : outcome.overlaps)
    overlaps.push_back(
        json{{"reasons", reasons_json(overlap.reasons)}, {"reservation", intent_reservation_json(overlap.reservation)}});
  return json{{"overlaps", std::move(overlaps)}, {"reservation", intent_reservation_json(outcome.reservation)}};
}

json intent_filters_json(const ledger::IntentFilter& filter) {
  // Status is converted by hand because it is an enum: optional_json would pass the value on as it
  // is, which suits the text filters but not a name.
  return json{{"actor_id", optional_id_json(filter.actor_id)},
              {"change_id", optional_id_json(filter.change_id)},
              {"operation", optional_json(filter.operation)},
              {"run_id", optional_id_json(filter.run_id)},
              {"status", filter.status ? json(std::string(ledger::as_str(*filter.status))) : json(nullptr)},
              {"tag", optional_json(filter.tag)}};
}

json intent_list_json(const std::vector<ledger::IntentReservationView>& views, const ledger::IntentFilter& filter) {
  json reservations = json::array();
  for (const ledger::IntentReservationView& view : views) reservations.push_back(intent_reservation_json(view));
  return json{{"filters", intent_filters_json(filter)}, {"reservations", std::move(reservations)}};
}

json intent_overlap_list_json(const std::vector<ledger::IntentOverlapView>& overlaps,
                              const ledger::IntentOverlapFilter& filter) {
  json pairs = json::array();
  // Here neither side is implied, so both are written in full. If A overlaps B and C, A's whole
  // document appears in two pairs.
  for (const ledger::IntentOverlapView& pair : overlaps)
    pairs.push_back(json{{"first", intent_reservation_json(pair.first)},
                         {"reasons", reasons_json(pair.reasons)},
                         {"second", intent_reservation_json(pair.second)}});
  // The filter object is built in place because overlaps have their own three keys, not the six of
  // intent_filters_json.
  return json{{"filters", json{{"change_id", optional_id_json(filter.change_id)},
                               {"intent_reservation_id", optional_id_json(filter.intent_reservation_id)},
                               {"run_id", optional_id_json(filter.run_id)}}},
              {"overlaps", std::move(pairs)}};
}

}  // namespace quorl::cli
