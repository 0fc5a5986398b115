// The definition objects the replay of an Event reads: the records each
// Event type names (an Actor, a Change, a Run, a Lease, an Evidence, a
// Capture Policy, ...), a wrapper's those of its effect. Checkpoints, Trees
// and Blobs are never among them.
#pragma once

#include <vector>

#include "history/event_payload.hpp"
#include "id/id.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

// Appends the definitions replaying `payload` reads, in the order the
// replay admits them; repeats kept.
void append_definitions(const history::EventPayload& payload, std::vector<id::ObjectId>& out);

// The definitions of every Event of `events`, each once, ascending.
std::vector<id::ObjectId> distinct_definitions(const EventMap& events);

}  // namespace quorl::ledger
