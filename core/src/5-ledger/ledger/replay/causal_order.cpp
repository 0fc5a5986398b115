#include "ledger/replay/causal_order.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <queue>
#include <tuple>
#include <utility>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"

namespace quorl::ledger {

namespace {

constexpr std::size_t kAppendRoom = CausalIndex::kAppendRoom;
std::atomic<bool> g_deferred_ignored{false};
std::atomic<bool> g_recorded_frontier_ignored{false};
// The most frontier Events a restore finds by searches: each costs a block
// of the IDs and one of the index, so past a few hundred the one pass over
// the parent links is cheaper.
constexpr std::size_t kLookedUpFrontier = 256;
// The Events one thread looks up the parents of, at least: below twice this
// the caller looks them all up sooner than a thread starts.
constexpr std::size_t kEventsPerLookupRun = 16384;

// The parents by number of a run of consecutive Events: the numbers, and
// how many each Event has. A run stops at its first missing parent.
struct ParentLookup {
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint32_t> counts;
  std::optional<std::pair<std::uint32_t, id::ObjectId>> missing;  // the Event's number, the parent
};

}  // namespace

Result<std::vector<id::ObjectId>> topological_order(const EventMap& events) {
  return order_ids(QUORL_TRY(topological_entries(events)));
}

std::vector<id::ObjectId> order_ids(const std::vector<const EventEntry*>& entries) {
  std::vector<id::ObjectId> order;
  order.reserve(entries.size() + kAppendRoom);
  for (const EventEntry* entry : entries) order.push_back(entry->first);
  return order;
}

bool is_walk_order(const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& parents,
                   const std::vector<history::Timestamp>& stamps, const std::vector<std::uint32_t>& ranks) {
  const std::size_t n = stamps.size();
  if (ranks.size() != n || offsets.size() != n + 1 || offsets.front() != 0 || offsets.back() != parents.size())
    return false;
  std::vector<std::uint32_t> indegree(n);
  std::vector<std::uint32_t> child_offsets(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    if (offsets[p + 1] < offsets[p]) return false;
    indegree[p] = offsets[p + 1] - offsets[p];
    for (std::uint32_t k = offsets[p]; k < offsets[p + 1]; ++k) {
      if (parents[k] >= p) return false;
      ++child_offsets[parents[k] + 1];
    }
  }
  for (std::size_t p = 0; p < n; ++p) child_offsets[p + 1] += child_offsets[p];
  std::vector<std::uint32_t> children(parents.size());
  {
    std::vector<std::uint32_t> filled(child_offsets.begin(), child_offsets.end() - 1);
    for (std::uint32_t p = 0; p < n; ++p)
      for (std::uint32_t k = offsets[p]; k < offsets[p + 1]; ++k) children[filled[parents[k]]++] = p;
  }
  using Ready = std::tuple<history::Timestamp, std::uint32_t, std::uint32_t>;  // stamp, rank, position
  std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
  for (std::uint32_t p = 0; p < n; ++p)
    if (indegree[p] == 0) ready.emplace(stamps[p], ranks[p], p);
  for (std::uint32_t p = 0; p < n; ++p) {
    if (ready.empty() || std::get<2>(ready.top()) != p) return false;
    ready.pop();
    for (std::uint32_t k = child_offsets[p]; k < child_offsets[p + 1]; ++k) {
      const std::uint32_t child = children[k];
      if (--indegree[child] == 0) ready.emplace(stamps[child], ranks[child], child);
    }
  }
  return ready.empty();
}

Result<std::vector<const EventEntry*>> topological_entries(const EventMap& events) {
  return std::move(QUORL_TRY(causal_order(events)).entries);
}

Result<CausalOrder> causal_order(const EventMap& events) {
  // Every Event's parents are read.
  events.decode_held();
  // Events are numbered in ascending ID order, so comparing numbers compares
  // IDs, and every per-Event table is a plain vector.
  const std::size_t n = events.size();
  std::vector<const EventEntry*> by_number;
  by_number.reserve(n);
  // The IDs again, side by side, so that a lookup compares with the table's
  // own copy instead of following a pointer into the map.
  std::vector<id::ObjectId> ids;
  ids.reserve(n);
  id::PositionTable number;
  const auto id_at = [&](std::uint32_t i) -> const id::ObjectId& { return ids[i]; };
  number.reserve(n);
  for (const EventEntry& entry : events) {
    by_number.push_back(&entry);
    ids.push_back(entry.first);
    number.insert(entry.first, static_cast<std::uint32_t>(by_number.size() - 1), id_at);
  }

  // Each Event's parents by number, and its Timestamp, looked up on the pool
  // in runs of consecutive numbers: each lookup stands alone, and each is a
  // wait on memory. The runs are gathered in order, each stopped at its first
  // missing parent, so the one reported is the first in number order.
  std::vector<history::Timestamp> stamps(n);
  const std::size_t run_count = std::clamp<std::size_t>(n / kEventsPerLookupRun, 1, thread_pool::available_threads());
  std::vector<ParentLookup> lookups(run_count);
  thread_pool::run(run_count, [&](std::size_t r) {
    ParentLookup& lookup = lookups[r];
    const auto begin = static_cast<std::uint32_t>(n * r / run_count);
    const auto end = static_cast<std::uint32_t>(n * (r + 1) / run_count);
    lookup.counts.reserve(end - begin);
    lookup.numbers.reserve(end - begin);
    for (std::uint32_t i = begin; i < end; ++i) {
      const history::Event& event = by_number[i]->second;
      stamps[i] = event.timestamp();
      for (const id::ObjectId& parent : event.parents()) {
        const std::optional<std::uint32_t> found = number.find(parent, id_at);
        if (!found) {
          lookup.missing = std::pair(i, parent);
          return;
        }
        lookup.numbers.push_back(*found);
      }
      lookup.counts.push_back(static_cast<std::uint32_t>(event.parents().size()));
    }
  });

  // Children lists, each ascending: children are appended in ascending order.
  std::vector<std::uint32_t> indegree(n);
  std::vector<std::uint32_t> child_count(n + 1);
  std::vector<std::uint32_t> parent_numbers;
  std::vector<std::uint32_t> parent_offsets(n + 1);
  std::uint32_t next = 0;  // the number of the Event whose parents come next
  for (ParentLookup& lookup : lookups) {
    if (lookup.missing)
      return fail(error::Error::invalid_history(by_number[lookup.missing->first]->first,
                                                format("Event references missing parent {}", lookup.missing->second)));
    std::size_t k = 0;
    for (const std::uint32_t count : lookup.counts) {
      parent_offsets[next] = static_cast<std::uint32_t>(parent_numbers.size());
      indegree[next] = count;
      for (const std::uint32_t end = static_cast<std::uint32_t>(k + count); k < end; ++k) {
        parent_numbers.push_back(lookup.numbers[k]);
        ++child_count[lookup.numbers[k]];
      }
      ++next;
    }
    lookup = {};
  }
  parent_offsets[n] = static_cast<std::uint32_t>(parent_numbers.size());
  std::vector<std::uint32_t> child_offsets(n + 1);
  for (std::size_t i = 0; i < n; ++i) child_offsets[i + 1] = child_offsets[i] + child_count[i];
  std::vector<std::uint32_t> children(parent_numbers.size());
  std::vector<std::uint32_t> filled(child_offsets.begin(), child_offsets.end() - 1);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = parent_offsets[i]; k < parent_offsets[i + 1]; ++k) children[filled[parent_numbers[k]]++] = i;

