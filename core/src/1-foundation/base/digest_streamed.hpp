// A digest of a payload that is never held whole: handed over a span at a
// time, and for a large payload (several MiB: an installed index image)
// fetched and hashed a subtree at a time side by side on the thread pool.
// The digest is the one digest::Hasher gives for the same bytes; the tree
// code behind it is the one-shot hashing's (digest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/digest.hpp"

namespace quorl::digest {

// Where the bytes of a payload hashed in spans come from: the `length`
// bytes from `offset`, either where they already lie or copied into
// `buffer` (room for `length` bytes); null when they cannot be had. Called
// from several threads at once for a large payload.
using PayloadSpans = std::function<const char*(std::uint64_t offset, std::size_t length, char* buffer)>;

// BLAKE3 of `domain`, 0x00 and a payload of `length` bytes that `spans`
// hands over at most 1 MiB at a time; none when a span could not be had.
std::optional<Digest> domain_hash_streamed(std::string_view domain, std::uint64_t length, const PayloadSpans& spans);

// The payload `spans` hands over with the `cut_length` bytes from offset
// `cut` left out, as spans of its own: a span across the cut is put
// together in the buffer. `spans` must outlive it.
PayloadSpans spans_without(const PayloadSpans& spans, std::uint64_t cut, std::uint64_t cut_length);

// domain_hash_streamed of a payload of `length` bytes that `spans` hands
// over, and of the same payload with the `cut_length` bytes from offset
// `cut` left out (cut at most `length`; the bytes left out at most those
// after it), the bytes before the cut hashed once for both: a set's
// fingerprint with and without one of its members. None when a span could
// not be had.
struct CutDigests {
  Digest whole;
  Digest cut;
};
std::optional<CutDigests> domain_hash_streamed_with_cut(std::string_view domain, std::uint64_t length,
                                                        const PayloadSpans& spans, std::uint64_t cut,
                                                        std::uint64_t cut_length);

// Room for values that growing leaves unset: the run values of a large
// payload may be held only for the blocks a write reaches, and room taken
// for the others costs no page until something is written there.
template <class T>
struct LeftUnset : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = LeftUnset<U>;
  };
  LeftUnset() = default;
  template <class U>
  LeftUnset(const LeftUnset<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using ValueBytes = std::vector<std::uint8_t, LeftUnset<std::uint8_t>>;

// How many 64 KiB runs a 1 MiB block holds.
inline constexpr std::size_t kRunsPerBlock = 16;

// Where the run values that are not held come from: the `count` values (32
// bytes each) of the runs from run `first` on into `into`, as they were
// kept, nothing proved; false when they cannot be had.
using FetchRuns = std::function<bool(std::size_t first, std::size_t count, std::uint8_t* into)>;

// The chaining values of the subtrees a large streamed digest was joined
// from (each 1 MiB block's, and each 64 KiB run's within them), with the
// payload length they were taken at: what lets the digest of the same
// payload after a few ranges of it changed be made again from the runs
// those ranges fall in. Empty for a payload too short to be hashed by
// subtrees.
//
// The runs' values may be held for a few blocks only (`held` not empty,
// one mark a block): `units` then has room for every run, but holds the
// values of the marked blocks' runs alone; the others are where `fetch`
// finds them, and are taken (hold_block) only once they join to their
// block's value, which the blocks' join to a trusted digest proves. Such
// values stand for a payload as whole ones do, at the cost of a few small
// reads a block where whole ones cost reading and joining every run.
struct SubtreeValues {
  std::uint64_t length = 0;
  std::vector<std::uint8_t> values;  // the blocks'
  ValueBytes units;                  // the runs'
  std::vector<char> held;            // empty: every run's value is held
  FetchRuns fetch;
};

// Holds the runs' values of block `block` of `values` (taken for
// `domain`): true when they are held already or were fetched and join to
// the block's value; false otherwise (nothing is then held for it).
bool hold_block(std::string_view domain, SubtreeValues& values, std::size_t block);

// domain_hash_streamed, keeping the subtree values in `kept` (emptied when
// the payload is too short or a span could not be had).
std::optional<Digest> domain_hash_streamed(std::string_view domain, std::uint64_t length, const PayloadSpans& spans,
                                           SubtreeValues& kept);

// A range of payload bytes, from `offset`, `length` long (up to the end
// when it reaches past it).
struct ChangedRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The digest domain_hash_streamed gives for `domain` and a payload of
// `length` bytes that `spans` hands over, made from `before` (kept for the
// same domain) by hashing again only the 64 KiB runs that `changed` falls
// in and, when the length moved, the runs from the first byte that moved
// on. Exact only when every byte outside `changed` (and below both
// lengths) is the byte `before` was taken over: the caller's to know. The
// subtree values of the result replace `before`; none (a span that could
// not be had, or a block of a run hashed again whose values could not be
// held) empties it. Hashes every subtree when `before` is empty or either
// length too short to be hashed by subtrees.
std::optional<Digest> domain_hash_rehashed(std::string_view domain, SubtreeValues& before, std::uint64_t length,
                                           std::span<const ChangedRange> changed, const PayloadSpans& spans);

// The digest domain_hash_streamed gives for `domain` and the payload of
// `before` with the bytes `inserted` put in at offset `at` (a set's
// fingerprint after one member was added), made from `before` and the old
// payload, which `old_spans` hands over: every run from the one the
// inserted bytes begin in on is hashed again, and each old run those bytes
// were moved out of is hashed as it was and must give its kept value, so
// bytes `old_spans` takes from a source nothing proved (read straight from
// a file) are the very bytes `before` was taken over, or no digest is made.
// None then, when a span could not be had, when `before` is not whole for
// its length (every run's value held) or either payload is too short to be hashed by subtrees; the
// values are left as they were. Otherwise the values after replace them.
std::optional<Digest> domain_hash_inserted(std::string_view domain, SubtreeValues& before, std::uint64_t at,
                                           std::string_view inserted, const PayloadSpans& old_spans);

// True when `values` are whole for a payload of their length hashed by
// subtrees under `domain` (a value for every block and room for every
// run), each held block's value is the join of its runs' values, and the
// blocks join to `digest`: values recorded beside a digest that they
// exactly make up (a block not held yet is proved when it is held). False
// for a payload too short to be hashed by subtrees.
bool values_make_up(std::string_view domain, const SubtreeValues& values, const Digest& digest);

// Guards subtree values that are about to be made again from the bytes of
// a few changed ranges (domain_hash_rehashed): before the bytes of a run
// first change, proves that the run still hashes to its kept value, so that
// a byte damaged behind the owner's back is never taken into the new
// values. Every run domain_hash_rehashed would hash again for the ranges is
// proved: the runs they fall in, the run the old end lies in when a range
// reaches past it, and the run before a range that runs to the old end or
// past it (a truncation). The runs are proved once each, as their first
// change is announced.
//
// A run's block is held first (hold_block). When its fetched values do not
// join to the block's value (they were damaged, not the payload), the
// block's runs are hashed from the payload as it is now and taken if they
// join to it: no run of a block changes before the block is held, since
// every change is announced first.
class RunGuard {
 public:
  // `kept` (taken for `domain`) must outlive the guard; only the blocks it
  // holds change in it.
  RunGuard(std::string_view domain, SubtreeValues& kept);

  // Announces that the payload bytes of `range` are about to change;
  // `spans` hands over the payload's bytes as they are now. False once any
  // run proved differs from its kept value or could not be read: the values
  // then no longer stand for the payload, and nothing may be made from
  // them. A guard of values too short for runs proves nothing and is false.
  bool before_change(ChangedRange range, const PayloadSpans& spans);
  bool intact() const { return intact_; }

 private:
  bool prove(std::size_t run, const PayloadSpans& spans);
  bool hold(std::size_t block, const PayloadSpans& spans);

  std::string_view domain_;
  SubtreeValues& kept_;
  std::vector<char> proved_;
  bool intact_ = true;
};

}  // namespace quorl::digest
