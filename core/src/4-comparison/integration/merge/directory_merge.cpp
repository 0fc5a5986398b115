/*
 * Merges the destination directory with the base and result directories of every source, name by
 * name, on an explicit stack of frames. For each name, begin_merge_path either settles the path or
 * asks to descend, which pushes a frame for that directory. A frame whose names have run out is
 * stored as a directory node and handed to the frame beneath it, so children are stored before
 * their parents and the root comes last.
 */
#include "integration/merge/directory_merge.hpp"

#include <algorithm>
#include <utility>

#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "integration/raw_path.hpp"

namespace quorl::integration {
namespace {

// A null node stands for a side that lacks this directory, and the null is passed down as absence
// at each level below.
const Node* child_of(const Node* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  auto found = node->children.find(name);
  return found == node->children.end() ? nullptr : &found->second;
}

void add_names(const Node* node, std::vector<std::string_view>& names) {
  if (node == nullptr) return;
  for (const auto& [name, child] : node->children) names.push_back(name);
}

}  // namespace

Result<DirectoryMergeFrame> DirectoryMergeFrame::make(DirectoryMergeInput input, std::optional<std::string> name) {
  if (input.depth > kMaxIntegrationTreeDepth) return fail(integration_depth_exceeded());
  // The views borrow the key text of the input nodes' children, so those nodes must outlive the
  // frame unchanged. Moving the input later moves only the pointers to them.
  std::vector<std::string_view> names;
  add_names(input.destination, names);
  for (const SourceAtPath& s : input.sources) {
    add_names(s.base, names);
    add_names(s.result, names);
  }
  // unique drops only neighbouring duplicates, hence the sort: destination {b, c}, base {a, b} and
  // result {a} give a, b, c.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return DirectoryMergeFrame(std::move(input), std::move(name), std::move(names));
}

std::optional<DirectoryMergeFrame::Child> DirectoryMergeFrame::next_child() {
  if (next_ == names_.size()) return std::nullopt;
  const std::string_view name = names_[next_++];
  Child child{std::string(name), {}};
  child.input.path = append_component(input_.path, name);
  child.input.destination = child_of(input_.destination, name);
  child.input.depth = input_.depth + 1;
  child.input.sources.reserve(input_.sources.size());
  for (const SourceAtPath& s : input_.sources)
    child.input.sources.push_back({s.source, child_of(s.base, name), child_of(s.result, name)});
  return child;
}

Result<Node> merge_directory(const repository::Repository& repo, const Node& destination_root,
                             std::span<const SourceAtPath> sources, MergeState& state, PublicationMode mode) {
  std::vector<DirectoryMergeFrame> stack;
  DirectoryMergeInput root{"", std::vector<SourceAtPath>(sources.begin(), sources.end()), &destination_root, 0};
  stack.push_back(QUORL_TRY(DirectoryMergeFrame::make(std::move(root), std::nullopt)));
  while (true) {
    if (std::optional<DirectoryMergeFrame::Child> child = stack.back().next_child()) {
      PathStep step = QUORL_TRY(begin_merge_path(repo, std::move(child->input), state, mode));
      QUORL_CHECK(std::visit(
          Overloaded{[&](PathResolved& resolved) -> Result<void> {
                       // A resolved path without an entry is left out of the merged directory.
                       if (resolved.entry) {
                         Node::Children& merged = stack.back().merged_children();
                         // Names arrive in ascending order, so each child belongs at the end and
                         // the hint spares a search.
                         merged.emplace_hint(merged.end(), std::move(child->name), std::move(*resolved.entry));
                       }
                       return ok();
                     },
                     [&](PathDescend& descend) -> Result<void> {
                       stack.push_back(
                           QUORL_TRY(DirectoryMergeFrame::make(std::move(descend.input), std::move(child->name))));
                       return ok();
                     }},
          step));
      continue;
    }
    DirectoryMergeFrame done = std::move(stack.back());
    stack.pop_back();
    // Copied out before the next line consumes the frame. Only the root frame has no name, and it
    // returns before the name is dereferenced.
    std::optional<std::string> name = done.name();
    Node stored = QUORL_TRY(store_directory_node(repo, std::move(done).take_merged_children(), mode));
    if (stack.empty()) return stored;
    Node::Children& parent = stack.back().merged_children();
    parent.emplace_hint(parent.end(), std::move(*name), std::move(stored));
  }
}

}  // namespace quorl::integration
