// One path of a Checkpoint answered from the objects along that path only:
// the Checkpoint, its parents, the root Tree, the Trees of the path's
// directories and the object at the path, each read and checked for its
// kind, the object at the path verified whole. Nothing else of the
// Checkpoint is read and no budget applies; callers that need the whole
// Checkpoint verified use checkpoint_path_entry.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::diff {

// The verification of the object a lookup found. A caller that has already
// verified some objects (and keeps them) may answer for those itself; it
// must answer exactly as verify_targeted_entry would.
using VerifyTargetedEntry = std::function<Result<void>(const EntryState&)>;

// The state at `path` in the Checkpoint, or none. In order: the path rule
// ("Explain path"), the Checkpoint, each parent Checkpoint, the root Tree
// and its reserved `.quorl` entry, the lookup, the found object (through
// `verify`, verify_targeted_entry when none is given).
Result<std::optional<EntryState>> checkpoint_path_entry_targeted(const repository::Repository& repo,
                                                                 const id::ObjectId& checkpoint_id,
                                                                 std::string_view path,
                                                                 const VerifyTargetedEntry& verify = {});

// The change of `path` between two Checkpoints, or none; the before side is
// answered first. Only the exact path is compared, never its descendants.
Result<std::optional<DiffEntry>> diff_checkpoint_path_targeted(const repository::Repository& repo,
                                                               const id::ObjectId& before_checkpoint_id,
                                                               const id::ObjectId& after_checkpoint_id,
                                                               std::string_view path,
                                                               const VerifyTargetedEntry& verify = {});

// Verifies the object behind one state: a directory's Tree, a file's Blob,
// a symbolic link's Blob and its target rule. Any other kind text is
// InvalidTree "targeted Checkpoint path has unsupported entry kind `{}`".
Result<void> verify_targeted_entry(const repository::Repository& repo, const EntryState& state);

}  // namespace quorl::diff
