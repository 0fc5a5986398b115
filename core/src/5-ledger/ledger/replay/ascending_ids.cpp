/*
 * Serves ranks, searches and digest copies from a sorted ID list held either as a plain vector or
 * as blocks that are read on demand. Searches pick a block by its fence and go through run_at to
 * read, which checks the block and keeps it in places_ under its once flag. Bulk copies go through
 * copy_runs, which takes kept blocks from places_ and hands each run of unread ones to a callback,
 * keeping nothing new. A null blocks_ marks the vector form, so the methods test it before
 * touching read_, places_ or the fences.
 */
#include "ledger/replay/ascending_ids.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/thread_pool.hpp"
#include "base/unfilled_string.hpp"
#include "ledger/replay/held_bytes.hpp"

namespace quorl::ledger {

static_assert(std::is_trivially_copyable_v<id::ObjectId> && std::is_trivially_destructible_v<id::ObjectId>);

// Rounds the block count up: 10 IDs in blocks of 4 make 3 blocks, the last holding 2. The fences
// must match that count, since searches and check_block index them by block number. A block length
// of zero is raised to 1 to keep the divisions defined.
AscendingIds::AscendingIds(std::shared_ptr<const Blocks> blocks) : blocks_(std::move(blocks)) {
  size_ = blocks_->size();
  block_length_ = std::max<std::size_t>(1, blocks_->block_length());
  const std::size_t count = (size_ + block_length_ - 1) / block_length_;
  if (blocks_->fences().size() != count) throw CheckpointPageUnproved();
  read_ = std::make_unique<base::OnceFlags>(count);
  places_ = std::make_unique<std::unique_ptr<id::ObjectId[]>[]>(count);
}

AscendingIds::~AscendingIds() = default;

namespace {

constexpr std::size_t kDigest = sizeof(id::Digest);

bool below(const char* a, const char* b) { return std::memcmp(a, b, kDigest) < 0; }

}  // namespace

void AscendingIds::check_block(std::size_t b, const char* digests, std::size_t count) const {
  // A block that does not ascend from its fence to below the next one is
  // no block a writer laid out: refused as a page that fails.
  const std::vector<id::ObjectId>& fences = blocks_->fences();
  const auto* fence = reinterpret_cast<const char*>(fences[b].digest.data());
  if (count == 0 || std::memcmp(digests, fence, kDigest) != 0) throw CheckpointPageUnproved();
  // The comparison is strict, so two equal neighbours are refused as well as a descending pair.
  for (std::size_t k = 1; k < count; ++k)
    if (!below(digests + (k - 1) * kDigest, digests + k * kDigest)) throw CheckpointPageUnproved();
  // The last block has no next fence to stay below.
  if (b + 1 < fences.size() &&
      !below(digests + (count - 1) * kDigest, reinterpret_cast<const char*>(fences[b + 1].digest.data())))
    throw CheckpointPageUnproved();
}

void AscendingIds::read(std::size_t b) const {
  read_->call(b, [&] {
    const std::size_t first = b * block_length_;
    const std::size_t count = std::min(block_length_, size_ - first);
    std::string digests = base::unfilled_string(count * kDigest);
    blocks_->read_digests(b, 1, digests.data());
    check_block(b, digests.data(), count);
    auto made = std::make_unique_for_overwrite<id::ObjectId[]>(count);
    for (std::size_t k = 0; k < count; ++k) {
      made[k].kind = id::ObjectKind::Event;
      std::memcpy(made[k].digest.data(), digests.data() + k * kDigest, kDigest);
    }
    // Stored last, once the block has passed its check, so a flag that reads done means places_[b]
    // is filled; copy_runs relies on this.
    places_[b] = std::move(made);
  });
}

// With blocks of 4 and ranks 3 to 8 wanted, none read yet, one call to `unread` covers blocks 0 to
// 2 with k = 3 and take = 6. Were block 1 already read, the copy would go in three steps of 1, 4
// and 1 IDs, the middle one from places_. On false, `into` may already be partly written.
template <class Unread>
bool AscendingIds::copy_runs(std::size_t first, std::size_t count, char* into, const Unread& unread) const {
  if (blocks_ == nullptr) {
    digests_into(ids_.data() + first, count, into);
    return true;
  }
  const std::size_t end = first + count;
  for (std::size_t k = first; k < end;) {
    const std::size_t b = k / block_length_;
    const std::size_t begin = b * block_length_;
    char* const out = into + (k - first) * kDigest;
    if (read_->done(b)) {
      const std::size_t take = std::min(begin + block_length_, end) - k;
      digests_into(places_[b].get() + (k - begin), take, out);
      k += take;
      continue;
    }
    // The blocks not read yet from here on that the copy reaches, taken
    // together.
    std::size_t last = b;
    while ((last + 1) * block_length_ < end && !read_->done(last + 1)) ++last;
    const std::size_t take = std::min(end, (last + 1) * block_length_) - k;
    if (!unread(b, last, k, take, out)) return false;
    k += take;
  }
  return true;
}

void AscendingIds::copy_digests(std::size_t first, std::size_t count, char* into) const {
  std::string scratch;
  (void)copy_runs(first, count, into, [&](std::size_t b, std::size_t last, std::size_t k, std::size_t take, char* out) {
    // In one read, checked whole; straight into the answer where it wants
    // the blocks whole.
    const std::size_t begin = b * block_length_;
    // Capped at size_, so a short last block wanted to its end still counts as whole and needs no
    // scratch copy.
    const std::size_t stop = std::min(size_, (last + 1) * block_length_);
    const bool whole = k == begin && stop == k + take;
    if (!whole) scratch.resize((stop - begin) * kDigest);
    char* const read = whole ? out : scratch.data();
    blocks_->read_digests(b, last + 1 - b, read);
    // Each block is checked by itself because its fence and the next one bound only its own IDs.
    for (std::size_t c = b; c <= last; ++c)
      check_block(c, read + (c - b) * block_length_ * kDigest, std::min(block_length_, size_ - c * block_length_));
    if (!whole) std::memcpy(out, scratch.data() + (k - begin) * kDigest, take * kDigest);
    return true;
  });
}

bool AscendingIds::Blocks::read_ranks_unproved(std::size_t first, std::size_t count, char* into) const {
  if (count == 0) return true;
  const std::size_t length = block_length();
  const std::size_t b = first / length;
  const std::size_t last = (first + count - 1) / length;
  // Sized for full blocks even where the last is short. With blocks of 4, ranks 6 to 10 read
  // blocks 1 and 2 into room for 8 digests, and the copy starts at the third.
  std::string scratch((last + 1 - b) * length * kDigest, '\0');
  try {
    read_digests(b, last + 1 - b, scratch.data());
  } catch (const CheckpointPageUnproved&) {
    return false;
  }
  std::memcpy(into, scratch.data() + (first - b * length) * kDigest, count * kDigest);
  return true;
}

bool AscendingIds::copy_digests_unproved(std::size_t first, std::size_t count, char* into) const {
  return copy_runs(first, count, into, [&](std::size_t, std::size_t, std::size_t k, std::size_t take, char* out) {
    return blocks_->read_ranks_unproved(k, take, out);
  });
}

// Held as blocks, a run stops at its block's end, so a caller walking further must ask again from
// the rank after it.
std::pair<const id::ObjectId*, std::size_t> AscendingIds::run_at(std::size_t k) const {
  if (blocks_ == nullptr) return {ids_.data() + k, size_ - k};
  const std::size_t b = k / block_length_;
  read(b);
  const std::size_t end = std::min(size_, (b + 1) * block_length_);
  return {places_[b].get() + (k - b * block_length_), end - k};
}

std::size_t AscendingIds::lower_bound(const id::ObjectId& key) const {
  if (blocks_ == nullptr)
    return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), key) - ids_.begin());
  if (size_ == 0) return 0;
  // The last block whose fence is not above `key` is the one it lies in;
  // before the first fence it is rank 0.
  const std::vector<id::ObjectId>& fences = blocks_->fences();
  const auto after = std::upper_bound(fences.begin(), fences.end(), key);
  if (after == fences.begin()) return 0;
  const auto b = static_cast<std::size_t>(after - fences.begin()) - 1;
  const auto [first, count] = run_at(b * block_length_);
  // When every ID of the block is below `key`, this gives the first rank of the next block, or
  // size_ after the last, which is still the right answer.
  return b * block_length_ + static_cast<std::size_t>(std::lower_bound(first, first + count, key) - first);
}

