// ledger::ListedEvents: the Events of a replay checkpoint as its body lists
// them, kept as the few flat lists the body already holds, so that neither
// the Event map nor the causal index builds a node, a slot or a hash entry
// per Event for a command that asks about a handful of them.
//
// The lists: the IDs in ascending order (the keys the load also hands on
// as the covered Events', one list shared by both), each one's position in
// the causal order by its rank (the body's positions by ID, which the
// decoder proved strictly ascending along the IDs, so every ID is listed
// once), each Event's parents as positions (each one before its child: the
// decoder checked that), and where each Event's canonical bytes lie in the
// body. A lookup by ID is a binary search of the ascending IDs, with the
// position beside its rank; an Event's parents are read where they lie,
// with no search. No list of the IDs by position is kept: the snapshot's
// `order` is that list already, and the causal index asks an ID by position
// only for the few Events of its frontier or when it builds itself whole,
// so the ranks by position that answer it are made the first time one is
// asked (once, under a once-flag, for any number of threads).
//
// Invariants: `ascending_ids`, `by_id`, `spans` have one entry per Event;
// `ascending_ids` strictly ascends; `by_id` is a permutation of the
// positions; when `parent_offsets` is not empty it has one more entry than
// there are Events, ascending, the last the length of `parent_positions`,
// and every parent lies below its child. The lists never change once made;
// they are shared (read-only, by any number of threads) by the Event map
// and the causal index of one snapshot and of the snapshots moved from it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "id/id.hpp"
#include "ledger/replay/ascending_ids.hpp"

namespace quorl::ledger {

struct ListedEvents {
  // Where one Event's canonical bytes lie: `base` plus the offset.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  std::shared_ptr<const AscendingIds> ascending_ids;
  std::vector<std::uint32_t> by_id;
  std::vector<std::uint32_t> parent_offsets;
  std::vector<std::uint32_t> parent_positions;
  std::uint64_t base = 0;
  std::vector<Span> spans;

  std::size_t size() const { return by_id.size(); }
  // The k-th Event in ascending ID order.
  const id::ObjectId& ascending(std::size_t k) const { return (*ascending_ids)[k]; }
  // The rank of the first Event not below `key`, and whether it is `key`'s.
  std::pair<std::size_t, bool> lower_bound(const id::ObjectId& key) const { return ascending_ids->find(key); }
  // The position of `key` in the causal order, when it is listed.
  std::optional<std::uint32_t> position(const id::ObjectId& key) const {
    const auto [rank, found] = lower_bound(key);
    if (!found) return std::nullopt;
    return by_id[rank];
  }
  // The rank among the ascending IDs of the Event at `position` in the
  // causal order.
  std::uint32_t rank_at(std::size_t position) const {
    std::call_once(ranked_, [this] {
      ranks_.assign(by_id.size(), 0);
      for (std::uint32_t rank = 0; rank < by_id.size(); ++rank) ranks_[by_id[rank]] = rank;
    });
    return ranks_[position];
  }
  // The ID of the Event at `position` in the causal order.
  const id::ObjectId& id_at(std::size_t position) const { return ascending(rank_at(position)); }
  // The parents of the Event at `position`, as positions.
  std::span<const std::uint32_t> parents(std::size_t position) const {
    return std::span<const std::uint32_t>(parent_positions)
        .subspan(parent_offsets[position], parent_offsets[position + 1] - parent_offsets[position]);
  }

 private:
  // Each position's rank in `by_id`, made when first asked.
  mutable std::once_flag ranked_;
  mutable std::vector<std::uint32_t> ranks_;
};

}  // namespace quorl::ledger
