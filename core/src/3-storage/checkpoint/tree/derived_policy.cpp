#include "checkpoint/tree/derived_policy.hpp"

#include <limits>
#include <string>
#include <vector>

#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"

namespace quorl::checkpoint {

namespace {

// The policy tracking every path of a Checkpoint's listing.
Result<capture_policy::CapturePolicy> policy_of_listing(std::vector<CheckpointEntry> entries) {
  std::vector<std::string> tracked;
  tracked.reserve(entries.size());
  for (auto& [path, entry] : entries) tracked.push_back(std::move(path));
  return capture_policy::CapturePolicy::make(std::move(tracked), {});
}

}  // namespace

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
  return policy_of_listing(std::move(entries));
}

Result<std::optional<capture_policy::CapturePolicy>> capture_policy_of_root_tree(const repository::Repository& repo,
                                                                                 const id::ObjectId& root_tree_id) {
  std::vector<CheckpointEntry> entries;
  QUORL_CHECK(collect_checkpoint_entries(repo, root_tree_id, entries, std::numeric_limits<std::uint64_t>::max()));
  if (entries.size() > kMaxDerivedPolicyPaths) return std::optional<capture_policy::CapturePolicy>();
  return std::optional<capture_policy::CapturePolicy>(QUORL_TRY(policy_of_listing(std::move(entries))));
}

}  // namespace quorl::checkpoint