  // The ready set: earliest Timestamp first, then the smaller Event ID.
  using Ready = std::tuple<history::Timestamp, std::uint32_t>;
  std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
  for (std::uint32_t i = 0; i < n; ++i)
    if (indegree[i] == 0) ready.emplace(stamps[i], i);

  CausalOrder order;
  order.entries.reserve(n);
  // The position each number was placed at (kNone until it is), and the
  // number at each position.
  std::vector<std::uint32_t> placed(n, id::PositionTable::kNone);
  std::vector<std::uint32_t> numbers;
  numbers.reserve(n);
  while (!ready.empty()) {
    const std::uint32_t i = std::get<1>(ready.top());
    ready.pop();
    placed[i] = static_cast<std::uint32_t>(order.entries.size());
    order.entries.push_back(by_number[i]);
    numbers.push_back(i);
    for (std::uint32_t k = child_offsets[i]; k < child_offsets[i + 1]; ++k) {
      const std::uint32_t child = children[k];
      if (--indegree[child] == 0) ready.emplace(stamps[child], child);
    }
  }
  if (order.entries.size() != n) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (placed[i] == id::PositionTable::kNone)
        return fail(error::Error::invalid_history(by_number[i]->first, "Event causal graph contains a cycle"));
  }
  order.parent_offsets.reserve(n + 1);
  order.parent_positions.reserve(parent_numbers.size());
  for (const std::uint32_t i : numbers) {
    for (std::uint32_t k = parent_offsets[i]; k < parent_offsets[i + 1]; ++k)
      order.parent_positions.push_back(placed[parent_numbers[k]]);
    order.parent_offsets.push_back(static_cast<std::uint32_t>(order.parent_positions.size()));
  }
  return order;
}

