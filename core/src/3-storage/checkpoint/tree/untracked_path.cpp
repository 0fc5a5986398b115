#include "checkpoint/tree/untracked_path.hpp"

#include <unordered_map>
#include <vector>

#include "base/repo_path.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"

namespace quorl::checkpoint {

namespace {

// One pending Tree; the Tree itself lives in the call's memo.
struct UntrackedFrame {
  std::string path;
  const StoredTree* tree;
  std::size_t next = 0;
};

}  // namespace

Result<std::optional<std::string>> checkpoint_untracked_path(const repository::Repository& repo,
                                                             const id::ObjectId& root_tree_id,
                                                             const capture_policy::CapturePolicy& policy,
                                                             DepthLimit depth, const TreeMemo* kept) {
  // Each distinct Tree is read once per call, however many directories name
  // it, and none that `kept` holds. Both maps are node-based, so the frames'
  // pointers survive later insertions.
  std::unordered_map<id::ObjectId, StoredTree> memo;
  const auto tree_of = [&](const id::ObjectId& tree_id) -> Result<const StoredTree*> {
    if (kept != nullptr)
      if (auto found = kept->trees.find(tree_id); found != kept->trees.end()) return &found->second;
    auto found = memo.find(tree_id);
    if (found == memo.end()) found = memo.emplace(tree_id, QUORL_TRY(read_tree(repo, tree_id))).first;
    return &found->second;
  };
  std::vector<UntrackedFrame> stack;
  stack.push_back(UntrackedFrame{{}, QUORL_TRY(tree_of(root_tree_id)), 0});
  while (!stack.empty()) {
    UntrackedFrame& top = stack.back();
    if (top.next == top.tree->entries().size()) {
      stack.pop_back();
      continue;
    }
    const object::TreeEntry& entry = top.tree->entries()[top.next++];
    std::string path = repo_path::join(top.path, entry.name());
    if (!policy.is_tracked(path)) return path;
    if (entry.kind() != object::EntryKind::Directory) continue;
    // The root Tree lies at depth 0, so the child lies at the stack's size.
    if (stack.size() > depth.maximum) return fail(tree_depth_exceeded(depth));
    const StoredTree* child = QUORL_TRY(tree_of(entry.object()));
    stack.push_back(UntrackedFrame{std::move(path), child, 0});
  }
  return std::nullopt;
}

}  // namespace quorl::checkpoint
