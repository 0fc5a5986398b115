// The directory merge: the walk that merges the destination's root Tree with
// the roots of every source's effective base and effective source, path by
// path, into the merged root of an Integration.
//
// The walk keeps an explicit stack of frames, one per directory being merged,
// never recursing, so 1,024 nested directories cost heap, not call stack. It
// visits the children of a directory in ascending byte order of their names,
// depth-first: a directory's whole subtree comes before its next sibling, so
// Conflicts and derivations are recorded in that order. Each child path is
// decided by begin_merge_path (path_decision.hpp); a directory that every
// changed source keeps is merged as a frame of its own; when a frame has no
// child left its merged children are stored (or only identified) as a Tree
// and take its place in the parent, even when none are left. The root itself
// is always merged as a directory and never decided.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/path_decision.hpp"
#include "integration/merge/state.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::integration {

// One directory being merged. Invariants: its depth is at most 1,024; its
// child names are the union, without repeats and ascending by bytes, of the
// children of D and of every present B and S; the names visited so far are a
// prefix of them; the merged children hold what the visited paths resolved to.
class DirectoryMergeFrame {
 public:
  // One child path of a frame, ready for begin_merge_path.
  struct Child {
    std::string name;
    DirectoryMergeInput input;
  };

  // The frame of the directory `input` describes, going under `name` in its
  // parent (none for the root). InvalidTree "integration depth exceeds
  // supported maximum 1024" when the depth is above 1,024.
  static Result<DirectoryMergeFrame> make(DirectoryMergeInput input, std::optional<std::string> name);

  // The next child in name order: its path, D's child of that name and every
  // source's children of that name, one level deeper; none once every name
  // was visited.
  std::optional<Child> next_child();

  const DirectoryMergeInput& input() const { return input_; }
  const std::optional<std::string>& name() const { return name_; }
  Node::Children& merged_children() { return merged_; }
  Node::Children take_merged_children() && { return std::move(merged_); }

 private:
  DirectoryMergeFrame(DirectoryMergeInput input, std::optional<std::string> name,
                      std::vector<std::string_view> names)
      : input_(std::move(input)), name_(std::move(name)), names_(std::move(names)) {}

  DirectoryMergeInput input_;
  std::optional<std::string> name_;
  // Views of names held by the input's nodes, which outlive the frame.
  std::vector<std::string_view> names_;
  std::size_t next_ = 0;
  Node::Children merged_;
};

// Merges the destination root with the sources' roots (`sources`: one per
// Plan source, in order, with B and S the effective base and source roots)
// and returns the merged root, a directory whose Tree is stored in publishing
// mode and only identified in computing mode. Conflicts and derivations go to
// `state`. The first error of a path decision or of storing a directory ends
// the walk; objects already stored stay, unreferenced.
Result<Node> merge_directory(const repository::Repository& repo, const Node& destination_root,
                             std::span<const SourceAtPath> sources, MergeState& state, PublicationMode mode);

}  // namespace quorl::integration
