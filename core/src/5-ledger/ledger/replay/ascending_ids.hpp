// ledger::AscendingIds: Event IDs in strictly ascending order, made once and
// then only read (by any number of threads), held either as one vector or as
// blocks of a replay checkpoint's body that are read the first time one of
// their IDs is asked for.
//
// A write at a long history asks where its new Event goes among a million
// covered ones and hashes the IDs from there on for the Event-set
// fingerprint; it never needs the whole list. Held as blocks, the list costs
// a load the first ID of each block (the fences, a few kilobytes), a search
// one block, and a walk from some rank the blocks from that rank on.
//
// Invariants: the IDs ascend strictly; size() never changes; the reference
// operator[] returns and the runs run_at() hands out stay valid while the
// list lives (a block once read is kept, in memory of its own: one array of
// every ID would take a huge page, zeroed, for each block a search reads).
//
// Trust (blocks): each block is read through HeldBytes, every page it lies
// in proved against the checkpoint's table of page digests; a page that
// fails throws CheckpointPageUnproved out of whatever asked (held_bytes.hpp
// says how the command then answers from the written load). The order of
// the IDs and the fences rest on the writer, which laid them out from one
// snapshot's keys, and on those digests, as every other list of the body
// does; a block whose IDs do not ascend, do not begin with its fence or do
// not end below the next fence is refused as a failed page is, so a broken
// writer is met rather than used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/index_iterator.hpp"
#include "base/once_flags.hpp"
#include "id/id.hpp"

namespace quorl::ledger {

// The digests of the `count` IDs at `ids`, 32 bytes each one after another,
// into `into`: the bytes a list of IDs is hashed and laid out as.
inline void digests_into(const id::ObjectId* ids, std::size_t count, char* into) {
  for (std::size_t k = 0; k < count; ++k) std::memcpy(into + k * sizeof(id::Digest), ids[k].digest.data(), sizeof(id::Digest));
}

class AscendingIds {
 public:
  // Where a list held as blocks reads them.
  class Blocks {
   public:
    virtual ~Blocks() = default;
    // How many IDs there are, and how many each block holds (the last one
    // the rest).
    virtual std::size_t size() const = 0;
    virtual std::size_t block_length() const = 0;
    // The first ID of each block, ascending, one per block.
    virtual const std::vector<id::ObjectId>& fences() const = 0;
    // The digests of the IDs of blocks [b, b + blocks), 32 bytes each one
    // after another, into `into` (room for their count); throws
    // CheckpointPageUnproved when they cannot be read or proved. Blocks
    // next to each other are read in one pass: read one at a time, each
    // would take its page's proof again once the page was let go.
    virtual void read_digests(std::size_t b, std::size_t blocks, char* into) const = 0;
    // The digests of the IDs of ranks [first, first + count) into `into`
    // as they lie now, proving and checking none of them, for a reader
    // that proves them itself; false when they cannot be read. By default
    // read as read_digests reads them.
    virtual bool read_ranks_unproved(std::size_t first, std::size_t count, char* into) const;
    // Where each Event shard's IDs begin (the first byte of the digest),
    // and the count after the last, when the list's writer gave them; every
    // block read is checked against them.
    virtual const std::array<std::uint32_t, 257>* shard_firsts() const { return nullptr; }
  };

  AscendingIds() = default;
  explicit AscendingIds(std::vector<id::ObjectId> ids) : ids_(std::move(ids)), size_(ids_.size()) {}
  explicit AscendingIds(std::shared_ptr<const Blocks> blocks);
  ~AscendingIds();
  AscendingIds(const AscendingIds&) = delete;
  AscendingIds& operator=(const AscendingIds&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether the list is held as blocks.
  bool paged() const { return blocks_ != nullptr; }
  // Held as blocks, where each shard's IDs begin, as the writer gave them.
  const std::array<std::uint32_t, 257>* shard_firsts() const {
    return blocks_ == nullptr ? nullptr : blocks_->shard_firsts();
  }
  const id::ObjectId& operator[](std::size_t k) const {
    if (blocks_ == nullptr) return ids_[k];
    return *run_at(k).first;
  }
  // The IDs from rank `k` (below size()) that lie one after another: a
  // pointer to the first and how many.
  std::pair<const id::ObjectId*, std::size_t> run_at(std::size_t k) const;
  // The rank of the first ID not below `key`: a search of the fences, then
  // of the one block it can lie in.
  std::size_t lower_bound(const id::ObjectId& key) const;
  // The blocks the searches for `keys` (ascending) will read, read now side
  // by side on the pool: a hint, with no answer of its own (a block that
  // fails is read again, and fails, where it is asked for).
  void read_ahead(const std::vector<id::ObjectId>& keys) const;
  // Where each Event shard's IDs begin (by the first byte of their
  // digests), and where the last one's end (size() unless the IDs are out
  // of shard order); every ID is an Event's. Held as blocks, the shard
  // firsts their writer gave (each block read is checked against them), so
  // that no block is read; else a search per shard.
  std::array<std::size_t, 257> shard_starts() const;
  // Whether `key` is listed, and its rank.
  std::pair<std::size_t, bool> find(const id::ObjectId& key) const {
    const std::size_t at = lower_bound(key);
    return {at, at < size_ && (*this)[at] == key};
  }
  // The digests of the IDs of ranks [first, first + count), 32 bytes each
  // one after another, into `into`. Held as blocks, a block read already is
  // copied from; blocks not read yet are read (a run of them in one pass)
  // and checked whole as a search reads them, but not kept: a walk over
  // most of the list (a fingerprint's) leaves no copy of the blocks it
  // passed, which would take fresh memory of their size.
  void copy_digests(std::size_t first, std::size_t count, char* into) const;
  // copy_digests of IDs whose digests the caller proves itself: held as
  // blocks, those not read yet are taken as they lie (Blocks::
  // read_ranks_unproved), neither proved nor checked; false when they
  // cannot be read.
  bool copy_digests_unproved(std::size_t first, std::size_t count, char* into) const;
  // Every ID as one vector: the list's own, or, held as blocks, every block
  // read into one (once): for a caller that walks them all.
  const std::vector<id::ObjectId>& whole() const;

  friend bool operator==(const AscendingIds& a, const std::vector<id::ObjectId>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < b.size(); ++k)
      if (!(a[k] == b[k])) return false;
    return true;
  }

  using const_iterator = base::IndexIterator<AscendingIds, id::ObjectId>;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  // Block `b` read into its place, once.
  void read(std::size_t b) const;
  // The digests of ranks [first, first + count) into `into`: those of
  // blocks read already from their places, each run of blocks not read
  // yet by `unread(b, last, k, take, out)` (blocks [b, last], ranks
  // [k, k + take) of them, into `out`), which answers false when they
  // cannot be had; false then.
  template <class Unread>
  bool copy_runs(std::size_t first, std::size_t count, char* into, const Unread& unread) const;
  // Throws CheckpointPageUnproved unless `digests` (block `b`'s, `count`
  // of them) ascend from the block's fence to below the next one.
  void check_block(std::size_t b, const char* digests, std::size_t count) const;

  std::vector<id::ObjectId> ids_;
  std::size_t size_ = 0;
  std::shared_ptr<const Blocks> blocks_;
  std::size_t block_length_ = 0;
  // Each block's IDs, once read.
  mutable std::unique_ptr<std::unique_ptr<id::ObjectId[]>[]> places_;
  mutable std::unique_ptr<base::OnceFlags> read_;
  mutable base::OnceFlags joined_;
  mutable std::vector<id::ObjectId> whole_;
};

}  // namespace quorl::ledger
