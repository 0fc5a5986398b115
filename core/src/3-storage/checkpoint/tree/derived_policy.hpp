// The Capture Policy a stored Checkpoint implies: it tracks exactly every
// path of the Checkpoint, directories included, and excludes nothing. A
// Workspace whose history records no policy is captured under this one, so
// that a capture walks exactly the Checkpoint's paths and nothing added
// beside them (the walk enters a directory only when its own path is
// tracked).
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// The most entries a Checkpoint may hold to derive a policy from it: the
// most paths a policy tracks.
inline constexpr std::uint64_t kMaxDerivedPolicyPaths = 1'000'000;

// QueryLimitExceeded "capture_policy_tracked_paths" for a larger tree,
// before any path is listed; the inspection's and the policy's own failures
// otherwise (a root `.git` is not a trackable path). The inspection goes
// through the command's memo (CommandInspectionScope) when one is open; the
// answers are those without it.
Result<capture_policy::CapturePolicy> capture_policy_for_checkpoint(const repository::Repository& repo,
                                                                    const id::ObjectId& checkpoint_id);

// The policy capture_policy_for_checkpoint derives from a Checkpoint whose
// root Tree is `root_tree_id`, made from that Tree's listing alone (through
// the command's memo), for a caller that has still to inspect the
// Checkpoint: none when the listing holds more than kMaxDerivedPolicyPaths
// paths, and the listing's and the policy's failures. It is that
// Checkpoint's policy once its inspection passes, and nothing before.
Result<std::optional<capture_policy::CapturePolicy>> capture_policy_of_root_tree(const repository::Repository& repo,
                                                                                 const id::ObjectId& root_tree_id);

}  // namespace quorl::checkpoint
