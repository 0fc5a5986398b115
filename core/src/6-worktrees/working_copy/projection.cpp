/*
 * Flattens the applied Checkpoint and compares it with a projection of the root by merging two
 * path-ordered lists, and turns single Trees into maps keyed by name. The merge relies on both
 * sides being sorted in the same order with each path held once, which is settled before it
 * starts. The two map functions share one builder and differ in whether the reserved Git name is
 * dropped.
 */
#include "working_copy/projection.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/tree_read.hpp"

namespace quorl::working_copy {

namespace {

using PathEntry = checkpoint::CheckpointEntry;

bool path_less(const PathEntry* a, const PathEntry* b) { return a->first < b->first; }
bool same_path(const PathEntry* a, const PathEntry* b) { return a->first == b->first; }

// One side of the comparison ascending by path, each path once (the first
// pair given for it). The listings handed in are sorted already, which costs
// one pass to confirm; anything else is sorted here.
std::vector<const PathEntry*> ordered_side(std::span<const PathEntry> entries, bool leave_out_git) {
  // Holds pointers into `entries`, not copies, so the caller's listing must outlive the returned
  // vector.
  std::vector<const PathEntry*> side;
  side.reserve(entries.size());
  for (const PathEntry& entry : entries) {
    if (leave_out_git && capture_policy::is_reserved_git_source_path(entry.first)) continue;
    side.push_back(&entry);
  }
  // The sort must be stable for the first pair of a path to win: b, a(1), a(2) becomes a(1), a(2),
  // b, and the step below keeps a(1), b.
  if (!std::ranges::is_sorted(side, path_less)) std::ranges::stable_sort(side, path_less);
  const auto repeated = std::ranges::unique(side, same_path);
  side.erase(repeated.begin(), repeated.end());
  return side;
}

EntryMap entry_map(const std::vector<object::TreeEntry>& entries, bool leave_out_git) {
  EntryMap map;
  for (const object::TreeEntry& entry : entries) {
    // A name holds no "/", so only ".git" itself is left out.
    if (leave_out_git && capture_policy::is_reserved_git_source_path(entry.name())) continue;
    // emplace leaves an existing key alone, so the first entry of a repeated name stays.
    map.emplace(entry.name(), entry);
  }
  return map;
}

}  // namespace

Result<std::vector<diff::DiffEntry>> projection_changes(const repository::Repository& repo,
                                                        const id::ObjectId& applied_checkpoint_id,
                                                        std::span<const checkpoint::CheckpointEntry> projection,
                                                        checkpoint::TreeVerificationCache* cache) {
  // Must stay alive through the merge, since `before` points into it.
  const std::vector<PathEntry> applied = QUORL_TRY(
      checkpoint::checkpoint_entries(repo, applied_checkpoint_id, checkpoint::kMaxListedPaths, cache));
  const std::vector<const PathEntry*> before = ordered_side(applied, true);
  const std::vector<const PathEntry*> after = ordered_side(projection, false);
  std::vector<diff::DiffEntry> changes;
  std::size_t b = 0;
  std::size_t a = 0;
  // Both sides ascend by path, so one merge visits every path either holds
  // once, in order.
  while (b < before.size() || a < after.size()) {
    // Negative takes from before, positive from after, zero from both. With before {a, c} and
    // after {a, b}: a gives 0, c against b gives 1 and adds b, then after is exhausted, so -1
    // removes c. The loop condition rules out both sides being exhausted, so compare sees two
    // valid indexes.
    const int order = a == after.size()    ? -1
                      : b == before.size() ? 1
                                           : before[b]->first.compare(after[a]->first);
    std::string_view path;
    std::optional<diff::EntryState> before_state;
    std::optional<diff::EntryState> after_state;
    if (order <= 0) {
      path = before[b]->first;
      before_state = diff::EntryState::from_entry(before[b++]->second);
    }
    if (order >= 0) {
      path = after[a]->first;
      after_state = diff::EntryState::from_entry(after[a++]->second);
    }
    // A path whose states make no change yields no value and is left out.
    if (auto change = diff::diff_path_states(path, std::move(before_state), std::move(after_state)))
      changes.push_back(std::move(*change));
  }
  return changes;
}

Result<EntryMap> root_entry_map(const repository::Repository& repo, const id::ObjectId& checkpoint_id) {
  return entry_map(QUORL_TRY(checkpoint::checkpoint_root_entries(repo, checkpoint_id)), true);
}

Result<EntryMap> expected_directory_entries(const repository::Repository& repo, const object::TreeEntry& directory) {
  const checkpoint::StoredTree tree = QUORL_TRY(checkpoint::read_tree(repo, directory.object()));
  return entry_map(tree.entries(), false);
}

}  // namespace quorl::working_copy