void CausalIndex::rebuild(const EventMap& events, const std::vector<id::ObjectId>& order) {
  reset(order.size());
  for (const id::ObjectId& event_id : order) append(event_id, events.at(event_id).parents());
}

void CausalIndex::rebuild(const CausalOrder& order) {
  if (order.listed) {
    // A listing without a frontier to restore: indexed at once.
    *this = CausalIndex();
    listed_ = order.listed;
    base_ = listed_->size();
    build();
    return;
  }
  const bool by_ids = order.entries.empty();
  const std::size_t n = by_ids ? order.ids.size() : order.entries.size();
  reset(n);
  for (std::size_t p = 0; p < n; ++p) {
    parent_positions_.insert(parent_positions_.end(), order.parent_positions.begin() + order.parent_offsets[p],
                             order.parent_positions.begin() + order.parent_offsets[p + 1]);
    add(by_ids ? order.ids[p] : order.entries[p]->first);
  }
}

void CausalIndex::rebuild(CausalOrder&& order) {
  if (order.listed) {
    rebuild(std::as_const(order));
    return;
  }
  const bool by_ids = order.entries.empty() && !order.ids.empty();
  const std::size_t n = by_ids ? order.ids.size() : order.entries.size();
  if (order.positions.size() != n || order.parent_offsets.size() != n + 1) {
    rebuild(std::as_const(order));
    return;
  }
  *this = CausalIndex();
  const std::size_t room = n + kAppendRoom;
  if (by_ids) {
    ids_ = std::move(order.ids);
    ids_.reserve(room);
  } else {
    ids_.reserve(room);
    for (const EventEntry* entry : order.entries) ids_.push_back(entry->first);
  }
  // Not grown for the room: a table built for exactly these Events may sit
  // just under its next size, and growing it now would make every slot
  // again for a read that appends nothing. An append grows it when it must.
  positions_ = std::move(order.positions);
  parent_offsets_ = std::move(order.parent_offsets);
  parent_positions_ = std::move(order.parent_positions);
  closed_.reserve(room);
  for (std::size_t p = 0; p < n; ++p) place(parent_offsets_[p], parent_offsets_[p + 1]);
}

