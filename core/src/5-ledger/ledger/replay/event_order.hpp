// ledger::EventOrder: a snapshot's Events in causal order, with the part of
// std::vector's interface the ledger uses.
//
// Two parts, one after the other: the Events a replay checkpoint's listing
// holds (listed_events.hpp), asked of the listing by position and never
// copied out of it, then the Events the order holds itself (every Event of
// a replayed snapshot, or those a load or a write appended after the listed
// ones). A write at a million Events asks its order for its length, its
// last few Events and the Events it appends; kept as the listing, the
// covered part costs it nothing, where a vector of every ID costs 33 MB
// made and filled at every load.
//
// Invariants: the listed part never changes; whatever changes the order in
// place (resize, insert, erase, data()) reaches the order's own part only,
// and is only asked of an order with no listed part, or past it (push_back
// and pop_back of appended Events); references handed out stay valid as a
// std::vector's would (the listing keeps what it hands out for its life).
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/index_iterator.hpp"
#include "id/id.hpp"
#include "ledger/replay/listed_events.hpp"

namespace quorl::ledger {

class EventOrder {
 public:
  using value_type = id::ObjectId;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const id::ObjectId&;
  using const_reference = const id::ObjectId&;

  EventOrder() = default;
  EventOrder(std::vector<id::ObjectId> ids) : own_(std::move(ids)) {}
  EventOrder(std::initializer_list<id::ObjectId> ids) : own_(ids) {}
  EventOrder& operator=(std::vector<id::ObjectId> ids) {
    listed_.reset();
    listed_count_ = 0;
    own_ = std::move(ids);
    return *this;
  }
  // The Events `listing` holds, in its order, and none of the order's own.
  static EventOrder of_listed(std::shared_ptr<const ListedEvents> listing) {
    EventOrder order;
    order.listed_count_ = listing == nullptr ? 0 : listing->size();
    order.listed_ = std::move(listing);
    return order;
  }

  std::size_t size() const { return listed_count_ + own_.size(); }
  bool empty() const { return size() == 0; }
  // How many of the Events are the listing's.
  std::size_t listed_count() const { return listed_count_; }
  const id::ObjectId& operator[](std::size_t p) const {
    return p < listed_count_ ? listed_->id_at(p) : own_[p - listed_count_];
  }
  const id::ObjectId& front() const { return (*this)[0]; }
  const id::ObjectId& back() const { return (*this)[size() - 1]; }

  void push_back(const id::ObjectId& id) { own_.push_back(id); }
  void pop_back() { own_.pop_back(); }
  void reserve(std::size_t n) { own_.reserve(n > listed_count_ ? n - listed_count_ : 0); }
  std::size_t capacity() const { return listed_count_ + own_.capacity(); }
  void clear() {
    listed_.reset();
    listed_count_ = 0;
    own_.clear();
  }
  // The order's own part, for what builds or changes an order in place: the
  // whole order where nothing is listed.
  std::vector<id::ObjectId>& own() { return own_; }
  const std::vector<id::ObjectId>& own() const { return own_; }
  // Every Event's ID, as one vector (a copy).
  std::vector<id::ObjectId> to_vector() const { return std::vector<id::ObjectId>(begin(), end()); }
  void resize(std::size_t n) { own_.resize(n - listed_count_); }
  id::ObjectId* data() { return own_.data(); }

  using const_iterator = base::IndexIterator<EventOrder, id::ObjectId>;
  using iterator = const_iterator;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // In the order's own part (at or past the listed Events).
  void insert(const_iterator at, const id::ObjectId& id) {
    own_.insert(own_.begin() + static_cast<difference_type>(at.index() - listed_count_), id);
  }
  void erase(const_iterator at) { own_.erase(own_.begin() + static_cast<difference_type>(at.index() - listed_count_)); }

  friend bool operator==(const EventOrder& a, const EventOrder& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t p = 0; p < a.size(); ++p)
      if (!(a[p] == b[p])) return false;
    return true;
  }
  friend bool operator==(const EventOrder& a, const std::vector<id::ObjectId>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t p = 0; p < b.size(); ++p)
      if (!(a[p] == b[p])) return false;
    return true;
  }

 private:
  std::shared_ptr<const ListedEvents> listed_;
  std::size_t listed_count_ = 0;
  std::vector<id::ObjectId> own_;
};

}  // namespace quorl::ledger
