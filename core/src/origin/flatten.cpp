/*
 * Flattens a checkpoint's tree graph into a Snapshot, by walking it or by reusing a flattening
 * held in the optional QueryMemo. Trees are looked for in the budget's tree cache, then in the
 * memo if there is one, and otherwise read from the repository. Both entry points charge the
 * caller's OriginWorkBudget, so one budget passed to several calls adds up their work. Whole
 * flattenings are looked up and kept by the shared form alone.
 */
#include "origin/flatten.hpp"

#include <memory>
#include <vector>

#include "origin/flatten_walk.hpp"
#include "origin/query_memo.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

namespace {

// Whether `charge` more fits `budget` as the walk's check has it.
bool fits(const NamedByteBudget& budget, std::uint64_t charge) {
  // The saturating sum stops at the top of the range, so a huge charge cannot wrap to a small
  // total and pass.
  return saturating_add(budget.used, charge) <= budget.maximum;
}

Result<Snapshot> walk_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                 OriginWorkBudget& budget) {
  QueryMemo* memo = budget.memo;
  const auto read_checkpoint = [&](const id::ObjectId& id) {
    return memo != nullptr ? memo->checkpoint(repo, id) : checkpoint::read_checkpoint(repo, id);
  };
  const object::Checkpoint checkpoint = QUORL_TRY(read_checkpoint(checkpoint_id));
  // The parents' contents are not used; reading them makes the flattening fail when a parent
  // cannot be read.
  for (const id::ObjectId& parent : checkpoint.parents()) QUORL_CHECK(read_checkpoint(parent));
  // The walk holds a Tree per open frame; the cache shares one copy.
  struct SharedTree {
    std::shared_ptr<const checkpoint::StoredTree> tree;
    const std::vector<object::TreeEntry>& entries() const { return tree->entries(); }
  };
  const auto read_tree = [&](const id::ObjectId& tree_id) -> Result<SharedTree> {
    // A tree met earlier under the same budget, in this walk or a previous one, is served from
    // here.
    if (auto found = budget.tree_cache.find(tree_id); found != budget.tree_cache.end()) return SharedTree{found->second};
    std::shared_ptr<const checkpoint::StoredTree> tree =
        memo != nullptr ? QUORL_TRY(memo->tree(repo, tree_id))
                        : std::make_shared<const checkpoint::StoredTree>(QUORL_TRY(checkpoint::read_tree(repo, tree_id)));
    budget.tree_cache.emplace(tree_id, tree);
    return SharedTree{std::move(tree)};
  };
  return flatten_detail::walk_tree_graph(checkpoint.root(), read_tree, budget);
}

}  // namespace

Result<Snapshot> flatten_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                    OriginWorkBudget& budget) {
  return walk_checkpoint(repo, checkpoint_id, budget);
}

Result<std::shared_ptr<const Snapshot>> flatten_checkpoint_shared(const repository::Repository& repo,
                                                                  const id::ObjectId& checkpoint_id,
                                                                  OriginWorkBudget& budget) {
  QueryMemo* memo = budget.memo;
  if (memo != nullptr) {
    // Every charge of a walk only grows its counter, and each check is of
    // the total so far: when the whole walk's charges fit, none of its
    // checks could fail, and the counters end where the walk would leave
    // them.
    if (const KeptFlattening* kept = memo->kept_flattening(checkpoint_id)) {
      const FlattenCharges& c = kept->charges;
      // All three counters are tested before one is changed. With a maximum of 1000 entries, 900
      // used and a kept charge of 150, the sum 1050 does not fit; control goes on to the walk
      // below with the budget untouched, and the walk reports the failure.
      if (saturating_add(budget.tree_entries, c.tree_entries) <= budget.maximum_tree_entries &&
          fits(budget.path_bytes, c.path_bytes) && fits(budget.tree_bytes, c.tree_bytes)) {
        budget.tree_entries = saturating_add(budget.tree_entries, c.tree_entries);
        budget.path_bytes.used = saturating_add(budget.path_bytes.used, c.path_bytes);
        budget.tree_bytes.used = saturating_add(budget.tree_bytes.used, c.tree_bytes);
        return kept->snapshot;
      }
    }
  }
  // The walk's cost is the growth of each counter: 40 entries before and 65 after give a charge of
  // 25. The totals themselves would include the budget's earlier work.
  const FlattenCharges before{budget.tree_entries, budget.path_bytes.used, budget.tree_bytes.used};
  // A failed walk returns here, so no flattening is kept for it.
  auto snapshot = std::make_shared<const Snapshot>(QUORL_TRY(walk_checkpoint(repo, checkpoint_id, budget)));
  if (memo != nullptr)
    memo->keep_flattening(checkpoint_id, KeptFlattening{snapshot, FlattenCharges{
                                                                      budget.tree_entries - before.tree_entries,
                                                                      budget.path_bytes.used - before.path_bytes,
                                                                      budget.tree_bytes.used - before.tree_bytes,
                                                                  }});
  return snapshot;
}

}  // namespace quorl::origin
