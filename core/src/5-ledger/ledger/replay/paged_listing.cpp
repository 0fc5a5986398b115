/*
 * Validates a checkpoint's directory of Events once, then decodes the lists behind it a block at a
 * time, when a caller first asks. `of` is the gate: the later code does its arithmetic and
 * indexing on the directory without checking it again, so a listing must not be built past it.
 * Lookups go through two block caches, one by causal position and one by rank, each filled under
 * its own once flag; `whole` walks both. Content that contradicts the directory or itself throws
 * CheckpointPageUnproved, whereas a bad directory yields a null pointer.
 */
#include "ledger/replay/paged_listing.hpp"

#include <algorithm>
#include <string>

#include "base/unfilled_string.hpp"

namespace quorl::ledger {

// The ascending IDs' blocks, read from the section's list of digests, each
// checked to lie in the shards the directory gives its ranks. It holds what
// it reads from itself: the list may outlive the listing it came with.
class PagedListing::IdBlocks final : public AscendingIds::Blocks {
 public:
  IdBlocks(std::shared_ptr<const HeldBytes> bytes, const Layout& layout)
      : bytes_(std::move(bytes)),
        at_(layout.ascending_at),
        count_(layout.count),
        fences_(layout.fences),
        shard_firsts_(layout.shard_firsts) {}
  std::size_t size() const override { return count_; }
  std::size_t block_length() const override { return kIdBlock; }
  const std::vector<id::ObjectId>& fences() const override { return fences_; }
  const std::array<std::uint32_t, 257>* shard_firsts() const override { return &shard_firsts_; }
  // Fills `into` with 32 bytes per ID, so the caller provides room for all the blocks asked for,
  // the last of which may be short. `b` must name an existing block, since `count_ - first` is
  // unsigned.
  void read_digests(std::size_t b, std::size_t blocks, char* into) const override {
    const std::size_t first = b * kIdBlock;
    const std::size_t count = std::min(blocks * kIdBlock, count_ - first);
    bytes_->read_into(at_ + first * 32, count * 32, into);
    const auto& shards = shard_firsts_;
    // The last shard that begins at or before `first`, which steps over empty shards: with firsts
    // 0, 0, 5, rank 0 gives shard 1, as shard 0 holds nothing. Ranks ascend from here, so the loop
    // below only ever moves `shard` forward.
    std::size_t shard = static_cast<std::size_t>(
        std::upper_bound(shards.begin(), shards.end(), static_cast<std::uint32_t>(first)) - shards.begin() - 1);
    for (std::size_t k = 0; k < count; ++k) {
      while (shard < kListedShards && shards[shard + 1] <= first + k) ++shard;
      if (shard >= kListedShards || static_cast<unsigned char>(into[k * 32]) != shard) throw CheckpointPageUnproved();
    }
  }
  // The range test subtracts rather than adds, so a huge `count` cannot wrap past it. Unlike
  // read_digests, this does not compare the digests with the shards.
  bool read_ranks_unproved(std::size_t first, std::size_t count, char* into) const override {
    return first <= count_ && count <= count_ - first && bytes_->read_unproved(at_ + first * 32, count * 32, into);
  }

