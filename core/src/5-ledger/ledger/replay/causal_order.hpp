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
//
// An index restored from a replay checkpoint (restore()) starts from the
// checkpoint's listing (listed_events.hpp) and builds nothing per Event:
// positions are found by a binary search of the listing, parents read where
// it lists them, and the frontier is the snapshot's own. Only the Events
// appended since are indexed as above, so a write that appends a closed
// Event asks its questions (is it closed, does it descend from an earlier
// Event, which Events are the frontier) in the time of its own parents. The
// first question that needs more (whether an Event of the checkpoint is
// closed, a walk back, every entry in order) indexes every Event as a
// replay does, once.
//
// A restore takes nothing more on trust than the decoder did: the listing's
// IDs are listed once and its parents lie before their children (the
// decoder checked both), and that it is the order Kahn's walk takes is the
// writer's word under the body's digest (snapshot_codec.hpp). The frontier
// restored with the snapshot is checked against the listing's (the Events
// no Event names, a bit per Event and one pass over the parents), since a
// write takes its new Event's parents from it: an index whose frontier
// differs is built at once, and the load refuses it as before. The pass's
// answer is a fact of the checkpoint's bytes: a load that found the frontier
// standing records it under the checkpoint's header digest, and a load of
// that same checkpoint then finds the frontier's positions by searching for
// its few Events (ledger/load/frontier_record.hpp says why a record stands). The closed
// flags and the table of positions are built, not read, whenever they are.
// QUORL_TEST_IGNORE_DEFERRED_CAUSAL_INDEX builds every restored index at
// once.
//
// One thread at a time asks questions of an index (a walk reuses its
// stamps, and a deferred index builds itself on its first whole question),
// as of any of the snapshot's members that a replay writes. Code that reads
// one snapshot from several threads at once indexes it first
// (index_every_event), after which its questions only read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "history/event.hpp"
#include "id/id.hpp"
#include "id/position_table.hpp"
#include "ledger/replay/event_map.hpp"
#include "ledger/replay/listed_events.hpp"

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
  // Or, with every list above empty, a checkpoint's listing with its
  // parents (CausalIndex::restore).
  std::shared_ptr<const ListedEvents> listed;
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
  // Indexes the Events `listed` lists, in its order and with its parents
  // (both given), restored with `frontier` (ascending): deferred (above)
  // when that is the listing's frontier, at once otherwise. A listing in
  // place whose frontier a record proves (ListedEvents::frontier_recorded,
  // ledger/load/frontier_record.hpp) takes it as its frontier, finding each
  // of its Events' positions by a search, instead of the pass over every
  // parent link that finds it otherwise.
  void restore(std::shared_ptr<const ListedEvents> listed, const std::vector<id::ObjectId>& frontier);
  // Whether the last restore found, by that pass, that the listing's
  // frontier is the one restored with it: what the record is written for.
  bool frontier_found_standing() const { return frontier_found_standing_; }
  // Makes restores take the pass whatever a record proves
  // (QUORL_TEST_IGNORE_RECORDED_FRONTIER).
  static void set_recorded_frontier_ignored(bool ignored);
  // Makes every later restore index every Event at once, as a replay does
  // (QUORL_TEST_IGNORE_DEFERRED_CAUSAL_INDEX), so that a test compares the
  // answers with and without the deferral.
  static void set_deferred_ignored(bool ignored);
  // Indexes one more Event, placed after every indexed one; its parents are
  // indexed.
  void append(const id::ObjectId& event_id, const std::vector<id::ObjectId>& parents);

  std::size_t size() const { return base_ + closed_.size(); }
  // The parent links of the indexed Events: each one's count of parents, summed.
  std::size_t parent_links() const {
    return (listed_ ? listed_->parent_links() : 0) + parent_positions_.size();
  }
  // Whether the Event at `position` had exactly the frontier of the Events
  // before it as parents, and so descends from every one of them.
  bool closed(std::uint32_t position) const {
    if (position < base_) build();
    return closed_[position - base_] != 0;
  }
  std::optional<std::uint32_t> position(const id::ObjectId& event_id) const;
  // The Event at `position` (below size()).
  const id::ObjectId& id_at(std::uint32_t position) const {
    return position < base_ ? listed_id_at(position) : ids_[position - base_];
  }
  // Whether the index still answers from a restored listing (nothing built
  // per Event).
  bool deferred() const { return listed_ != nullptr; }
  // Indexes every Event now if the index is deferred, as its first whole
  // question would; nothing otherwise.
  void index_every_event() const { build(); }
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
  // Restored from `listed`, its frontier Events at positions `at` (ascending)
  // and by position `by_position`: deferred when `frontier_stands`, indexed
  // at once otherwise.
  void defer(std::shared_ptr<const ListedEvents> listed, std::vector<std::uint32_t> at,
             std::vector<std::pair<std::uint32_t, id::ObjectId>> by_position, bool frontier_stands);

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
  // Every Event indexed as a replay indexes it, when the index is deferred.
  void build() const;
  // The ID of a restored listing's position: its frontier's from the IDs
  // kept with it, any other from the listing.
  const id::ObjectId& listed_id_at(std::uint32_t position) const;

  // A deferred index: the listing of positions [0, base_); the members
  // below then hold the Events appended since, each at its position less
  // base_ (their parents at their own positions), and the frontier. Null
  // and 0 once built.
  mutable std::shared_ptr<const ListedEvents> listed_;
  mutable std::size_t base_ = 0;
  mutable id::PositionTable positions_;  // of ids_
  mutable std::vector<id::ObjectId> ids_;  // by position
  // Parents of position i are parent_positions_[parent_offsets_[i] .. parent_offsets_[i + 1]).
  mutable std::vector<std::uint32_t> parent_offsets_{0};
  mutable std::vector<std::uint32_t> parent_positions_;
  mutable std::vector<std::uint8_t> closed_;
  // The frontier of the indexed prefix, to decide whether the next Event is
  // closed: its positions ascending (the newest position is always the
  // last), so that an append reads the frontier in the time of its few
  // members, not of every position.
  mutable std::vector<std::uint32_t> frontier_positions_;
  // The restored listing's frontier, each ID by its position, so that the
  // frontier and the parents of an append are named without the listing's
  // ranks by position (made only when another listed position is asked).
  mutable std::vector<std::pair<std::uint32_t, id::ObjectId>> restored_frontier_;
  // Walk state reused across questions: a position is visited when its
  // stamp is the current one.
  mutable std::vector<std::uint32_t> stamps_;
  mutable std::uint32_t stamp_ = 0;
  mutable std::vector<std::uint32_t> stack_;
  bool frontier_found_standing_ = false;
};

}  // namespace quorl::ledger
