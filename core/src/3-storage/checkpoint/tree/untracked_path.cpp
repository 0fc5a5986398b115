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
                                                             DepthLimit depth) {
  // Each distinct Tree is read once per call, however many directories name
  // it. Node-based, so the frames' pointers survive later insertions.
  std::unordered_map<id::ObjectId, StoredTree> memo;
  const StoredTree& root = memo.emplace(root_tree_id, QUORL_TRY(read_tree(repo, root_tree_id))).first->second;
  std::vector<UntrackedFrame> stack;
  stack.push_back(UntrackedFrame{{}, &root, 0});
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
    auto found = memo.find(entry.object());
    if (found == memo.end()) found = memo.emplace(entry.object(), QUORL_TRY(read_tree(repo, entry.object()))).first;
    stack.push_back(UntrackedFrame{std::move(path), &found->second, 0});
  }
  return std::nullopt;
}

}  // namespace quorl::checkpoint
