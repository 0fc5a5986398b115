/*
 * Turns entry lists into ordered path maps and merges two of them into a list of differences.
 */
#include "workspace/status/entry_maps.hpp"

#include <optional>
#include <utility>

namespace quorl::workspace {

Result<PathStateMap> checkpoint_entry_map(const repository::Repository& repo, const id::ObjectId& checkpoint_id) {
  return projection_entry_map(QUORL_TRY(checkpoint::checkpoint_entries(repo, checkpoint_id)));
}

PathStateMap projection_entry_map(std::span<const checkpoint::CheckpointEntry> entries) {
  PathStateMap map;
  // The end hint makes insertion cheap when entries arrive in ascending order; any other order
  // still gives a correct map.
  for (const auto& [path, entry] : entries) map.try_emplace(map.end(), path, diff::EntryState::from_entry(entry));
  return map;
}

std::vector<diff::DiffEntry> diff_entry_maps(const PathStateMap& before, const PathStateMap& after) {
  std::vector<diff::DiffEntry> changes;
  auto b = before.begin();
  auto a = after.begin();
  // Both maps ascend by path, so one merge visits every path once, in order.
  while (b != before.end() || a != after.end()) {
    // A side that has run out counts as the larger, so the other one drains. With before {a, b}
    // and after {b, c} the orders are -1, 0 and 1: a has only an old state, b has both, c only a
    // new one.
    const int order = a == after.end()    ? -1
                      : b == before.end() ? 1
                                          : b->first.compare(a->first);
    std::string_view path;
    std::optional<diff::EntryState> was;
    std::optional<diff::EntryState> now;
    if (order <= 0) {
      path = b->first;
      was = b->second;
      ++b;
    }
    if (order >= 0) {
      path = a->first;
      now = a->second;
      ++a;
    }
    if (auto change = diff::diff_path_states(path, std::move(was), std::move(now))) changes.push_back(std::move(*change));
  }
  return changes;
}

}  // namespace quorl::workspace
