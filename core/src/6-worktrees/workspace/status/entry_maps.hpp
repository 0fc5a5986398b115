// Path-state maps: what every path of a stored Checkpoint or of a live
// projection holds, keyed by its raw repository path in unsigned byte order
// (a path before the paths below it), and the path-level differences of two
// such maps.
//
// A Checkpoint's map holds every path of its flattened Tree, directories
// included; a projection's map holds every path the projection lists. The
// difference visits each path of either map once, in order, and classifies
// it by diff::diff_path_states, so two directories at one path never differ
// whatever their Trees: only the paths below them can.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/entries.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// std::string compares as unsigned bytes, which is the order of paths.
using PathStateMap = std::map<std::string, diff::EntryState, std::less<>>;

// Every path of the Checkpoint with its state; the failures of
// checkpoint::checkpoint_entries (its budgets included) unchanged.
Result<PathStateMap> checkpoint_entry_map(const repository::Repository& repo, const id::ObjectId& checkpoint_id);

// Every (path, Tree entry) of a projection as a map; of two pairs with one
// path the first counts.
PathStateMap projection_entry_map(std::span<const checkpoint::CheckpointEntry> entries);

// One entry per path that differs from `before` to `after`, ascending by
// path bytes.
std::vector<diff::DiffEntry> diff_entry_maps(const PathStateMap& before, const PathStateMap& after);

}  // namespace quorl::workspace
