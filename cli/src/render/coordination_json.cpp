/*
 * Turns lease, reservation and tag views into JSON objects by copying their fields, with
 * identities and enumerations written as text. The lease documents are layered: the acquisition,
 * inspection and list forms embed the object that lease_json builds, so a key changed there
 * changes in all three. Nothing is kept between calls. The order in which keys are written here
 * has no effect on the output, since nlohmann::json sorts object keys by name.
 */
#include "render/coordination_json.hpp"

#include <string>

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

json lease_json(const ledger::LeaseView& view) {
  return json{{"acquired_at", view.acquired_at},
              {"acquisition_event_id", view.acquisition_event_id.to_string()},
              {"actor_id", view.actor_id.to_string()},
              {"change_id", view.change_id.to_string()},
              {"expires_at", view.expires_at},
              {"latest_event_id", view.latest_event_id.to_string()},
              {"lease_id", view.lease_id.to_string()},
              {"mode", std::string(lease::as_str(view.mode))},
              {"released_at", optional_json(view.released_at)},
              {"run_id", view.run_id.to_string()},
              {"scope", lease_scope_json(view.scope)},
              {"status", std::string(ledger::as_str(view.status))}};
}

// ---- The documents of the lease commands ----

json lease_overlap_json(const ledger::LeaseOverlapView& view) {
  // Leaves out the change, the status and the event ids, among others, so this object cannot stand
  // in for the one from lease_json.
  return json{{"actor_id", view.actor_id.to_string()},
              {"expires_at", view.expires_at},
              {"lease_id", view.lease_id.to_string()},
              {"mode", std::string(lease::as_str(view.mode))},
              {"run_id", view.run_id.to_string()},
              {"scope", lease_scope_json(view.scope)}};
}

json lease_acquisition_json(const ledger::LeaseAcquisitionView& view) {
  // Starting from json::array() makes an acquisition without overlaps give []; a default json
  // would stay null.
  json overlaps = json::array();
  for (const ledger::LeaseOverlapView& overlap : view.overlaps) overlaps.push_back(lease_overlap_json(overlap));
  // The array is not read again, so it is moved into the document rather than copied.
  return json{{"lease", lease_json(view.lease)}, {"overlaps", std::move(overlaps)}};
}

// The time goes beside the lease and not into it, which keeps the lease object the same shape as
// in the other lease documents.
json lease_inspection_json(const ledger::LeaseView& view, const history::Timestamp& evaluated_at) {
  return json{{"evaluated_at", evaluated_at}, {"lease", lease_json(view)}};
}

json lease_list_json(const std::vector<ledger::LeaseView>& leases, const history::Timestamp& evaluated_at,
                     const ledger::LeaseFilter& filter) {
  json listed = json::array();
  for (const ledger::LeaseView& view : leases) listed.push_back(lease_json(view));
  // Stays null when no mode was asked for. A given mode uses the same as_str text as lease_json,
  // so it compares directly with the mode of a listed lease.
  json mode = nullptr;
  if (filter.mode) mode = std::string(lease::as_str(*filter.mode));
  json status = nullptr;
  if (filter.status) status = std::string(ledger::as_str(*filter.status));
  // The filter is only echoed here, not applied: the leases are listed as passed in. With just a
  // mode set, the other four keys are null.
  json filters{{"actor_id", optional_id_json(filter.actor_id)},
               {"change_id", optional_id_json(filter.change_id)},
               {"mode", std::move(mode)},
               {"run_id", optional_id_json(filter.run_id)},
               {"status", std::move(status)}};
  return json{{"evaluated_at", evaluated_at}, {"filters", std::move(filters)}, {"leases", std::move(listed)}};
}

json intent_reservation_json(const ledger::IntentReservationView& view) {
  json scopes = json::array();
  // Path scopes go through the same helper as the scope of a lease, so both records share one
  // scope format.
  for (const lease::LeaseScope& scope : view.path_scopes) scopes.push_back(lease_scope_json(scope));
  json targets = json::array();
  for (const ledger::IntentTargetView& target : view.targets)
    targets.push_back(json{{"normalized", target.normalized}, {"value", target.value}});
  json tags = json::array();
  for (const std::string& tag : view.tags) tags.push_back(tag);
  return json{{"actor_id", view.actor_id.to_string()},
              {"change_id", view.change_id.to_string()},
              {"intent_reservation_id", view.intent_reservation_id.to_string()},
              {"latest_event_id", view.latest_event_id.to_string()},
              {"operation", view.operation},
              {"path_scopes", std::move(scopes)},
              {"released_at", optional_json(view.released_at)},
              {"reservation_event_id", view.reservation_event_id.to_string()},
              {"reserved_at", view.reserved_at},
              {"run_id", view.run_id.to_string()},
              {"status", std::string(ledger::as_str(view.status))},
              {"summary", view.summary},
              {"tags", std::move(tags)},
              {"targets", std::move(targets)}};
}

json tag_json(const ledger::TagView& view) {
  return json{{"created_at", view.created_at},
              {"declaring_actor_id", view.declaring_actor_id.to_string()},
              {"name", view.name},
              {"tag_event_id", view.tag_event_id.to_string()},
              {"target_checkpoint_id", view.target_checkpoint_id.to_string()},
              {"target_main_event_id", view.target_main_event_id.to_string()}};
}

}  // namespace quorl::cli
