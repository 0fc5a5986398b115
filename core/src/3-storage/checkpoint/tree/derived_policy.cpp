#include "checkpoint/tree/derived_policy.hpp"

#include <limits>
#include <string>
#include <vector>

#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"

namespace quorl::checkpoint {

Result<capture_policy::CapturePolicy> capture_policy_for_checkpoint(const repository::Repository& repo,
                                                                    const id::ObjectId& checkpoint_id) {
  // Through the command's memo when one is open: a command that has already
  // verified the Checkpoint (a restore from the Workspace's own Checkpoint)
  // does not read its Blobs again, and the bound still applies to the
  // remembered size.
  const InspectionWithSize inspected = QUORL_TRY(inspect_checkpoint_with_tree_limit(
      repo, checkpoint_id, TreeLimit{kMaxDerivedPolicyPaths, "capture_policy_tracked_paths"}, false,
      CommandInspectionScope::current()));
  std::vector<CheckpointEntry> entries;
  entries.reserve(inspected.expanded_tree_entries);
  // The tree limit already bounds the listing.
  QUORL_CHECK(collect_checkpoint_entries(repo, inspected.inspection.root_tree_id, entries,
                                         std::numeric_limits<std::uint64_t>::max()));
  std::vector<std::string> tracked;
  tracked.reserve(entries.size());
  for (auto& [path, entry] : entries) tracked.push_back(std::move(path));
  return capture_policy::CapturePolicy::make(std::move(tracked), {});
}

}  // namespace quorl::checkpoint
