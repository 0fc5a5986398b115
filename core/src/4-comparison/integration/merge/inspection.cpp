/*
 * Answers inspections through interchangeable inspectors and runs two operations over whichever
 * one the caller passes: a search through parent links and the loading of a root Tree. The
 * wrapping inspector first tries an answer the caller already holds, and turns to its fallback
 * when the counts cannot vouch for it. Errors pass through unchanged.
 */
#include "integration/merge/inspection.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::integration {

Result<checkpoint::CheckpointInspection> FullCheckpointInspector::inspect(const id::ObjectId& checkpoint_id) {
  checkpoint::InspectionWithSize inspected = QUORL_TRY(
      checkpoint::inspect_checkpoint_with_tree_limit(repo_, checkpoint_id, std::nullopt, expansion_, &verified_));
  return std::move(inspected.inspection);
}

Result<checkpoint::CheckpointInspection> ScopedCheckpointInspector::inspect(const id::ObjectId& checkpoint_id) {
  return scope_.inspect(repo_, checkpoint_id);
}

bool counts_within_expansion_bounds(const checkpoint::MaterializeStats& stats) {
  // The unique count of a walk never exceeds its expanded count: each Tree
  // read adds its entries once, however often it occurs.
  const std::uint64_t entry_bound = std::min(checkpoint::kMaxExpandedTreeEntries, checkpoint::kMaxUniqueTreeEntries);
  std::uint64_t entries = 0;
  // A sum that overflows proves nothing about the bounds, so the answer is false and
  // ProvenExpansionInspector asks its fallback.
  if (__builtin_add_overflow(stats.regular_files, stats.symlinks, &entries)) return false;
  // The root directory is counted in the stats but is no entry of any Tree: 3 files, 1 link and 2
  // directories give 3 + 1 + 1 = 5 entries. The test for zero keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t below_root = stats.directories > 0 ? stats.directories - 1 : 0;
  if (__builtin_add_overflow(entries, below_root, &entries)) return false;
  return entries <= entry_bound && stats.file_bytes <= checkpoint::kMaxExpandedFileBytes;
}

Result<checkpoint::CheckpointInspection> ProvenExpansionInspector::inspect(const id::ObjectId& checkpoint_id) {
  if (std::optional<checkpoint::CheckpointInspection> held = remembered_(checkpoint_id))
    if (!expansion_ || counts_within_expansion_bounds(held->stats)) return std::move(*held);
  return fallback_.inspect(checkpoint_id);
}

Result<bool> checkpoint_descends_from(const id::ObjectId& descendant, const id::ObjectId& ancestor,
                                      CheckpointInspector& inspector) {
  // Done even when both IDs are equal, so a broken ancestor yields its error rather than true.
  QUORL_CHECK(inspector.inspect(ancestor));
  std::vector<id::ObjectId> stack{descendant};
  std::unordered_set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId current = stack.back();
    stack.pop_back();
    if (current == ancestor) return true;
    // A Checkpoint reachable through several children can be on the stack more than once; marking
    // it when popped keeps it from being inspected and expanded again.
    if (!visited.insert(current).second) continue;
    const checkpoint::CheckpointInspection inspection = QUORL_TRY(inspector.inspect(current));
    stack.insert(stack.end(), inspection.parents.begin(), inspection.parents.end());
  }
  return false;
}

Result<Node> load_checkpoint_root_with_inspector(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                 CheckpointInspector& inspector, TreeLoadMemo* memo) {
  // This inspection has to succeed before the load, which relies on it to leave the Blobs unread.
  const checkpoint::CheckpointInspection inspection = QUORL_TRY(inspector.inspect(checkpoint_id));
  return load_inspected_root_node(repo, inspection.root_tree_id, memo);
}

}  // namespace quorl::integration
