// The walk behind flatten_checkpoint (flatten.hpp), over any reader of
// Trees: the query reads them from the store, and a test may hand in a graph
// no content-addressed store can hold (a Tree listing itself) to reach the
// walk's guards. `read_tree(id)` returns a Result of a value whose entries()
// are the Tree's entries in stored order; its failures pass through.
#pragma once

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "origin/flatten.hpp"
#include "repository/paths.hpp"

namespace quorl::origin::flatten_detail {

// The canonical size of a Tree of `entries`: 4, and 38 and the name per entry.
inline std::uint64_t canonical_tree_size(const std::vector<object::TreeEntry>& entries) {
  std::uint64_t size = 4;
  for (const object::TreeEntry& entry : entries) size = saturating_add(size, saturating_add(38, entry.name().size()));
  return size;
}

// Adds `charge` to `budget`, or QueryLimitExceeded naming it with the total
// that would have been reached.
inline Result<void> charge(NamedByteBudget& budget, std::uint64_t charge) {
  const std::uint64_t total = saturating_add(budget.used, charge);
  if (total > budget.maximum) return fail(error::Error::query_limit_exceeded(budget.name, total, budget.maximum));
  budget.used = total;
  return ok();
}

template <class ReadTree>
Result<Snapshot> walk_tree_graph(const id::ObjectId& root_tree_id, ReadTree&& read_tree, OriginWorkBudget& budget) {
  using Tree = typename std::remove_cvref_t<decltype(read_tree(root_tree_id))>::value_type;
  struct Frame {
    std::string prefix;
    Tree tree;
    std::uint64_t depth = 0;
    std::size_t next = 0;
    bool root = false;
    id::ObjectId tree_id;
  };
  // The Trees of the open frames: a Tree met again among them is a cycle.
  std::set<id::ObjectId> active;
  auto start_frame = [&](const id::ObjectId& tree_id, std::string prefix, std::uint64_t depth,
                         bool root) -> Result<Frame> {
    if (depth > kMaxFlattenDepth)
      return fail(error::Error::invalid_tree("origin traversal exceeded maximum Tree depth"));
    if (!active.insert(tree_id).second)
      return fail(error::Error::invalid_tree(format("Tree reference cycle reaches {}", tree_id.to_string())));
    Tree tree = QUORL_TRY(read_tree(tree_id));
    QUORL_CHECK(charge(budget.tree_bytes, canonical_tree_size(tree.entries())));
    return Frame{std::move(prefix), std::move(tree), depth, 0, root, tree_id};
  };

  Snapshot snapshot;
  std::vector<Frame> stack;
  stack.push_back(QUORL_TRY(start_frame(root_tree_id, std::string(), 0, true)));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::vector<object::TreeEntry>& entries = top.tree.entries();
    if (top.next == entries.size()) {
      active.erase(top.tree_id);
      stack.pop_back();
      continue;
    }
    const object::TreeEntry& entry = entries[top.next++];
    budget.tree_entries = saturating_add(budget.tree_entries, 1);
    if (budget.tree_entries > budget.maximum_tree_entries)
      return fail(error::Error::query_limit_exceeded("origin_tree_entries", budget.tree_entries,
                                                     budget.maximum_tree_entries));
    if (top.root && entry.name() == repository::kControlDirName)
      return fail(checkpoint::require_no_reserved_root_entry(entries).error());
    std::string path = diff::append_component(top.prefix, entry.name());
    const bool directory = entry.kind() == object::EntryKind::Directory;
    QUORL_CHECK(charge(budget.path_bytes, saturating_mul(path.size(), directory ? 3 : 2)));
    // Paths mostly come in ascending order (a Tree's names are sorted), so
    // the end is tried first; a map corrects a wrong hint by itself.
    snapshot.emplace_hint(snapshot.end(), path, SnapshotEntry{path, entry.executable(), entry.kind(), entry.object()});
    if (directory) {
      const id::ObjectId child = entry.object();
      const std::uint64_t depth = top.depth + 1;
      // Its subtree is visited before the next sibling. `top` and `entry`
      // are not used once the stack may have moved.
      stack.push_back(QUORL_TRY(start_frame(child, std::move(path), depth, false)));
    }
  }
  return snapshot;
}

}  // namespace quorl::origin::flatten_detail
