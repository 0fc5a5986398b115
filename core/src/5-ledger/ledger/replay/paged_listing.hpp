// ledger::PagedListing: the listing of a replay checkpoint's Events read in
// place, a block at a time, where the body's digest proves every page and the
// pages can be read again (held_bytes.hpp), so that a command that asks
// about a handful of a million covered Events reads a handful of blocks
// instead of decoding the body's 60 MB of lists at every load.
//
// What it reads (the body's Events section, snapshot_codec.hpp): the index
// of the Events in causal order (kIndexEntry bytes each), the parents'
// positions, the positions by ID, the IDs in ascending order, and the
// directory the writer put before them: per block of kListedBlock
// positions, where the first Event's bytes and parents begin; per block of
// kIdBlock ranks, its first ID (the fences); per Event shard, the rank
// its IDs begin at. A load reads the directory alone (a few kilobytes per
// million Events); an Event asked by position reads its block of the index
// and of the parents, an ID asked by rank its block of ascending IDs, a
// search the one block its fences name.
//
// Trust. Every byte is read through HeldBytes, each page proved against its
// digest, so what is read is what the writer wrote; a page that fails
// throws CheckpointPageUnproved, and the command is answered by the written
// load (held_bytes.hpp). What the eager decoding proves of the lists with a
// pass over all of them (the positions by ID a permutation that orders the
// IDs, every parent listed before its child, each Timestamp a Timestamp,
// the directory the one the lists give) is here the writer's: it laid every
// list out from one replayed snapshot, as it listed each Event under its
// own ID and marked the causal order as the walk's, which the decoder
// trusts alike. Each block is still checked as it is read, in what the
// block itself shows (the IDs ascending from their fence to below the next,
// in the shards the directory gives; lengths and parents summing to the
// next block's starts; every parent position below its child; nanoseconds
// below a second), and one that fails is refused as a failed page is: a
// broken writer is met, never answered from. Nothing is stored beyond the
// checkpoint's body, which is replaced whole by one rename, so a crash
// leaves what it left before; fsck and `index rebuild` never read it.
// QUORL_TEST_IGNORE_PAGED_LISTING decodes every list at load as before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/once_flags.hpp"
#include "id/id.hpp"
#include "ledger/replay/ascending_ids.hpp"
#include "ledger/replay/held_bytes.hpp"

namespace quorl::ledger {

// An entry of the Events' index: the ID's digest (32), the canonical length
// (u32), the wire code (u8), the Timestamp (seconds i64, nanoseconds u32)
// and the count of parents (u32), big-endian.
inline constexpr std::size_t kTimestampBytes = 12;
inline constexpr std::size_t kIndexEntry = 32 + 4 + 1 + kTimestampBytes + 4;
inline constexpr std::size_t kStampAt = 32 + 4 + 1;
inline constexpr std::size_t kParentCountAt = kStampAt + kTimestampBytes;
// Positions per block of the index and the parents, and ranks per block of
// the IDs in ID order and the positions by ID: a search reads one block of
// IDs, so they are small (a few per page of the checkpoint).
inline constexpr std::size_t kListedBlock = 2048;
inline constexpr std::size_t kIdBlock = 256;
// Event shards: the first byte of an Event ID's digest.
inline constexpr std::size_t kListedShards = 256;
// The blocks of positions, and of ranks, that `n` Events make.
inline std::size_t blocks_of(std::size_t n) { return (n + kListedBlock - 1) / kListedBlock; }
inline std::size_t id_blocks_of(std::size_t n) { return (n + kIdBlock - 1) / kIdBlock; }
// The section's integers are big-endian: the u32 at `at`.
inline std::uint32_t be_u32(const char* at) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) value = (value << 8) | static_cast<std::uint8_t>(at[b]);
  return value;
}

// Where one Event's canonical bytes lie, from the listing's base.
struct ListedSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Where a block of positions begins: its first Event's bytes (from the
// first Event's) and its first parent (among the parents' positions).
struct ListedBlockStart {
  std::uint64_t bytes = 0;
  std::uint32_t parents = 0;
};

class PagedListing {
 public:
  // The section as the decoder found it; offsets are into the body.
  struct Layout {
    std::uint64_t base = 0;         // where the section begins
    std::uint64_t index_at = 0;     // entry 0 of the index
    std::uint64_t parents_at = 0;   // the parents' positions
    std::uint64_t by_id_at = 0;     // the positions by ID
    std::uint64_t ascending_at = 0; // the ascending IDs' digests
    std::uint64_t bytes_at = 0;     // the first Event's canonical bytes
    std::uint64_t bytes_length = 0; // every Event's, one after another
    std::size_t count = 0;
    std::uint32_t parent_total = 0;
    std::vector<ListedBlockStart> starts;       // one per block of positions
    std::vector<id::ObjectId> fences;           // one per block of kIdBlock ranks
    std::array<std::uint32_t, kListedShards + 1> shard_firsts{};
  };

  // `layout` as the directory gives it, checked in itself (every list of it
  // of its length and ascending, within the section): none otherwise.
  static std::shared_ptr<const PagedListing> of(std::shared_ptr<const HeldBytes> bytes, Layout layout);

  std::size_t size() const { return layout_.count; }
  std::uint64_t base() const { return layout_.base; }
  std::uint64_t index_offset() const { return layout_.index_at - layout_.base; }
  std::uint32_t parent_total() const { return layout_.parent_total; }
  const std::array<std::uint32_t, kListedShards + 1>& shard_firsts() const { return layout_.shard_firsts; }
  // The IDs in ascending order, read a block at a time.
  const std::shared_ptr<const AscendingIds>& ascending() const { return ascending_; }

  // The Event at `position` in the causal order: its ID, where its bytes
  // lie (from base()), its wire code and its parents' positions.
  const id::ObjectId& id_at(std::size_t position) const { return block(position).ids[position % kListedBlock]; }
  ListedSpan span(std::size_t position) const { return block(position).spans[position % kListedBlock]; }
  std::span<const std::uint32_t> parents(std::size_t position) const;
  // The position in the causal order of the Event of rank `rank`.
  std::uint32_t position_of_rank(std::size_t rank) const;

  // The positions of the Events no Event names as a parent, ascending: one
  // pass over the parents' positions alone (4 bytes per parent link), read
  // a window at a time, with a bit per Event.
  std::vector<std::uint32_t> unnamed_positions() const;

  // Every list whole, for a caller that walks them all.
  struct Whole {
    std::vector<std::uint32_t> by_id;
    std::vector<std::uint32_t> parent_offsets;
    std::vector<std::uint32_t> parent_positions;
    std::vector<ListedSpan> spans;
  };
  Whole whole() const;

 private:
  struct Block {
    std::vector<id::ObjectId> ids;
    std::vector<ListedSpan> spans;
    // Per Event, where its parents begin in `parents`, and one past the last.
    std::vector<std::uint32_t> parent_offsets;
    std::vector<std::uint32_t> parents;
  };
  class IdBlocks;

  PagedListing(std::shared_ptr<const HeldBytes> bytes, Layout layout);
  const Block& block(std::size_t position) const;
  const std::vector<std::uint32_t>& ranks_block(std::size_t b) const;

  std::shared_ptr<const HeldBytes> bytes_;
  Layout layout_;
  std::shared_ptr<const AscendingIds> ascending_;
  std::unique_ptr<base::OnceFlags> block_read_;
  std::unique_ptr<Block[]> blocks_;
  std::unique_ptr<base::OnceFlags> ranks_read_;
  std::unique_ptr<std::vector<std::uint32_t>[]> ranks_;
};

}  // namespace quorl::ledger
