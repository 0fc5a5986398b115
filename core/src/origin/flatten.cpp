#include "origin/flatten.hpp"

#include "origin/flatten_walk.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

Result<Snapshot> flatten_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                    OriginWorkBudget& budget) {
  const object::Checkpoint checkpoint = QUORL_TRY(checkpoint::read_checkpoint(repo, checkpoint_id));
  for (const id::ObjectId& parent : checkpoint.parents()) QUORL_CHECK(checkpoint::read_checkpoint(repo, parent));
  return flatten_detail::walk_tree_graph(
      checkpoint.root(), [&](const id::ObjectId& tree_id) { return checkpoint::read_tree(repo, tree_id); }, budget);
}

}  // namespace quorl::origin
