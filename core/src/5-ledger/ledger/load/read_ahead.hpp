// The read-ahead of a history load: while the replay runs on the caller's
// thread, what the rules of the coming Events will read (event_reads.hpp:
// their records, the Blobs those name, the Checkpoints they inspect) is read
// on a thread of its own, which shares each batch of the causal order out
// among a crew of the pool's threads, and handed to the replay a batch at a
// time (ReadAheadFeed, replay.hpp).
//
// Nothing read or inspected ahead changes what the replay finds: it finds
// only what it would read or prove itself, and a read or inspection that
// fails ahead is not kept, so the replay makes it again and reports it; but
// a read that ran out of descriptors or memory is kept, and the replay meets
// it where it reads that object (read again, it may well succeed and so
// hide that the command met it).
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "checkpoint/tree/inspect.hpp"
#include "ledger/replay/replay.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Has the main heap that a load of `events` Events fills (the Event map and
// the replayed state, decoded or replayed) made present ahead of it, beside
// its work (process_memory::populate_heap_ahead). Advice only: it changes
// no result.
void populate_heap_for_events(std::size_t events);
// The same for a load that starts from a replay checkpoint of
// `covered_events` Events, about to decode its body: the lists of every
// covered Event that the decoding and the namespace's completion fill on the
// calling thread, which would otherwise take their faults one at a time.
void populate_heap_for_checkpoint(std::size_t covered_events);

// Below this many reads per thread the calling thread reads alone.
inline constexpr std::size_t kReadsPerThread = 32;

// What the rules of the Events a suffix replay replays (`snapshot.order`
// from `start`: the Events past a replay checkpoint's) read first, read on
// a crew of the pool before that replay, which then runs on the calling
// thread alone: their records and the Blobs those name whole, handed over
// in the read-ahead the replay takes them from (apply_replay_suffix), and
// the chunk of each held record map their own keys fall in (event_reads.hpp),
// which the map keeps once read. So the reads a long history's write makes
// under its lock for the Events since the last checkpoint (a chunk and a
// record for each) run side by side. Nothing read here changes what the
// replay finds (see above); a chunk that fails its proof is left for the
// replay to meet. Nothing is read for a suffix shorter than
// kShortestSuffix, nor past an Event the snapshot does not hold.
inline constexpr std::size_t kShortestSuffix = kReadsPerThread;
ReadAhead read_ahead_for_suffix(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                std::size_t start);

// A feed that reads ahead from `repo` for replay_events, on a thread of its
// own once started; it reads nothing for a history too short to be worth a
// thread. An object `verified` holds (read and verified whole by this
// process, load.hpp) is copied from there instead of being read, and the
// facts of a Blob `verified_blobs` holds are taken by the inspections made
// ahead instead of reading it; both maps are only read, and must outlive the
// feed.
std::unique_ptr<ReadAheadFeed> read_ahead_while_replaying(
    const repository::Repository& repo, const std::unordered_map<id::ObjectId, object::Object>* verified = nullptr,
    const std::unordered_map<id::ObjectId, checkpoint::BlobFacts>* verified_blobs = nullptr);

}  // namespace quorl::ledger
