// A memo of expansion inspections for one repository, lent by history replay
// to the recomputations that inspect the same few Checkpoints again and
// again. Each Checkpoint is inspected at most once while the memo keeps its
// result; a memo used with another repository (another control directory
// identity) forgets everything first, so one repository's verdicts are never
// served for another.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// The bounds a remembered inspection was made under. Every inspection of the
// memo uses the expansion bounds, so every key holds these values.
struct ExpansionPolicyKey {
  std::uint64_t expanded_tree_entries = kMaxExpandedTreeEntries;
  std::uint64_t unique_tree_entries = kMaxUniqueTreeEntries;
  std::uint64_t expanded_file_bytes = kMaxExpandedFileBytes;
  std::uint64_t directory_depth = kMaxTreeDepth;
  std::uint64_t symlink_target_bytes = kMaxSymlinkTargetBytes;

  friend auto operator<=>(const ExpansionPolicyKey&, const ExpansionPolicyKey&) = default;
};

// Bytes charged for one remembered parent ID: its kind byte and digest.
inline constexpr std::uint64_t kRememberedParentBytes = 33;

// Remembered inspections are never evicted one by one: once either bound is
// reached, further inspections are returned without being remembered.
struct ScopedCheckpointInspections {
  // The control directory the remembered inspections belong to.
  std::optional<unix_fs::EntryId> scope;
  std::map<std::pair<id::ObjectId, ExpansionPolicyKey>, CheckpointInspection> inspections;
  std::uint64_t parent_bytes = 0;
  std::uint64_t max_entries = 4096;
  std::uint64_t max_parent_bytes = 8'388'608;

  // The inspection of `checkpoint_id` with the expansion bounds on. Io
  // "inspect scoped verification repository" when the control directory's
  // status cannot be read; an inspection failure is returned and not
  // remembered.
  Result<CheckpointInspection> inspect(const repository::Repository& repo, const id::ObjectId& checkpoint_id);
};

}  // namespace quorl::checkpoint