void CausalIndex::restore(std::shared_ptr<const ListedEvents> listed, const std::vector<id::ObjectId>& frontier) {
  *this = CausalIndex();
  const std::size_t n = listed->size();
  // A listing read in place finds its frontier from the parents' positions
  // alone (4 bytes a link, no index read), and the IDs of those few Events
  // by their positions.
  if (listed->paged && !g_deferred_ignored.load(std::memory_order_relaxed)) {
    if (listed->frontier_recorded && !g_recorded_frontier_ignored.load(std::memory_order_relaxed)) {
      // Each of the few frontier Events by a search of the ascending IDs
      // and its rank's position; an ID not listed, or a frontier not
      // strictly ascending, is left to the pass.
      std::vector<std::pair<std::uint32_t, id::ObjectId>> by_position;
      by_position.reserve(frontier.size());
      bool found_all = !frontier.empty() && frontier.size() <= kLookedUpFrontier;
      for (std::size_t k = 0; found_all && k < frontier.size(); ++k) {
        const auto [rank, listed_here] = listed->lower_bound(frontier[k]);
        found_all = listed_here && (k == 0 || frontier[k - 1] < frontier[k]);
        if (found_all) by_position.emplace_back(listed->paged->position_of_rank(rank), frontier[k]);
      }
      if (found_all) {
        std::ranges::sort(by_position, {}, &std::pair<std::uint32_t, id::ObjectId>::first);
        std::vector<std::uint32_t> at;
        at.reserve(by_position.size());
        for (const auto& [p, id] : by_position) at.push_back(p);
        defer(std::move(listed), std::move(at), std::move(by_position), true);
        return;
      }
    }
    std::vector<std::uint32_t> at = listed->paged->unnamed_positions();
    std::vector<std::pair<std::uint32_t, id::ObjectId>> by_position;
    std::vector<id::ObjectId> found;
    by_position.reserve(at.size());
    found.reserve(at.size());
    for (const std::uint32_t p : at) {
      by_position.emplace_back(p, listed->id_at(p));
      found.push_back(by_position.back().second);
    }
    std::ranges::sort(found);
    const bool stands = found == frontier;
    defer(std::move(listed), std::move(at), std::move(by_position), stands);
    frontier_found_standing_ = stands;
    return;
  }
  // The listing's frontier, the Events no Event names as a parent: a bit
  // per Event and one pass over the parents' positions, in place of the
  // index a replay builds.
  const ListedEvents& lists = listed->whole();
  std::vector<std::uint64_t> named((n + 63) / 64, 0);
  for (const std::uint32_t p : lists.parent_positions) named[p / 64] |= std::uint64_t{1} << (p % 64);
  std::vector<std::uint32_t> at;
  at.reserve(frontier.size());
  for (std::size_t word = 0; word < named.size(); ++word)
    for (std::uint64_t unnamed = ~named[word]; unnamed != 0; unnamed &= unnamed - 1) {
      const std::size_t p = word * 64 + static_cast<std::size_t>(std::countr_zero(unnamed));
      if (p < n) at.push_back(static_cast<std::uint32_t>(p));
    }
  // Their IDs, ascending: one pass over the positions by ID, so that no
  // ID is asked by its position.
  // Each is kept by its position, for the frontier and an append's parents.
  std::vector<id::ObjectId> found;
  std::vector<std::pair<std::uint32_t, id::ObjectId>> by_position;
  found.reserve(at.size());
  by_position.reserve(at.size());
  for (std::size_t rank = 0; rank < n && found.size() < at.size(); ++rank) {
    const std::uint32_t p = lists.by_id[rank];
    if ((named[p / 64] >> (p % 64) & 1) != 0) continue;
    found.push_back(listed->ascending(rank));
    by_position.emplace_back(p, found.back());
  }
  std::ranges::sort(by_position, {}, &std::pair<std::uint32_t, id::ObjectId>::first);
  defer(std::move(listed), std::move(at), std::move(by_position),
        found == frontier && !g_deferred_ignored.load(std::memory_order_relaxed));
}

void CausalIndex::defer(std::shared_ptr<const ListedEvents> listed, std::vector<std::uint32_t> at,
                        std::vector<std::pair<std::uint32_t, id::ObjectId>> by_position, bool frontier_stands) {
  base_ = listed->size();
  listed_ = std::move(listed);
  // A frontier other than the listing's is left for the load to refuse, as
  // it refuses one a replay's index does not give.
  if (!frontier_stands) {
    build();
    return;
  }
  frontier_positions_ = std::move(at);
  restored_frontier_ = std::move(by_position);
  ids_.reserve(kAppendRoom);
  closed_.reserve(kAppendRoom);
  parent_offsets_.reserve(kAppendRoom + 1);
}

