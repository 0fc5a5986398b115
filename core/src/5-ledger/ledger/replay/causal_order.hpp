// The causal order of a set of Events, and the index of it that answers
// descent questions during replay.
//
// History has no head and no sequence numbers: the one order among Events is
// Kahn's order over parent links, choosing among ready Events the earliest
// Timestamp, then the smaller Event ID. It is a function of the set of Events
// only, whatever order they were found in.
//
// CausalIndex keeps, for every Event of a replayed snapshot, its position in
// that order, its parents as positions, and whether it was "closed": whether
// its parents were exactly the frontier of the Events before it. A closed
// Event descends from every Event placed before it (each of them is, or lies
// below, some frontier Event), so the common question "does the Event being
// replayed descend from that earlier one?" costs one lookup for histories
// written by appending to the frontier. Other questions walk back with a
// reusable visited stamp and never expand an Event placed before the
// ancestor sought, since nothing placed earlier can descend from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/event.hpp"
#include "id/id.hpp"
#include "id/position_table.hpp"
#include "ledger/replay/event_map.hpp"

namespace quorl::ledger {

using EventEntry = EventMap::value_type;

// Kahn's order of `events`. InvalidHistory "Event references missing parent
// {}" (carried by the smallest child Event ID, at its smallest missing
// parent) or "Event causal graph contains a cycle" (carried by the smallest
// Event ID left unordered). The map is not changed.
Result<std::vector<id::ObjectId>> topological_order(const EventMap& events);
// The same order as the map's own entries, for a caller that walks every
// Event in it: a search of a large map per position costs more than the
// rest of a replay step. The pointers hold while the map keeps its entries.
Result<std::vector<const EventEntry*>> topological_entries(const EventMap& events);

// That order's entries with the positions of each one's parents, in the
// order the Event lists them: the parents of position i are
// parent_positions[parent_offsets[i] .. parent_offsets[i + 1]).
struct CausalOrder {
  std::vector<const EventEntry*> entries;
  std::vector<std::uint32_t> parent_offsets{0};
  std::vector<std::uint32_t> parent_positions;
  // Empty, or the position of every entry's ID, each once (a finder that
  // already built one hands it on, and the causal index need not build its
  // own).
  id::PositionTable positions;
  // Empty, or the IDs of the order when `entries` was left empty (a
  // restored snapshot whose Events are held as bytes, and are not decoded
  // for an entry each): what the causal index takes in their place.
  std::vector<id::ObjectId> ids;
};
// The same, with the same failures; the order is found once for both.
Result<CausalOrder> causal_order(const EventMap& events);
// The IDs of `entries`, with room for the Events a writer appends next, so
// that appending one does not move the whole order.
std::vector<id::ObjectId> order_ids(const std::vector<const EventEntry*>& entries);
// Whether positions 0 .. n-1 of a listed order are the one Kahn's walk
// above takes: at each step, of the positions whose parents are all taken,
// the one of the earliest `stamps`, then of the smallest `ranks` (its ID's
// rank among all the listed IDs). The parents of position p lie at
// parent_positions[parent_offsets[p] .. parent_offsets[p + 1]); a parent
// listed twice is waited for twice, as in the walk over a map. False for a
// parent at p or later (or not listed), and for lists of other lengths.
bool is_walk_order(const std::vector<std::uint32_t>& parent_offsets,
                   const std::vector<std::uint32_t>& parent_positions,
                   const std::vector<history::Timestamp>& stamps, const std::vector<std::uint32_t>& ranks);

class CausalIndex {
 public:
  // The Events past those indexed that its lists have room for, so that a
  // writer's append does not move them.
  static constexpr std::size_t kAppendRoom = 64;
  // Indexes `order`, every Event of which is a key of `events` placed after
  // its parents.
  void rebuild(const EventMap& events, const std::vector<id::ObjectId>& order);
  // The same from that order with its parents' positions, which are then
  // not searched for.
  void rebuild(const CausalOrder& order);
  // The same, taking the order's lists and its table of positions (when it
  // holds one for every entry) instead of copying them.
  void rebuild(CausalOrder&& order);
  // Indexes one more Event, placed after every indexed one; its parents are
  // indexed.
  void append(const id::ObjectId& event_id, const std::vector<id::ObjectId>& parents);

  std::size_t size() const { return closed_.size(); }
  // The parent links of the indexed Events: each one's count of parents, summed.
  std::size_t parent_links() const { return parent_positions_.size(); }
  // Whether the Event at `position` had exactly the frontier of the Events
  // before it as parents, and so descends from every one of them.
  bool closed(std::uint32_t position) const { return closed_[position] != 0; }
  std::optional<std::uint32_t> position(const id::ObjectId& event_id) const;
  // The Event at `position` (below size()).
  const id::ObjectId& id_at(std::uint32_t position) const { return ids_[position]; }
  // The entries of `events` at their positions when the index holds exactly
  // the Events of `events` (one pass over the map and a position each, no
  // search of it); otherwise nothing.
  std::optional<std::vector<const EventEntry*>> entries_in_order(const EventMap& events) const;

  // The indexed Events that no indexed Event names as a parent, ascending by ID.
  std::vector<id::ObjectId> frontier() const;

  // Inclusive descent: true when the two are equal or `ancestor` is reachable
  // from `descendant` through parent links. An Event that is not indexed has
  // no ancestors here.
  bool descends(const id::ObjectId& descendant, const id::ObjectId& ancestor) const;
  // True when no listed parent is a strict ancestor of another listed one;
  // unindexed parents contribute nothing.
  bool antichain(const std::vector<id::ObjectId>& parents) const;

 private:
  bool descends_at(std::uint32_t descendant, std::uint32_t ancestor) const;
  void reset(std::size_t events);
  // Indexes `event_id` at the next position, its parents' positions being
  // those pushed on parent_positions_ since the last offset.
  void add(const id::ObjectId& event_id);
  // Places the next position, whose parents' positions are
  // parent_positions_[first, last): whether it is closed, and the frontier
  // after it.
  void place(std::size_t first, std::size_t last);
  std::uint32_t next_stamp() const;

  id::PositionTable positions_;  // of ids_
  std::vector<id::ObjectId> ids_;  // by position
  // Parents of position i are parent_positions_[parent_offsets_[i] .. parent_offsets_[i + 1]).
  std::vector<std::uint32_t> parent_offsets_{0};
  std::vector<std::uint32_t> parent_positions_;
  std::vector<std::uint8_t> closed_;
  // The frontier of the indexed prefix, to decide whether the next Event is
  // closed: a flag per position, and the flagged positions ascending (the
  // newest position is always the last), so that an append reads the
  // frontier in the time of its few members, not of every position.
  std::vector<std::uint8_t> in_frontier_;
  std::vector<std::uint32_t> frontier_positions_;
  // Walk state reused across questions: a position is visited when its
  // stamp is the current one.
  mutable std::vector<std::uint32_t> stamps_;
  mutable std::uint32_t stamp_ = 0;
  mutable std::vector<std::uint32_t> stack_;
};

}  // namespace quorl::ledger
