// base::IndexIterator: a random-access iterator over a list read by index
// (`list[k]` giving a reference that stays valid while the list lives), for
// lists held in parts with no one array to point into: the iterator is the
// list and an index, and each step is the list's own lookup.
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>

namespace quorl::base {

template <class List, class Value>
class IndexIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = const Value*;
  using reference = const Value&;

  IndexIterator() = default;
  IndexIterator(const List* list, std::size_t k) : list_(list), k_(k) {}

  reference operator*() const { return (*list_)[k_]; }
  pointer operator->() const { return &(*list_)[k_]; }
  reference operator[](difference_type n) const { return (*list_)[k_ + static_cast<std::size_t>(n)]; }
  IndexIterator& operator++() { return ++k_, *this; }
  IndexIterator operator++(int) {
    IndexIterator was = *this;
    ++k_;
    return was;
  }
  IndexIterator& operator--() { return --k_, *this; }
  IndexIterator operator--(int) {
    IndexIterator was = *this;
    --k_;
    return was;
  }
  IndexIterator& operator+=(difference_type n) { return k_ += static_cast<std::size_t>(n), *this; }
  IndexIterator& operator-=(difference_type n) { return k_ -= static_cast<std::size_t>(n), *this; }
  friend IndexIterator operator+(IndexIterator a, difference_type n) { return a += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator a) { return a += n; }
  friend IndexIterator operator-(IndexIterator a, difference_type n) { return a -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.k_) - static_cast<difference_type>(b.k_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.k_ == b.k_; }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.k_ <=> b.k_; }
  // The index the iterator stands at.
  std::size_t index() const { return k_; }

 private:
  const List* list_ = nullptr;
  std::size_t k_ = 0;
};

}  // namespace quorl::base
