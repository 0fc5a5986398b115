/*
 * Compares two Checkpoints through their root Trees, under one limit on changed paths and one on
 * examined Tree entries. Both Checkpoints, their parents and their roots are read before the
 * comparison starts; the differences then collect in a single sink, and the entries it recorded
 * are verified before the result is built. The first failure ends the work, so a caller gets a
 * finished result or an error.
 */
#include "diff/checkpoint_diff.hpp"

#include <utility>

#include "diff/objects.hpp"
#include "diff/targeted.hpp"
#include "error.hpp"

namespace quorl::diff {

Result<BoundedDiff> diff_checkpoints_bounded(const repository::Repository& repo, const id::ObjectId& before,
                                             const id::ObjectId& after, const CountLimit& changed_paths,
                                             const CountLimit& tree_entries) {
  const object::Checkpoint before_checkpoint = QUORL_TRY(read_checkpoint(repo, before));
  const object::Checkpoint after_checkpoint = QUORL_TRY(read_checkpoint(repo, after));
  // The parents are read only to prove they exist and are Checkpoints.
  for (const object::Checkpoint* checkpoint : {&before_checkpoint, &after_checkpoint})
    for (const id::ObjectId& parent : checkpoint->parents()) QUORL_TRY(read_checkpoint(repo, parent));

  BoundedDiffEntries sink(changed_paths, tree_entries);
  const id::ObjectId& before_root_id = before_checkpoint.root();
  const id::ObjectId& after_root_id = after_checkpoint.root();
  auto before_root = QUORL_TRY(read_root_tree(repo, before_root_id));
  // Equal roots are one Tree: checked once and never compared.
  if (after_root_id != before_root_id) {
    auto after_root = QUORL_TRY(read_root_tree(repo, after_root_id));
    QUORL_CHECK(diff_trees(repo, before_root_id, std::move(before_root), after_root_id, std::move(after_root), sink));
  }
  for (const DiffEntry& entry : sink.entries()) {
    // Either side may be absent, as for a path found under only one root, so each is verified only
    // when present.
    if (entry.before) QUORL_CHECK(verify_targeted_entry(repo, *entry.before));
    if (entry.after) QUORL_CHECK(verify_targeted_entry(repo, *entry.after));
  }
  BoundedDiff result;
  // The count is taken first because into_entries() is called on an rvalue and may empty the sink.
  result.examined = sink.examined();
  result.entries = std::move(sink).into_entries();
  return result;
}

Result<void> validate_diff_root_tree(const repository::Repository& repo, const id::ObjectId& root_tree_id) {
  QUORL_TRY(read_root_tree(repo, root_tree_id));
  return {};
}

}  // namespace quorl::diff
