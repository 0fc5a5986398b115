// ledger::ListedEvents: the Events of a replay checkpoint as its body lists
// them, kept as the few flat lists the body already holds, so that neither
// the Event map nor the causal index builds a node, a slot or a hash entry
// per Event for a command that asks about a handful of them.
//
// The lists: each Event's ID by its position in the causal order, the
// positions in ascending ID order (the body's own list, which the decoder
// proved strictly ascending, so every ID is listed once), each Event's
// parents as positions (each one before its child: the decoder checked
// that), and where each Event's canonical bytes lie in the body. A lookup
// by ID is a binary search over the positions by ID; an Event's parents
// are read where they lie, with no search.
//
// Invariants: `ids`, `by_id`, `spans` have one entry per Event; `by_id` is
// a permutation of the positions whose IDs strictly ascend; when
// `parent_offsets` is not empty it has one more entry than there are
// Events, ascending, the last the length of `parent_positions`, and every
// parent lies below its child. The lists never change once made; they are
// shared (read-only, by any number of threads) by the Event map and the
// causal index of one snapshot and of the snapshots moved from it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "id/id.hpp"

namespace quorl::ledger {

struct ListedEvents {
  // Where one Event's canonical bytes lie: `base` plus the offset.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  std::vector<id::ObjectId> ids;
  std::vector<std::uint32_t> by_id;
  std::vector<std::uint32_t> parent_offsets;
  std::vector<std::uint32_t> parent_positions;
  std::uint64_t base = 0;
  std::vector<Span> spans;

  std::size_t size() const { return ids.size(); }
  // The k-th Event in ascending ID order.
  const id::ObjectId& ascending(std::size_t k) const { return ids[by_id[k]]; }
  // The rank of the first Event not below `key`, and whether it is `key`'s.
  std::pair<std::size_t, bool> lower_bound(const id::ObjectId& key) const {
    std::size_t low = 0;
    std::size_t high = by_id.size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (ascending(mid) < key)
        low = mid + 1;
      else
        high = mid;
    }
    return {low, low < by_id.size() && ascending(low) == key};
  }
  // The position of `key` in the causal order, when it is listed.
  std::optional<std::uint32_t> position(const id::ObjectId& key) const {
    const auto [rank, found] = lower_bound(key);
    if (!found) return std::nullopt;
    return by_id[rank];
  }
  // The parents of the Event at `position`, as positions.
  std::span<const std::uint32_t> parents(std::size_t position) const {
    return std::span<const std::uint32_t>(parent_positions)
        .subspan(parent_offsets[position], parent_offsets[position + 1] - parent_offsets[position]);
  }
};

}  // namespace quorl::ledger
