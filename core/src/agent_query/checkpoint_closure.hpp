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
#include <vector>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::uint64_t kCheckpointClosureMaximum = 100'000;

using CheckpointMetadataMap = std::map<id::ObjectId, AgentCheckpointMetadata>;

// The seeds and all their ancestors (the visited set), the metadata of each
// entered in `metadata`. QueryBudgetExceeded (the map's size, `maximum`)
// when a Checkpoint would be read while the map holds `maximum`; the store's
// failure of a read unchanged; ObjectTypeMismatch (the ID, expected
// checkpoint) for an object of another kind.
Result<std::set<id::ObjectId>> load_agent_checkpoint_closure(const repository::Repository& repo,
                                                             const std::vector<id::ObjectId>& seeds,
                                                             CheckpointMetadataMap& metadata,
                                                             std::uint64_t maximum = kCheckpointClosureMaximum);

// Whether `checkpoint` is history visible in `snapshot`, seeded from the
// snapshot's records (Selection Decision targets aside) over a fresh map;
// the walk's failures unchanged.
Result<bool> checkpoint_is_history_visible(const repository::Repository& repo, const ledger::LedgerSnapshot& snapshot,
                                           const id::ObjectId& checkpoint);

}  // namespace quorl::agent_query