void CausalIndex::build() const {
  if (!listed_) return;
  const std::shared_ptr<const ListedEvents> listed = std::move(listed_);
  const std::size_t base = base_;
  std::vector<id::ObjectId> tail_ids = std::move(ids_);
  std::vector<std::uint32_t> tail_offsets = std::move(parent_offsets_);
  std::vector<std::uint32_t> tail_parents = std::move(parent_positions_);
  listed_.reset();
  base_ = 0;
  restored_frontier_.clear();
  const std::size_t n = base + tail_ids.size();
  positions_ = id::PositionTable();
  ids_.clear();
  closed_.clear();
  frontier_positions_.clear();
  parent_offsets_.assign(1, 0);
  parent_positions_.clear();
  const std::size_t room = n + kAppendRoom;
  positions_.reserve(room);
  ids_.reserve(room);
  closed_.reserve(room);
  parent_offsets_.reserve(room + 1);
  parent_positions_.reserve(listed->parent_links() + tail_parents.size() + kAppendRoom);
  // Every Event placed as a replay places it: the checkpoint's, then those
  // appended since, whose parents are already positions.
  auto* self = const_cast<CausalIndex*>(this);
  for (std::size_t p = 0; p < base; ++p) {
    const std::span<const std::uint32_t> parents = listed->parents(p);
    parent_positions_.insert(parent_positions_.end(), parents.begin(), parents.end());
    self->add(listed->id_at(p));
  }
  for (std::size_t t = 0; t < tail_ids.size(); ++t) {
    parent_positions_.insert(parent_positions_.end(), tail_parents.begin() + tail_offsets[t],
                             tail_parents.begin() + tail_offsets[t + 1]);
    self->add(tail_ids[t]);
  }
}

void CausalIndex::set_deferred_ignored(bool ignored) { g_deferred_ignored.store(ignored, std::memory_order_relaxed); }
void CausalIndex::set_recorded_frontier_ignored(bool ignored) {
  g_recorded_frontier_ignored.store(ignored, std::memory_order_relaxed);
}

std::optional<std::vector<const EventEntry*>> CausalIndex::entries_in_order(const EventMap& events) const {
  if (events.size() != size()) return std::nullopt;
  build();
  std::vector<const EventEntry*> entries(size(), nullptr);
  for (const EventEntry& entry : events) {
    const std::optional<std::uint32_t> found = position(entry.first);
    if (!found) return std::nullopt;
    entries[*found] = &entry;
  }
  return entries;
}

void CausalIndex::reset(std::size_t events) {
  *this = CausalIndex();
  const std::size_t room = events + kAppendRoom;
  positions_.reserve(room);
  ids_.reserve(room);
  closed_.reserve(room);
  stamps_.reserve(room);
  parent_offsets_.reserve(room + 1);
  parent_positions_.reserve(room);
}

void CausalIndex::append(const id::ObjectId& event_id, const std::vector<id::ObjectId>& parents) {
  for (const id::ObjectId& parent : parents) parent_positions_.push_back(this->position(parent).value());
  add(event_id);
}

void CausalIndex::add(const id::ObjectId& event_id) {
  const auto position = static_cast<std::uint32_t>(size());
  place(parent_offsets_.back(), parent_positions_.size());
  parent_offsets_.push_back(static_cast<std::uint32_t>(parent_positions_.size()));
  positions_.insert(event_id, static_cast<std::uint32_t>(position - base_), ids_);
  ids_.push_back(event_id);
}

void CausalIndex::place(std::size_t first, std::size_t last) {
  const auto position = static_cast<std::uint32_t>(size());
  // A parent is listed once (the Event decoder refuses another), so the
  // parents are the frontier when as many as its members are all in it.
  bool closed = last - first == frontier_positions_.size();
  for (std::size_t k = first; k < last; ++k)
    closed = closed && std::ranges::binary_search(frontier_positions_, parent_positions_[k]);
  for (std::size_t k = first; k < last; ++k) {
    const auto at = std::ranges::lower_bound(frontier_positions_, parent_positions_[k]);
    if (at != frontier_positions_.end() && *at == parent_positions_[k]) frontier_positions_.erase(at);
  }
  closed_.push_back(closed ? 1 : 0);
  frontier_positions_.push_back(position);
}

