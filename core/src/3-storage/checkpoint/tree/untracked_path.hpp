// The first path of a captured tree that a Capture Policy does not track.
// History replay re-checks every recorded Workspace capture with it: the
// captured Checkpoint may hold only paths its policy tracks exactly.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// Walks the Tree depth-first in pre-order (names ascending) and returns the
// first path that is not exactly one of the policy's tracked paths, or none.
// An untracked directory is returned itself, without looking inside. The
// walk descends only into tracked directories, so it visits at most one
// entry more than the policy tracks. Exclusions and entry kinds play no
// part. InvalidTree for a tracked directory whose Tree would lie deeper than
// `depth` allows (1,024 levels for every command).
//
// A Tree `kept` holds is taken from there instead of being read: the replay
// lends the Trees its inspection of the same Checkpoint read and verified a
// moment before (stored Trees never change while a command holds the
// repository), so the walk reads only what that memo could not hold. Only
// looked up, never changed.
Result<std::optional<std::string>> checkpoint_untracked_path(const repository::Repository& repo,
                                                             const id::ObjectId& root_tree_id,
                                                             const capture_policy::CapturePolicy& policy,
                                                             DepthLimit depth = {}, const TreeMemo* kept = nullptr);

}  // namespace quorl::checkpoint
