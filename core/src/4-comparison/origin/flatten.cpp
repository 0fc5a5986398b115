#include "origin/flatten.hpp"

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/thread_pool.hpp"
#include "origin/flatten_walk.hpp"
#include "origin/query_memo.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

namespace {

using SharedStoredTree = std::shared_ptr<const checkpoint::StoredTree>;
using TreesAhead = std::unordered_map<id::ObjectId, Result<SharedStoredTree>>;

// Whether `charge` more fits `budget` as the walk's check has it.
bool fits(const NamedByteBudget& budget, std::uint64_t charge) {
  return saturating_add(budget.used, charge) <= budget.maximum;
}

// The store's answers for the Trees below `root`, read a level at a time on
// the pool before the walk asks for them in its own order. Which Trees the
// walk reads depends only on the Trees themselves, so reading them early
// changes nothing but when; the walk takes each answer as it comes to it,
// and a failure it never comes to is never reported. Nothing is read past
// the deepest level the walk may open, nor once the Trees read hold more
// entries than the walk may still visit (it fails before needing more).
TreesAhead read_trees_ahead(const repository::Repository& repo, const id::ObjectId& root,
                            const OriginWorkBudget& budget) {
  const auto kept = [&](const id::ObjectId& tree) -> SharedStoredTree {
    if (auto found = budget.tree_cache.find(tree); found != budget.tree_cache.end()) return found->second;
    return budget.memo != nullptr ? budget.memo->kept_tree(tree) : nullptr;
  };
  const std::uint64_t room = budget.maximum_tree_entries - std::min(budget.tree_entries, budget.maximum_tree_entries);
  TreesAhead ahead;
  std::unordered_set<id::ObjectId> seen{root};
  std::vector<id::ObjectId> level{root};
  std::uint64_t entries = 0;
  for (std::uint64_t depth = 0; !level.empty() && depth <= kMaxFlattenDepth && entries <= room; ++depth) {
    std::vector<id::ObjectId> reads;
    for (const id::ObjectId& tree : level)
      if (!kept(tree)) reads.push_back(tree);
    std::vector<std::optional<Result<SharedStoredTree>>> answers(reads.size());
    // A level of a few Trees is read here alone: starting threads would
    // cost more.
    thread_pool::run(
        reads.size(),
        [&](std::size_t i) {
          Result<checkpoint::StoredTree> read = checkpoint::read_tree(repo, reads[i]);
          if (read)
            answers[i].emplace(std::make_shared<const checkpoint::StoredTree>(std::move(*read)));
          else
            answers[i].emplace(fail(std::move(read).error()));
        },
        16);
    for (std::size_t i = 0; i < reads.size(); ++i) ahead.emplace(reads[i], std::move(*answers[i]));
    std::vector<id::ObjectId> next;
    for (const id::ObjectId& tree : level) {
      SharedStoredTree read = kept(tree);
      if (!read) {
        const Result<SharedStoredTree>& answer = ahead.at(tree);
        if (!answer) continue;
        read = *answer;
      }
      entries = saturating_add(entries, read->entries().size());
      for (const object::TreeEntry& entry : read->entries())
        if (entry.kind() == object::EntryKind::Directory && seen.insert(entry.object()).second)
          next.push_back(entry.object());
    }
    level = std::move(next);
  }
  return ahead;
}

Result<Snapshot> walk_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                 OriginWorkBudget& budget) {
  QueryMemo* memo = budget.memo;
  const auto read_checkpoint = [&](const id::ObjectId& id) {
    return memo != nullptr ? memo->checkpoint(repo, id) : checkpoint::read_checkpoint(repo, id);
  };
  const object::Checkpoint checkpoint = QUORL_TRY(read_checkpoint(checkpoint_id));
  for (const id::ObjectId& parent : checkpoint.parents()) QUORL_CHECK(read_checkpoint(parent));
  TreesAhead ahead = read_trees_ahead(repo, checkpoint.root(), budget);
  // The walk holds a Tree per open frame; the cache shares one copy.
  struct SharedTree {
    SharedStoredTree tree;
    const std::vector<object::TreeEntry>& entries() const { return tree->entries(); }
  };
  const auto read_tree = [&](const id::ObjectId& tree_id) -> Result<SharedTree> {
    if (auto found = budget.tree_cache.find(tree_id); found != budget.tree_cache.end())
      return SharedTree{found->second};
    SharedStoredTree tree = memo != nullptr ? memo->kept_tree(tree_id) : nullptr;
    if (!tree) {
      if (auto found = ahead.find(tree_id); found != ahead.end()) {
        tree = QUORL_TRY(std::move(found->second));
        if (memo != nullptr) memo->keep_tree(tree_id, tree);
      } else if (memo != nullptr) {
        tree = QUORL_TRY(memo->tree(repo, tree_id));
      } else {
        tree = std::make_shared<const checkpoint::StoredTree>(QUORL_TRY(checkpoint::read_tree(repo, tree_id)));
      }
    }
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
      if (saturating_add(budget.tree_entries, c.tree_entries) <= budget.maximum_tree_entries &&
          fits(budget.path_bytes, c.path_bytes) && fits(budget.tree_bytes, c.tree_bytes)) {
        budget.tree_entries = saturating_add(budget.tree_entries, c.tree_entries);
        budget.path_bytes.used = saturating_add(budget.path_bytes.used, c.path_bytes);
        budget.tree_bytes.used = saturating_add(budget.tree_bytes.used, c.tree_bytes);
        return kept->snapshot;
      }
    }
  }
  const FlattenCharges before{budget.tree_entries, budget.path_bytes.used, budget.tree_bytes.used};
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