const id::ObjectId& CausalIndex::listed_id_at(std::uint32_t position) const {
  const auto at = std::ranges::lower_bound(restored_frontier_, position, {},
                                           &std::pair<std::uint32_t, id::ObjectId>::first);
  if (at != restored_frontier_.end() && at->first == position) return at->second;
  return listed_->id_at(position);
}

std::vector<id::ObjectId> CausalIndex::frontier() const {
  std::vector<id::ObjectId> out;
  out.reserve(frontier_positions_.size());
  for (const std::uint32_t p : frontier_positions_) out.push_back(id_at(p));
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint32_t> CausalIndex::position(const id::ObjectId& event_id) const {
  if (listed_)
    if (const std::optional<std::uint32_t> found = listed_->position(event_id)) return found;
  const std::optional<std::uint32_t> appended = positions_.find(event_id, ids_);
  if (!appended) return std::nullopt;
  return static_cast<std::uint32_t>(*appended + base_);
}

std::uint32_t CausalIndex::next_stamp() const {
  // Sized for every position only once a walk needs it.
  if (stamps_.size() < size()) stamps_.resize(size(), 0);
  if (++stamp_ == 0) {  // wrapped: forget every old visit
    std::fill(stamps_.begin(), stamps_.end(), 0);
    stamp_ = 1;
  }
  return stamp_;
}

bool CausalIndex::descends(const id::ObjectId& descendant, const id::ObjectId& ancestor) const {
  if (descendant == ancestor) return true;
  auto d = position(descendant);
  if (!d) return false;
  auto a = position(ancestor);
  if (!a) return false;
  return descends_at(*d, *a);
}

bool CausalIndex::descends_at(std::uint32_t d, std::uint32_t a) const {
  if (d == a) return true;
  if (a > d) return false;
  if (d >= base_ && closed_[d - base_]) return true;
  build();
  if (closed_[d]) return true;
  const std::uint32_t stamp = next_stamp();
  stack_.assign(parent_positions_.begin() + parent_offsets_[d], parent_positions_.begin() + parent_offsets_[d + 1]);
  while (!stack_.empty()) {
    const std::uint32_t x = stack_.back();
    stack_.pop_back();
    if (x == a) return true;
    if (x < a || stamps_[x] == stamp) continue;
    stamps_[x] = stamp;
    if (closed_[x]) return true;  // x > a, so x descends from a
    stack_.insert(stack_.end(), parent_positions_.begin() + parent_offsets_[x],
                  parent_positions_.begin() + parent_offsets_[x + 1]);
  }
  return false;
}

bool CausalIndex::antichain(const std::vector<id::ObjectId>& parents) const {
  if (parents.size() < 2) return true;
  std::vector<std::uint32_t> listed;
  listed.reserve(parents.size());
  for (const id::ObjectId& parent : parents)
    if (auto p = position(parent)) listed.push_back(*p);
  if (listed.size() < 2) return true;
  build();
  std::sort(listed.begin(), listed.end());
  const std::uint32_t lowest = listed.front();
  auto is_listed = [&](std::uint32_t x) { return std::binary_search(listed.begin(), listed.end(), x); };
  const std::uint32_t stamp = next_stamp();
  stack_.clear();
  for (std::uint32_t p : listed)
    stack_.insert(stack_.end(), parent_positions_.begin() + parent_offsets_[p],
                  parent_positions_.begin() + parent_offsets_[p + 1]);
  while (!stack_.empty()) {
    const std::uint32_t x = stack_.back();
    stack_.pop_back();
    if (is_listed(x)) return false;
    // Nothing placed before the lowest listed parent descends from a listed one.
    if (x < lowest || stamps_[x] == stamp) continue;
    stamps_[x] = stamp;
    // x lies strictly below some listed parent and descends from every
    // Event placed before it, the lowest listed parent among them.
    if (closed_[x]) return false;
    stack_.insert(stack_.end(), parent_positions_.begin() + parent_offsets_[x],
                  parent_positions_.begin() + parent_offsets_[x + 1]);
  }
  return true;
}

}  // namespace quorl::ledger
