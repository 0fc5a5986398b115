// Two Checkpoints turned into path-level differences, in three forms that
// differ in how much they verify before they trust the Trees:
//   - diff_checkpoints verifies both Checkpoints whole, as for an expansion
//     onto disk, then compares their root Trees;
//   - diff_checkpoints_bounded reads only the Checkpoints, their parents and
//     their root Trees, compares under the caller's limits, and verifies the
//     objects behind the changed paths;
//   - diff_checkpoint_path compares one path, never its descendants.
// All of them only read; on any error nothing but the error is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "diff/tree_diff.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::diff {

// The entries of a bounded diff in emission order and the number of tree
// entries the walk examined. A limit that is passed is an error, never a
// shortened list.
struct BoundedDiff {
  std::vector<DiffEntry> entries;
  std::uint64_t examined = 0;
};

// Verifies both Checkpoints whole with the bounds of an expansion onto disk
// (before, then after), then compares their root Trees under the default
// byte budgets. The entries come in the engine's pre-order.
Result<std::vector<DiffEntry>> diff_checkpoints(const repository::Repository& repo, const id::ObjectId& before,
                                                const id::ObjectId& after);

// Compares the root Trees of two Checkpoints under `changed_paths` (entries
// retained) and `tree_entries` (entries examined) and the two byte budgets,
// then verifies the before and after object of every entry in order.
Result<BoundedDiff> diff_checkpoints_bounded(const repository::Repository& repo, const id::ObjectId& before,
                                             const id::ObjectId& after, const CountLimit& changed_paths,
                                             const CountLimit& tree_entries);

// A root Tree identity that reads as a Tree without a `.quorl` entry;
// nothing is charged to any budget.
Result<void> validate_diff_root_tree(const repository::Repository& repo, const id::ObjectId& root_tree_id);

// The change of `path` itself between two Checkpoints, or none: the path
// rule ("Explain path"), both Checkpoints verified (without expansion
// bounds), then a lookup in each root Tree. A directory on both sides is no
// change whatever changed below it.
Result<std::optional<DiffEntry>> diff_checkpoint_path(const repository::Repository& repo, const id::ObjectId& before,
                                                      const id::ObjectId& after, std::string_view path);

}  // namespace quorl::diff
