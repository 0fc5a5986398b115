#include "origin/flatten.hpp"

#include <memory>
#include <vector>

#include "origin/flatten_walk.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

Result<Snapshot> flatten_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                    OriginWorkBudget& budget) {
  const object::Checkpoint checkpoint = QUORL_TRY(checkpoint::read_checkpoint(repo, checkpoint_id));
  for (const id::ObjectId& parent : checkpoint.parents()) QUORL_CHECK(checkpoint::read_checkpoint(repo, parent));
  // The walk holds a Tree per open frame; the cache shares one copy.
  struct SharedTree {
    std::shared_ptr<const checkpoint::StoredTree> tree;
    const std::vector<object::TreeEntry>& entries() const { return tree->entries(); }
  };
  const auto read_tree = [&](const id::ObjectId& tree_id) -> Result<SharedTree> {
    if (auto found = budget.tree_cache.find(tree_id); found != budget.tree_cache.end()) return SharedTree{found->second};
    auto tree = std::make_shared<const checkpoint::StoredTree>(QUORL_TRY(checkpoint::read_tree(repo, tree_id)));
    budget.tree_cache.emplace(tree_id, tree);
    return SharedTree{std::move(tree)};
  };
  return flatten_detail::walk_tree_graph(checkpoint.root(), read_tree, budget);
}

}  // namespace quorl::origin
