/*
 * Compares two Checkpoints in three ways: in full, under limits, and at a single path. The full
 * and single-path forms inspect both Checkpoints through a shared memo before they compare. The
 * bounded form reads the Checkpoints, their parents and root Trees directly, and then verifies the
 * entries that the comparison reported. Both listings collect into a sink handed to diff_trees and
 * emptied at the end.
 */
#include "diff/checkpoint_diff.hpp"

#include <set>
#include <string_view>
#include <utility>

#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "diff/targeted.hpp"
#include "error/error.hpp"

namespace quorl::diff {

Result<std::vector<DiffEntry>> diff_checkpoints(const repository::Repository& repo, const id::ObjectId& before,
                                                const id::ObjectId& after) {
  // One memo for both: the subtrees the two share are verified once; inside
  // a command that keeps a memo, once for the whole command.
  checkpoint::TreeVerificationCache own = checkpoint::command_verification_cache();
  // `verified` may refer to `own`, so `own` has to live as long as the inspections use it.
  checkpoint::TreeVerificationCache& verified = checkpoint::command_memo_or(own);
  const auto before_inspection = QUORL_TRY(checkpoint::inspect_checkpoint_for_expansion(repo, before, verified));
  const auto after_inspection = QUORL_TRY(checkpoint::inspect_checkpoint_for_expansion(repo, after, verified));
  OperationalDiffEntries sink;
  QUORL_CHECK(diff_trees(repo, before_inspection.root_tree_id, after_inspection.root_tree_id, sink));
  return std::move(sink).into_entries();
}

Result<BoundedDiff> diff_checkpoints_bounded(const repository::Repository& repo, const id::ObjectId& before,
                                             const id::ObjectId& after, const CountLimit& changed_paths,
                                             const CountLimit& tree_entries) {
  const object::Checkpoint before_checkpoint = QUORL_TRY(checkpoint::read_checkpoint(repo, before));
  const object::Checkpoint after_checkpoint = QUORL_TRY(checkpoint::read_checkpoint(repo, after));
  // The parents are read only to prove they exist and are Checkpoints.
  for (const object::Checkpoint* checkpoint : {&before_checkpoint, &after_checkpoint})
    for (const id::ObjectId& parent : checkpoint->parents()) QUORL_TRY(checkpoint::read_checkpoint(repo, parent));

  // The sink carries both limits into the comparison, so they apply while entries are gathered and
  // not to a finished list.
  BoundedDiffEntries sink(changed_paths, tree_entries);
  const id::ObjectId& before_root_id = before_checkpoint.root();
  const id::ObjectId& after_root_id = after_checkpoint.root();
  // Read even when both roots are equal, so an unreadable root is an error here and not an empty
  // diff.
  auto before_root = QUORL_TRY(checkpoint::read_root_tree(repo, before_root_id));
  // Equal roots are one Tree: checked once and never compared.
  if (after_root_id != before_root_id) {
    auto after_root = QUORL_TRY(checkpoint::read_root_tree(repo, after_root_id));
    QUORL_CHECK(diff_trees(repo, before_root_id, std::move(before_root), after_root_id, std::move(after_root), sink));
  }
  // A state verified once is not read again: many paths may name one large
  // Blob, and its verification cannot come out differently.
  std::set<std::pair<std::string_view, id::ObjectId>> verified;
  auto verify = [&](const EntryState& state) -> Result<void> {
    if (verified.contains({state.kind, state.object_id})) return {};
    QUORL_CHECK(verify_targeted_entry(repo, state));
    // Recorded after the check has succeeded. Three added paths naming one Blob cost one
    // verification; a file changed from one Blob to another costs two.
    verified.emplace(state.kind, state.object_id);
    return {};
  };
  for (const DiffEntry& entry : sink.entries()) {
    // Either side may be empty, and then there is nothing to verify for it.
    if (entry.before) QUORL_CHECK(verify(*entry.before));
    if (entry.after) QUORL_CHECK(verify(*entry.after));
  }
  BoundedDiff result;
  // Taken before the next line, which moves the sink's contents out.
  result.examined = sink.examined();
  result.entries = std::move(sink).into_entries();
  return result;
}

// The Tree that was read is dropped; callers learn only whether it could be read as a root.
Result<void> validate_diff_root_tree(const repository::Repository& repo, const id::ObjectId& root_tree_id) {
  QUORL_TRY(checkpoint::read_root_tree(repo, root_tree_id));
  return {};
}

Result<std::optional<DiffEntry>> diff_checkpoint_path(const repository::Repository& repo, const id::ObjectId& before,
                                                      const id::ObjectId& after, std::string_view path) {
  // Comes before any read of the store, so a malformed path is reported even when a Checkpoint
  // could not be read either.
  QUORL_CHECK(validate_repository_path(path, kExplainPathLabel));
  checkpoint::TreeVerificationCache own = checkpoint::command_verification_cache();
  checkpoint::TreeVerificationCache& verified = checkpoint::command_memo_or(own);
  const auto before_inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, before, verified));
  const auto after_inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, after, verified));
  // Both lookups start from the root IDs of the inspected Checkpoints, so a path is not looked up
  // until both inspections have passed.
  auto before_state = QUORL_TRY(lookup_tree_path(repo, before_inspection.root_tree_id, path));
  auto after_state = QUORL_TRY(lookup_tree_path(repo, after_inspection.root_tree_id, path));
  return diff_path_states(path, std::move(before_state), std::move(after_state));
}

}  // namespace quorl::diff
