// Path decisions of the directory merge: for one path, what the destination
// holds (D) and, for every source, what its effective base (B) and effective
// source (S) hold, turned into one entry of the merged tree (or nothing), a
// descent into a directory, or a recorded Conflict with the destination's
// entry kept there provisionally.
//
// Invariants of the inputs: the nodes they point to belong to merge trees the
// caller keeps alive and unchanged for the whole merge; a null pointer means
// the path holds nothing on that side. A source is changed at a path when B
// and S are not the same entry (same_node); only changed sources take part in
// a decision, and a descent passes on only the changed sources, so a subtree
// no source changed costs one comparison at its top.
//
// The decision, in its fixed order:
// - Depth: below 1,024 nested directories a directory anywhere at the path
//   fails with InvalidTree "integration depth exceeds supported maximum
//   1024"; files and links there are merged as anywhere else.
// - No changed source: D, whole.
// - D absent or a directory and every changed B and S absent or directories:
//   the directory decision. Each changed source keeps or deletes the
//   directory; a deletion of what the destination changed, or a change of
//   what the destination deleted, is delete_modify; keepers and deleters
//   together are multiple_source_disagreement. All keeping descends; all
//   deleting removes it, every file and link below D derived from the
//   deleting Runs.
// - Otherwise the entry decision: each changed source proposes an entry or
//   conflicts (add_add, delete_modify, file_directory, type_change,
//   symlink_target, or what the file's content merge answers); directories
//   met here are taken whole. Proposals that agree are taken with a
//   derivation; proposals that differ are merged from their shared base
//   under algorithm version 2 and disagree under version 1.
// A Conflict names every changed source of its path and keeps D there. The
// first Conflict past 4,096 in a computation, a root-level Conflict and a
// path budget passed are errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "integration/conflict.hpp"
#include "integration/conflict_set.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/state.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::error {
class Error;
}

namespace quorl::integration {

// One source as seen at one path.
struct SourceAtPath {
  const SourceNode* source = nullptr;  // the Plan source with its effective Checkpoints
  const Node* base = nullptr;          // B: the entry in the effective base, or none
  const Node* result = nullptr;        // S: the entry in the effective source, or none
};

// The input of one directory or path step.
struct DirectoryMergeInput {
  std::string path;                   // raw path, "" for the root
  std::vector<SourceAtPath> sources;  // in the Plan's source order
  const Node* destination = nullptr;  // D, or none
  std::uint64_t depth = 0;            // 0 for the root, 1 for its children, ...
};

// The path takes `entry` (nothing: the path is absent from the merged tree).
struct PathResolved {
  std::optional<Node> entry;
};

// The path is a directory to merge child by child; `input` holds only the
// changed sources.
struct PathDescend {
  DirectoryMergeInput input;
};

using PathStep = std::variant<PathResolved, PathDescend>;

// InvalidTree "integration depth exceeds supported maximum 1024".
error::Error integration_depth_exceeded();
// InvalidArgument "integration produced more than 4096 conflicts": the one
// text for every Conflict past the bound a Conflict Set holds (kMaxConflicts),
// wherever a computation records it.
error::Error integration_conflicts_exceeded();

// Decides the path of `input` (a child path, never the root). Conflicts and
// derivations go to `state`; merged Blobs are stored or only identified by
// `mode`. Errors: the depth error, the Conflict errors of push_conflict, the
// path budget, InvalidArgument for a merged file entry whose object is not a
// Blob, and whatever the store and the text merge report.
Result<PathStep> begin_merge_path(const repository::Repository& repo, DirectoryMergeInput input, MergeState& state,
                                  PublicationMode mode);

// Appends one Conflict to `state`: `kind` at `path`, the destination entry
// `destination`, one Conflict source per changed source (its Run, its
// effective Checkpoints and its B and S entries) and `regions`. Fails, in
// order: InvalidArgument "integration cannot retain a root-level Conflict"
// for an empty path; the Conflict count error when 4,096 are already held;
// the Conflict source and record constructors' errors and the path budget
// (the path's length is charged before the record is built).
Result<void> push_conflict(MergeState& state, ConflictKind kind, std::string_view path, const Node* destination,
                           std::span<const SourceAtPath> changed, std::vector<TextConflictRegion> regions);

}  // namespace quorl::integration