 private:
  std::shared_ptr<const HeldBytes> bytes_;
  std::uint64_t at_;
  std::size_t count_;
  std::vector<id::ObjectId> fences_;
  std::array<std::uint32_t, kListedShards + 1> shard_firsts_;
};

std::shared_ptr<const PagedListing> PagedListing::of(std::shared_ptr<const HeldBytes> bytes, Layout layout) {
  const std::size_t blocks = blocks_of(layout.count);
  // Positions and ranks are held as 32-bit values, hence the cap on the count. The directory's
  // lengths must fit it exactly: 5000 Events need 3 starts and 20 fences.
  if (bytes == nullptr || layout.count == 0 || layout.count >= UINT32_MAX || layout.starts.size() != blocks ||
      layout.fences.size() != id_blocks_of(layout.count))
    return nullptr;
  // The directory ascends and stays within the section.
  for (std::size_t b = 0; b < blocks; ++b) {
    const ListedBlockStart& start = layout.starts[b];
    if (start.bytes > layout.bytes_length || start.parents > layout.parent_total) return nullptr;
    // Equal neighbours pass, because a block whose Events have no parents begins its successor at
    // the same parent. Fences, below, must rise strictly, as no ID is listed twice.
    if (b == 0 ? (start.bytes != 0 || start.parents != 0)
               : (start.bytes < layout.starts[b - 1].bytes || start.parents < layout.starts[b - 1].parents))
      return nullptr;
  }
  for (std::size_t b = 0; b < layout.fences.size(); ++b)
    if (layout.fences[b].kind != id::ObjectKind::Event || (b > 0 && !(layout.fences[b - 1] < layout.fences[b])))
      return nullptr;
  const auto& shards = layout.shard_firsts;
  if (shards[0] != 0 || shards[kListedShards] != layout.count) return nullptr;
  for (std::size_t s = 0; s < kListedShards; ++s)
    if (shards[s + 1] < shards[s]) return nullptr;
  // A ListedSpan holds 32-bit offsets from the base, so the end of the last Event's bytes has to
  // fit as well. The first comparison keeps the subtraction in the second from wrapping.
  if (layout.bytes_at - layout.base > UINT32_MAX || layout.bytes_length > UINT32_MAX - (layout.bytes_at - layout.base))
    return nullptr;
  return std::shared_ptr<const PagedListing>(new PagedListing(std::move(bytes), std::move(layout)));
}

PagedListing::PagedListing(std::shared_ptr<const HeldBytes> bytes, Layout layout)
    : bytes_(std::move(bytes)), layout_(std::move(layout)) {
  const std::size_t blocks = blocks_of(layout_.count);
  block_read_ = std::make_unique<base::OnceFlags>(blocks);
  blocks_ = std::make_unique<Block[]>(blocks);
  ranks_read_ = std::make_unique<base::OnceFlags>(id_blocks_of(layout_.count));
  ranks_ = std::make_unique<std::vector<std::uint32_t>[]>(id_blocks_of(layout_.count));
  ascending_ = std::make_shared<const AscendingIds>(std::make_shared<const IdBlocks>(bytes_, layout_));
}

// Position 5000 is entry 904 of block 2. The returned reference stays good for the listing's life,
// since `blocks_` is never resized and a slot is not written again once filled.
const PagedListing::Block& PagedListing::block(std::size_t position) const {
  const std::size_t b = position / kListedBlock;
  block_read_->call(b, [&] {
    const std::size_t first = b * kListedBlock;
    const std::size_t count = std::min(kListedBlock, layout_.count - first);
    const bool last = b + 1 == layout_.starts.size();
    const ListedBlockStart& start = layout_.starts[b];
    const std::uint64_t bytes_end = last ? layout_.bytes_length : layout_.starts[b + 1].bytes;
    const std::uint32_t parents_end = last ? layout_.parent_total : layout_.starts[b + 1].parents;
    std::string entries = base::unfilled_string(count * kIndexEntry);
    bytes_->read_into(layout_.index_at + first * kIndexEntry, entries.size(), entries.data());
    Block made;
    made.ids.resize(count);
    made.spans.resize(count);
    made.parent_offsets.resize(count + 1);
    std::uint64_t at = (layout_.bytes_at - layout_.base) + start.bytes;
    std::uint32_t parents = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char* entry = entries.data() + k * kIndexEntry;
      made.ids[k].kind = id::ObjectKind::Event;
      std::copy_n(entry, 32, reinterpret_cast<char*>(made.ids[k].digest.data()));
      const std::uint32_t length = be_u32(entry + 32);
      // The offset is narrowed before the sum is checked. That is sound because `at` only grows
      // and must end at `bytes_end`, which `of` bounded to 32 bits; otherwise the block is thrown
      // away.
      made.spans[k] = {static_cast<std::uint32_t>(at), length};
      at += length;
      // The seconds take the stamp's first 8 bytes. The stamp is only checked here, not kept in
      // the block.
      if (be_u32(entry + kStampAt + 8) >= 1'000'000'000) throw CheckpointPageUnproved();
      made.parent_offsets[k] = parents;
      parents += be_u32(entry + kParentCountAt);
      if (parents > parents_end - start.parents) throw CheckpointPageUnproved();
    }
    made.parent_offsets[count] = parents;
    // The block's lengths and parents come to where the next block begins.
    if (at != (layout_.bytes_at - layout_.base) + bytes_end || parents != parents_end - start.parents)
      throw CheckpointPageUnproved();
    std::string positions = base::unfilled_string(std::size_t{4} * parents);
    bytes_->read_into(layout_.parents_at + std::uint64_t{4} * start.parents, positions.size(), positions.data());
    made.parents.resize(parents);
    for (std::size_t k = 0; k < count; ++k)
      for (std::uint32_t i = made.parent_offsets[k]; i < made.parent_offsets[k + 1]; ++i) {
        // Parents are positions in the whole listing, not in this block, so they are compared with
        // `first + k`. Position 0 can therefore have no parent.
        made.parents[i] = be_u32(positions.data() + std::size_t{4} * i);
        // Every parent listed before its child.
        if (made.parents[i] >= first + k) throw CheckpointPageUnproved();
      }
    // Stored only after every check has passed, so a throw leaves no half-decoded block behind.
    blocks_[b] = std::move(made);
  });
  return blocks_[b];
}

std::span<const std::uint32_t> PagedListing::parents(std::size_t position) const {
  const Block& made = block(position);
  const std::size_t k = position % kListedBlock;
  return std::span<const std::uint32_t>(made.parents)
      .subspan(made.parent_offsets[k], made.parent_offsets[k + 1] - made.parent_offsets[k]);
}

// Proves only that each position is in range, which makes it usable as an index; whether it
// belongs to its rank is left to position_of_rank and whole.
const std::vector<std::uint32_t>& PagedListing::ranks_block(std::size_t b) const {
  ranks_read_->call(b, [&] {
    const std::size_t first = b * kIdBlock;
    const std::size_t count = std::min(kIdBlock, layout_.count - first);
    std::string bytes = base::unfilled_string(count * 4);
    bytes_->read_into(layout_.by_id_at + first * 4, bytes.size(), bytes.data());
    std::vector<std::uint32_t> positions(count);
    for (std::size_t k = 0; k < count; ++k) {
      positions[k] = be_u32(bytes.data() + k * 4);
      if (positions[k] >= layout_.count) throw CheckpointPageUnproved();
    }
    ranks_[b] = std::move(positions);
  });
  return ranks_[b];
}

std::uint32_t PagedListing::position_of_rank(std::size_t rank) const {
  const std::uint32_t position = ranks_block(rank / kIdBlock)[rank % kIdBlock];
  // The Event at that position is the one of that rank.
  if (!(id_at(position) == (*ascending_)[rank])) throw CheckpointPageUnproved();
  return position;
}

// Bypasses the block cache, so the order of parent and child is not checked here.
std::vector<std::uint32_t> PagedListing::unnamed_positions() const {
  const std::size_t n = layout_.count;
  std::vector<std::uint64_t> named((n + 63) / 64, 0);
  constexpr std::size_t kWindow = std::size_t{1} << 18;  // parent links read at once
  std::string bytes;
  for (std::size_t from = 0; from < layout_.parent_total; from += kWindow) {
    const std::size_t count = std::min<std::size_t>(kWindow, layout_.parent_total - from);
    bytes.resize(count * 4);
    bytes_->read_into(layout_.parents_at + std::uint64_t{4} * from, bytes.size(), bytes.data());
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t p = be_u32(bytes.data() + 4 * k);
      // Also keeps the write to the bitmap in bounds.
      if (p >= n) throw CheckpointPageUnproved();
      named[p / 64] |= std::uint64_t{1} << (p % 64);
    }
  }
  std::vector<std::uint32_t> out;
  for (std::size_t word = 0; word < named.size(); ++word)
    for (std::uint64_t unnamed = ~named[word]; unnamed != 0; unnamed &= unnamed - 1) {
      const std::size_t p = word * 64 + static_cast<std::size_t>(__builtin_ctzll(unnamed));
      // The last word has spare bits that look unnamed: with 70 Events, bits 70 to 127 are dropped
      // here.
      if (p < n) out.push_back(static_cast<std::uint32_t>(p));
    }
  return out;
}

