// The replay: a set of Events into a ledger snapshot, and at the same time
// the validator of history. Every rule a writer enforces before it records an
// Event is enforced again when the Event is replayed, so a history that
// replays without error is valid whoever wrote it.
//
// Every refusal is InvalidHistory ("invalid authoritative history: {}")
// naming the Event being replayed (or the Event a finishing check names),
// with a reason that names records with capitals and objects by their IDs;
// errors of the reads and inspections the rules make pass through unchanged
// or are folded into a reason, as each rule says. The first error ends the
// replay; nothing partial is returned.
//
// Replay never reads the clock: Lease activity is judged at the Timestamp of
// the Event being replayed. It touches the file system only through object
// reads, and its caller holds the history lock for as long as the Events it
// replays must stay the Events on disk.
//
// The module's parts:
//   snapshot.hpp, records.hpp  the snapshot and its records; in a short
//                    command one of 512 Events or more is freed in the
//                    background
//   causal_order     the causal order, each Event's parents by position
//                    (looked up on the thread pool in runs of Events for a
//                    long history), and its index, built from those positions
//   descent          Event and Checkpoint descent
//   process_memo, verification_cache  memos that change costs, never answers
//   loaders, blob_check  records read on behalf of an Event, served first
//                    from what a loader read ahead (ReadAheadFeed, below:
//                    taken in before each Event that needs it); the Blobs
//                    history names
//   replayer.hpp     the frame (replay.cpp) and the rules of each family in
//                    replay_*.cpp: replay_integration.cpp the Integration
//                    Run start and its sources, replay_integration_apply.cpp
//                    an application's outcome proved and recomputed
//                    (integration_checks.hpp), replay_integration_resolve.cpp
//                    a resolution's Resolutions checked, recomputed without
//                    storing and each bound to the one Event that publishes it
//   rules, run_result, definitions, depends_on  rules other checks share; a
//                    Run's result descends from its base; the definition
//                    objects each Event type reads; the depends_on graph
//   snapshot_codec   a replayed snapshot as bytes and back: the body of the
//                    replay checkpoint
//   replay_restore, replay_indexes.cpp  what a full replay derives besides
//                    the members, rebuilt for a decoded snapshot; the entry
//                    each rule adds to the replay indexes, one home for the
//                    rules and that rebuild
#pragma once

#include <cstddef>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Orders the Events causally and replays them from position 0 into a fresh
// snapshot. `ahead` may hold record objects the loader already read.
Result<LedgerSnapshot> replay_events(const repository::Repository& repo, EventMap events, ReadAhead* ahead = nullptr);

// What a loader reads ahead for a replay while the replay runs, in the
// replay's order, a run of Events at a time. Like a ReadAhead, it changes
// only what the replay costs: it gives only what the replay would read or
// prove itself, and what it could not read the replay reads and reports.
class ReadAheadFeed {
 public:
  virtual ~ReadAheadFeed() = default;
  // Begins with the causal order of the Events to be replayed, whose entries
  // stay valid until stop(). Called once, on the replaying thread.
  virtual void start(const std::vector<const EventEntry*>& entries) = 0;
  // Waits until what was read ahead for the Event at `position` is ready,
  // moves it (and what was read for any earlier Event) into `ahead`, and
  // returns the first position it does not cover yet. Called with positions
  // that only grow.
  virtual std::size_t deliver(std::size_t position, ReadAhead& ahead) = 0;
  // Ends the reading ahead and waits for all of it to stop; nothing runs
  // afterwards. Called whatever the replay's outcome, before it returns.
  virtual void stop() = 0;
};

// replay_events, with `feed` reading ahead while the Events are replayed.
Result<LedgerSnapshot> replay_events(const repository::Repository& repo, EventMap events, ReadAheadFeed& feed);

// `snapshot.events` and `snapshot.order` hold every Event; its records are
// the replay of the positions before `start`. Replays the rest and runs the
// finishing checks. A `start` past the end of `order` is a caller's error.
// With `ahead`, the records and Blobs read for it before (read_ahead.hpp)
// are taken from there instead of being read.
Result<LedgerSnapshot> apply_replay_suffix(const repository::Repository& repo, LedgerSnapshot snapshot,
                                           std::size_t start, ReadAhead* ahead = nullptr);

// The causal closure of `cut` in `events`: the cut Events and all their
// ancestors. OperationNotFound "Operation {} does not exist" for a cut ID
// that is not in `events`.
Result<EventMap> causal_closure(const EventMap& events, const std::vector<id::ObjectId>& cut);
// The same, its Events taken out of a replayed snapshot (spent) instead of
// copied: for one Event that was closed (its parents the whole frontier
// before it), the Events up to its place in the causal order, found without
// a walk.
Result<EventMap> take_causal_closure(LedgerSnapshot&& snapshot, const std::vector<id::ObjectId>& cut);

// A fresh snapshot of the causal closure of `cut`, by full replay (the
// failure of causal_closure first).
Result<LedgerSnapshot> snapshot_at_cut(const repository::Repository& repo, const EventMap& events,
                                       const std::vector<id::ObjectId>& cut);

}  // namespace quorl::ledger
