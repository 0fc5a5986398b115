// The canonical `main` state at one point of history: the ref as the replay
// left it, and for every acceptance Event the Checkpoint it made canonical
// and its position among the acceptances in canonical causal order.
//
// Acceptances are "change_accepted" (older formats) and "change_selected"
// Events, bare or inside an OperationCommitted wrapper, counted alike. A
// history without any acceptance gives no ref and two empty maps: `main` is
// unborn. A plain value; it holds no handle and is valid only while the
// caller holds the history lock it was computed under.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger {

// A map keyed by acceptance Event, held as one vector in ascending Event ID
// order, with the lookups of std::map its callers make. At a long history
// canonical main holds every acceptance, and a node for each cost more to
// make and to free than the lookups a command makes of them.
template <class V>
class AcceptanceMap {
 public:
  using value_type = std::pair<id::ObjectId, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  AcceptanceMap() = default;
  // A repeated key keeps its first entry, as inserting them into a std::map
  // one after another would.
  AcceptanceMap(std::initializer_list<value_type> entries) : entries_(entries) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                   entries_.end());
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator find(const id::ObjectId& key) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const value_type& entry, const id::ObjectId& k) { return entry.first < k; });
    return at != entries_.end() && at->first == key ? at : entries_.end();
  }
  bool contains(const id::ObjectId& key) const { return find(key) != end(); }
  const V& at(const id::ObjectId& key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("AcceptanceMap::at");
    return found->second;
  }

  // For the one that fills it: room for `n` entries, and each appended
  // above every key before it.
  void reserve(std::size_t n) { entries_.reserve(n); }
  void append_ascending(const id::ObjectId& key, V value) { entries_.emplace_back(key, std::move(value)); }

  friend bool operator==(const AcceptanceMap&, const AcceptanceMap&) = default;

 private:
  std::vector<value_type> entries_;
};

struct CanonicalMainSnapshot {
  std::optional<CanonicalRefView> canonical_ref;
  AcceptanceMap<id::ObjectId> acceptance_checkpoints;  // acceptance Event -> target Checkpoint
  AcceptanceMap<std::uint64_t> acceptance_positions;   // acceptance Event -> 0, 1, 2, ...

  friend bool operator==(const CanonicalMainSnapshot&, const CanonicalMainSnapshot&) = default;
};

// One pass over the acceptance Events in canonical order, each target as its
// Event names it (acceptance_events: from the replay's index of them, no
// Event read); a change_selected Event without its Selection record fails as
// its view would (selection_record_missing), the first in that order.
Result<CanonicalMainSnapshot> canonical_main_snapshot_from_history(const LedgerSnapshot& snapshot);
// The same from the Selection views of `snapshot` already built
// (selection_views), for a caller that keeps them too; it cannot fail.
CanonicalMainSnapshot canonical_main_snapshot_from_selections(const LedgerSnapshot& snapshot,
                                                              const std::vector<SelectionDecisionView>& acceptances);

}  // namespace quorl::ledger