PagedListing::Whole PagedListing::whole() const {
  Whole out;
  const std::size_t n = layout_.count;
  out.by_id.reserve(n);
  out.spans.reserve(n);
  out.parent_offsets.reserve(n + 1);
  out.parent_positions.reserve(layout_.parent_total);
  for (std::size_t b = 0; b * kIdBlock < n; ++b) {
    const std::vector<std::uint32_t>& ranks = ranks_block(b);
    out.by_id.insert(out.by_id.end(), ranks.begin(), ranks.end());
  }
  for (std::size_t b = 0; b * kListedBlock < n; ++b) {
    const Block& made = block(b * kListedBlock);
    out.spans.insert(out.spans.end(), made.spans.begin(), made.spans.end());
    // Offsets inside a block count from zero; adding the block's start makes them global, so 2 in
    // a block starting at 3000 becomes 3002. Each block's closing offset is left out, being the
    // next block's first, and the total is appended once at the end.
    const std::uint32_t from = layout_.starts[b].parents;
    for (std::size_t k = 0; k < made.ids.size(); ++k) out.parent_offsets.push_back(from + made.parent_offsets[k]);
    out.parent_positions.insert(out.parent_positions.end(), made.parents.begin(), made.parents.end());
  }
  out.parent_offsets.push_back(layout_.parent_total);
  // The positions by ID name each Event once, and in its rank's place.
  std::vector<bool> seen(n, false);
  for (std::size_t rank = 0; rank < n; ++rank) {
    const std::uint32_t position = out.by_id[rank];
    // With `n` ranks, every position below `n` and none repeated, the list must be a permutation.
    if (seen[position] || !(id_at(position) == (*ascending_)[rank])) throw CheckpointPageUnproved();
    seen[position] = true;
  }
  return out;
}

}  // namespace quorl::ledger
