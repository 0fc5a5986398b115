// A list of Event IDs, ascending, held either as one vector of its own or
// as runs: ranges of a shared list (a replay checkpoint's covered Events)
// and of the list's own few IDs, in order. A load completed from the
// checkpoint holds all but a few hundred of a million Events in the
// checkpoint's list already; the runs name them there instead of copying
// 33 MB of IDs into fresh memory, and every view of the list (its size, an
// ID at a position, a walk, a search, the digests hashed for a fingerprint)
// is taken from the runs as it would be from the joined vector, which only
// to_vector() builds.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "id/id.hpp"
#include "ledger/replay/ascending_ids.hpp"

namespace quorl::ledger {

class EventIdList {
 public:
  // Where a run's IDs lie: the shared list, or the list's own.
  enum class Source : unsigned char { Shared, Own };
  struct Run {
    Source source = Source::Own;
    std::size_t at = 0;
    std::size_t count = 0;
  };

  EventIdList() = default;
  // The list `ids`, held whole.
  EventIdList(std::vector<id::ObjectId> ids) : own_(std::move(ids)) {}
  // The runs `runs` over `shared` and `own`, in order; empty runs are
  // dropped. The caller has them ascending, each within its source.
  static EventIdList of_runs(std::shared_ptr<const AscendingIds> shared, std::vector<id::ObjectId> own,
                             const std::vector<Run>& runs);

  std::size_t size() const { return runs_.empty() ? own_.size() : size_; }
  bool empty() const { return size() == 0; }
  const id::ObjectId& operator[](std::size_t i) const;
  const id::ObjectId& front() const { return (*this)[0]; }
  const id::ObjectId& back() const { return (*this)[size() - 1]; }
  // Whether the list is held as runs (not as one vector).
  bool in_runs() const { return !runs_.empty(); }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = id::ObjectId;
    using difference_type = std::ptrdiff_t;
    using pointer = const id::ObjectId*;
    using reference = const id::ObjectId&;

    const_iterator() = default;
    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() {
      ++i_;
      if (++at_ == run_end_) seek(i_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    const_iterator& operator--() {
      seek(i_ - 1);
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --*this;
      return was;
    }
    const_iterator& operator+=(difference_type n) {
      seek(static_cast<std::size_t>(static_cast<difference_type>(i_) + n));
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    friend class EventIdList;
    const_iterator(const EventIdList* list, std::size_t i) : list_(list) { seek(i); }
    void seek(std::size_t i);

    const EventIdList* list_ = nullptr;
    std::size_t i_ = 0;
    const id::ObjectId* at_ = nullptr;
    const id::ObjectId* run_end_ = nullptr;
  };

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // The position of the first ID not below `id`.
  std::size_t lower_bound(const id::ObjectId& id) const;
  // The digests of the IDs at positions [first, first + count), 32 bytes
  // each one after another, into `into`: the shared list's by
  // AscendingIds::copy_digests, which keeps no copy of the blocks it reads.
  void copy_digests(std::size_t first, std::size_t count, char* into) const;
  // copy_digests with the shared list's digests taken as they lie
  // (AscendingIds::copy_digests_unproved), for a caller that proves them;
  // false when they cannot be read.
  bool copy_digests_unproved(std::size_t first, std::size_t count, char* into) const;
  // Where each Event shard's IDs begin, and where the last one's end, as
  // AscendingIds::shard_starts gives them; every ID is an Event's. A list
  // in runs takes the shared list's from it, reading none of its blocks.
  std::array<std::size_t, 257> shard_starts() const;
  // Puts `id` in its place (it is not in the list): in the vector held
  // whole, or as a run of its own between the runs.
  void insert(const id::ObjectId& id);
  // Room for `n` IDs in a list held whole (a list in runs needs none).
  void reserve(std::size_t n) {
    if (runs_.empty()) own_.reserve(n);
  }
  // The vector held whole, for the walk that builds it; a list in runs is
  // first joined into it.
  std::vector<id::ObjectId>& vector();
  // The IDs joined into one vector (a copy).
  std::vector<id::ObjectId> to_vector() const;
  // The vector held whole, or the IDs joined into `storage` and that: for
  // a caller that needs a vector, where a list in runs is rare.
  const std::vector<id::ObjectId>& as_vector(std::vector<id::ObjectId>& storage) const {
    if (runs_.empty()) return own_;
    storage = to_vector();
    return storage;
  }

  friend bool operator==(const EventIdList& a, const EventIdList& b);
  friend bool operator==(const EventIdList& a, const std::vector<id::ObjectId>& b);

 private:
  // The digests of positions [first, first + count) into `into`: the own
  // IDs' from the list, each stretch of the shared list's by
  // `shared(k, n, out)`, which answers false when they cannot be had.
  template <class Shared>
  bool copy_runs(std::size_t first, std::size_t count, char* into, const Shared& shared) const;
  // The IDs of `run` from its `from`-th on that lie one after another: a
  // pointer to the first and how many (the shared list's may lie in blocks).
  std::pair<const id::ObjectId*, std::size_t> part(const Run& run, std::size_t from) const {
    if (run.source == Source::Own) return {own_.data() + run.at + from, run.count - from};
    const auto [first, count] = shared_->run_at(run.at + from);
    return {first, std::min(count, run.count - from)};
  }
  // The run that holds position `i` (< size()), in runs_.
  std::size_t run_of(std::size_t i) const;

  std::shared_ptr<const AscendingIds> shared_;
  std::vector<id::ObjectId> own_;
  // Empty while the list is `own_` whole; else the runs, with where each
  // begins in the list.
  std::vector<Run> runs_;
  std::vector<std::size_t> starts_;
  std::size_t size_ = 0;
};

}  // namespace quorl::ledger
