// The verified Event catalogue: every Event of the index's `events` table
// decoded and bound to its ID, proved against the Event IDs the caller
// enumerated from authority without replaying anything, and the lookups the
// row witnesses need.
//
// read_verified_event_catalog, each failure INDEX_CORRUPT unless said:
//   1. `events` in topo_position order: positions 0, 1, 2, ... ("Event
//      topological positions are not contiguous from zero"); each row's bytes
//      decode ("invalid canonical Event bytes: {}") to an Event whose ID is
//      the row's ("canonical Event bytes do not hash to the indexed Event
//      ID") and whose semantic type and Timestamp are the row's ("Event {}
//      catalogue row differs from canonical Event bytes"); no ID twice
//      ("duplicate Event ID in index");
//   2. the IDs are exactly the authoritative ones ("indexed Event catalogue
//      does not exactly match the retained namespace");
//   3. `event_parents` holds exactly each Event's parents ("Event {} parent
//      rows differ from canonical Event bytes", "Event parent rows reference
//      Events outside the canonical catalogue"), every parent present ("Event
//      {} references missing parent {}") and earlier ("Event {} is not
//      ordered after parent {}");
//   4. the positions are the canonical causal order ("indexed Event
//      catalogue is not a canonical causal order: {}", "Event topological
//      positions differ from canonical deterministic order");
//   5. the unwrapped Events match the format marker's legacy cutoff (its
//      InvalidHistory unchanged).
// Everything in the catalogue is derived from the Event bytes; no other
// column is taken on trust.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "history/event.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct VerifiedEventCatalog {
  // Every Event ID in canonical causal order (its topo_position).
  std::vector<id::ObjectId> ordered_event_ids;
  EventMap events;
  // By the semantic payload, each list in catalogue order; a list may hold
  // several Events, which the witnesses refuse where they need one.
  std::map<history::ActorId, std::vector<id::ObjectId>> actor_registration_events;
  std::map<history::ChangeId, std::vector<id::ObjectId>> change_creation_events;
  // run_started and integration_run_started Events.
  std::map<history::RunId, std::vector<id::ObjectId>> run_start_events;
  std::map<history::RunId, std::vector<RunTerminal>> run_terminals;
  std::map<evidence::EvidenceId, std::vector<id::ObjectId>> evidence_attachment_events;
  // OperationCommitted Events per (operation Actor, idempotency key); the
  // Actor is absent for an Actor's own registration.
  std::map<std::pair<std::optional<history::ActorId>, std::string>, std::uint64_t> operation_key_counts;
  // The causal order indexed, for descent questions.
  CausalIndex causal;

  EventGraph graph() const { return EventGraph{events, &causal}; }
};

// `authoritative_ids` ascending, without repeats.
Result<VerifiedEventCatalog> read_verified_event_catalog(const repository::Repository& repo,
                                                         const sql::Connection& connection,
                                                         std::span<const id::ObjectId> authoritative_ids);

// The immutable Event object of `event_id`, equal to the catalogue's Event,
// and for a wrapper with parents forming an antichain, following the
// Operation it compensates, and the only authoritative wrapper of its key.
// The store's read errors unchanged; InvalidHistory (the Event) "Event
// witness resolves to {kind}", "Event frame differs from the hash-bound
// index catalogue", "selected Operation Event parents do not form a causal
// antichain", "selected compensating Operation does not descend from its
// target", "selected Operation reuses an authoritative idempotency key".
Result<history::Event> load_event_witness(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                          const id::ObjectId& event_id);

// The one Event of a catalogue list: INDEX_CORRUPT `missing` for none (or no
// list), `duplicate` for several.
Result<id::ObjectId> require_unique_catalog_event(std::string_view control_path,
                                                  const std::vector<id::ObjectId>* events, std::string_view missing,
                                                  std::string_view duplicate);

// The list of `key` in `map`, or nullptr.
template <class Map, class Key>
const typename Map::mapped_type* catalog_list(const Map& map, const Key& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace quorl::ledger
