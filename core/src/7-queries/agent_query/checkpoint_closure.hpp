// The ancestor closure of Checkpoints, and which Checkpoints history makes
// visible.
//
// A history-visible Checkpoint is one that retained history mentions (a
// Run's base or result, a capture, an Evidence subject, a Checkpoint of an
// Integration Run; in a data set also a Selection Decision's target) or an
// ancestor of one. Other stored Checkpoints are retained only: a query
// reaches them only by naming them.
//
// The walk takes the smallest pending ID first over a sorted set, visits
// each Checkpoint once per walk and reads each object at most once per
// metadata map: a map that already holds a Checkpoint (from an earlier walk)
// gives its parents without a read. The map the caller owns holds at most
// kCheckpointClosureMaximum Checkpoints, whichever walk loaded them; a walk
// that fails leaves what it inserted, and callers discard the map.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::uint64_t kCheckpointClosureMaximum = 100'000;

using CheckpointMetadataMap = std::map<id::ObjectId, AgentCheckpointMetadata>;

// Objects read ahead of a walk, by ID: only those whose read succeeded,
// whatever their kind. Objects are immutable, so each is what the walk's
// own read would give; one that failed is not here, and the walk reads it
// and reports its own failure where it meets it.
using CheckpointReadAhead = std::unordered_map<id::ObjectId, object::Object>;

// Every Checkpoint the snapshot's records name: Run bases and results,
// captures, Evidence subjects, the Checkpoints of Integration Runs
// (Selection Decision targets aside); ascending, each once.
std::vector<id::ObjectId> recorded_checkpoints(const ledger::LedgerSnapshot& snapshot);

// The first `maximum` of `ids` (ascending) read on the pool, for a walk
// that starts later; never fails.
CheckpointReadAhead read_checkpoints_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& ids,
                                           std::uint64_t maximum = kCheckpointClosureMaximum);

// The seeds and all their ancestors (the visited set), the metadata of each
// entered in `metadata`. QueryBudgetExceeded (the map's size, `maximum`)
// when a Checkpoint would be read while the map holds `maximum`; the store's
// failure of a read unchanged; ObjectTypeMismatch (the ID, expected
// checkpoint) for an object of another kind. A Checkpoint in `ahead` is
// taken from there instead of being read (and leaves it); the answer and
// the failures are the same with it or without it.
Result<std::set<id::ObjectId>> load_agent_checkpoint_closure(const repository::Repository& repo,
                                                             const std::vector<id::ObjectId>& seeds,
                                                             CheckpointMetadataMap& metadata,
                                                             std::uint64_t maximum = kCheckpointClosureMaximum,
                                                             CheckpointReadAhead* ahead = nullptr);

// Whether `checkpoint` is history visible in `snapshot`, seeded from the
// snapshot's records (Selection Decision targets aside) over a fresh map;
// the walk's failures unchanged.
Result<bool> checkpoint_is_history_visible(const repository::Repository& repo, const ledger::LedgerSnapshot& snapshot,
                                           const id::ObjectId& checkpoint);

}  // namespace quorl::agent_query