std::array<std::size_t, 257> AscendingIds::shard_starts() const {
  std::array<std::size_t, 257> starts{};
  if (const std::array<std::uint32_t, 257>* firsts = shard_firsts()) {
    std::copy(firsts->begin(), firsts->end(), starts.begin());
    return starts;
  }
  std::size_t next = 0;
  // Each search starts where the previous shard ended, and an empty shard gets the same start as
  // the one after it. First bytes 0, 0, 2 give starts 0, 2, 2, then 3 from shard 3 on.
  for (std::size_t shard = 0; shard < 256; ++shard) {
    starts[shard] = next;
    next = static_cast<std::size_t>(
        std::partition_point(begin() + static_cast<std::ptrdiff_t>(next), end(),
                             [&](const id::ObjectId& id) { return id.digest[0] == shard; }) -
        begin());
  }
  // Short of size() only where the IDs are not in shard order.
  starts[256] = next;
  return starts;
}

void AscendingIds::read_ahead(const std::vector<id::ObjectId>& keys) const {
  if (blocks_ == nullptr || size_ == 0 || keys.size() < 2) return;
  const std::vector<id::ObjectId>& fences = blocks_->fences();
  std::vector<std::size_t> wanted;
  for (const id::ObjectId& key : keys) {
    const auto after = std::upper_bound(fences.begin(), fences.end(), key);
    if (after == fences.begin()) continue;
    const auto b = static_cast<std::size_t>(after - fences.begin()) - 1;
    // Ascending keys put equal block numbers side by side, so comparing with the last one is
    // enough to list each block once.
    if (wanted.empty() || wanted.back() != b) wanted.push_back(b);
  }
  thread_pool::run(wanted.size(), [&](std::size_t k) {
    try {
      read(wanted[k]);
    } catch (const CheckpointPageUnproved&) {
      // Left for the search that needs the block to meet.
    }
  });
}

const std::vector<id::ObjectId>& AscendingIds::whole() const {
  if (blocks_ == nullptr) return ids_;
  joined_.call(0, [&] {
    whole_.reserve(size_);
    for (std::size_t b = 0; b * block_length_ < size_; ++b) {
      read(b);
      whole_.insert(whole_.end(), places_[b].get(), places_[b].get() + std::min(block_length_, size_ - b * block_length_));
    }
  });
  return whole_;
}

}  // namespace quorl::ledger
