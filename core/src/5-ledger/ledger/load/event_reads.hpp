// What the replay rule of each Event type reads before it can judge the
// Event: the record it names, the Blobs that record names, the Checkpoints
// it inspects. The read-ahead of a load (read_ahead.hpp) reads these for the
// Events of a batch on its crew, so that the replay finds them read.
//
// Each function has one overload per Event type (event_reads.cpp): a new
// type does not compile until it says what its rule reads, if anything. A
// wrong answer costs time, never correctness: the replay reads itself
// whatever it does not find read ahead.
#pragma once

#include <optional>
#include <vector>

#include "history/event_payload.hpp"
#include "id/id.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

// The record object the rule of the Event reads first (the Actor it
// registers, the Change it creates, ...); none for a rule that reads none
// of its own.
std::optional<id::ObjectId> record_read_by(const history::EventPayload& semantic);

// Looks up in `snapshot` the record the rule of the Event looks up first by
// a key the Event itself holds (the Change it creates or decides, the Run it
// starts or ends, the Lease, the Evidence), in a held record map
// (held_map.hpp): what reads and checks the chunk of that key's range, once,
// for the replay that follows. Only looks: the maps are not changed.
void reach_records_of(const history::EventPayload& semantic, const LedgerSnapshot& snapshot);

// Appends to `out` the Checkpoints the rule of the Event inspects, as far as
// the Event and the records in `ahead` name them.
void checkpoints_named_by(const history::EventPayload& semantic, const ReadAhead& ahead,
                          std::vector<id::ObjectId>& out);

// Appends to `out` the Blobs the rule of the Event reads whole, as far as
// the records in `ahead` name them.
void blobs_named_by(const history::EventPayload& semantic, const ReadAhead& ahead, std::vector<id::ObjectId>& out);

}  // namespace quorl::ledger
