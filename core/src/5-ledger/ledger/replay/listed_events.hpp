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
// Held in place (`paged`, paged_listing.hpp), the lists are not made at all:
// each answer reads the block it needs from the checkpoint's pages, and
// whole() reads every block once for a caller that walks them all.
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
#include "ledger/replay/paged_listing.hpp"

namespace quorl::ledger {

struct ListedEvents {
  using Span = ListedSpan;

  // Held whole: the lists below. Held in place (`paged` set): the lists
  // are empty, every answer is read from the pages a block at a time
  // (paged_listing.hpp), and whole() reads them all into lists once.
  std::shared_ptr<const AscendingIds> ascending_ids;
  std::vector<std::uint32_t> by_id;
  std::vector<std::uint32_t> parent_offsets;
  std::vector<std::uint32_t> parent_positions;
  std::uint64_t base = 0;
  // Where the index begins, from `base`.
  std::uint64_t index_offset = 0;
  std::vector<Span> spans;
  std::shared_ptr<const PagedListing> paged;
  // Held in place: a record names this very checkpoint as one whose
  // snapshot's frontier is the Events no Event names (causal_order.hpp).
  bool frontier_recorded = false;

  // The listing `paged` reads in place.
  static std::shared_ptr<const ListedEvents> of_paged(std::shared_ptr<const PagedListing> paged,
                                                      bool frontier_recorded = false) {
    auto out = std::make_shared<ListedEvents>();
    out->frontier_recorded = frontier_recorded;
    out->ascending_ids = paged->ascending();
    out->base = paged->base();
    out->index_offset = paged->index_offset();
    out->paged = std::move(paged);
    return out;
  }

  std::size_t size() const { return paged ? paged->size() : by_id.size(); }
  // The k-th Event in ascending ID order.
  const id::ObjectId& ascending(std::size_t k) const { return (*ascending_ids)[k]; }
  // The rank of the first Event not below `key`, and whether it is `key`'s.
  std::pair<std::size_t, bool> lower_bound(const id::ObjectId& key) const { return ascending_ids->find(key); }
  // The position in the causal order of the Event of rank `rank`.
  std::uint32_t position_of_rank(std::size_t rank) const {
    return paged ? paged->position_of_rank(rank) : by_id[rank];
  }
  // The position of `key` in the causal order, when it is listed.
  std::optional<std::uint32_t> position(const id::ObjectId& key) const {
    const auto [rank, found] = lower_bound(key);
    if (!found) return std::nullopt;
    return position_of_rank(rank);
  }
  // The rank among the ascending IDs of the Event at `position` in the
  // causal order.
  std::uint32_t rank_at(std::size_t position) const {
    if (paged) return static_cast<std::uint32_t>(lower_bound(paged->id_at(position)).first);
    std::call_once(ranked_, [this] {
      ranks_.assign(by_id.size(), 0);
      for (std::uint32_t rank = 0; rank < by_id.size(); ++rank) ranks_[by_id[rank]] = rank;
    });
    return ranks_[position];
  }
  // The ID of the Event at `position` in the causal order.
  const id::ObjectId& id_at(std::size_t position) const {
    return paged ? paged->id_at(position) : ascending(rank_at(position));
  }
  // Where the Event at `position` lies, from `base`.
  Span span(std::size_t position) const { return paged ? paged->span(position) : spans[position]; }
  // Whether the parents of every Event are listed (always, held in place).
  bool has_parents() const { return paged || parent_offsets.size() == by_id.size() + 1; }
  // The parents of the Event at `position`, as positions.
  std::span<const std::uint32_t> parents(std::size_t position) const {
    if (paged) return paged->parents(position);
    return std::span<const std::uint32_t>(parent_positions)
        .subspan(parent_offsets[position], parent_offsets[position + 1] - parent_offsets[position]);
  }
  // The parent links of the listed Events: each one's count of parents, summed.
  std::size_t parent_links() const { return paged ? paged->parent_total() : parent_positions.size(); }
  // The listing with every list held whole: this one, or, held in place,
  // every block read into lists (once, for any number of threads).
  const ListedEvents& whole() const {
    if (!paged) return *this;
    joined_.call(0, [this] {
      PagedListing::Whole lists = paged->whole();
      auto out = std::make_unique<ListedEvents>();
      out->ascending_ids = ascending_ids;
      out->by_id = std::move(lists.by_id);
      out->parent_offsets = std::move(lists.parent_offsets);
      out->parent_positions = std::move(lists.parent_positions);
      out->base = base;
      out->index_offset = index_offset;
      out->spans = std::move(lists.spans);
      whole_ = std::move(out);
    });
    return *whole_;
  }

 private:
  // Each position's rank in `by_id`, made when first asked.
  mutable std::once_flag ranked_;
  mutable std::vector<std::uint32_t> ranks_;
  mutable base::OnceFlags joined_;
  mutable std::unique_ptr<ListedEvents> whole_;
};

}  // namespace quorl::ledger
