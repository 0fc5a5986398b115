#include "ledger/replay/ascending_ids.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "ledger/replay/held_bytes.hpp"

namespace quorl::ledger {

static_assert(std::is_trivially_copyable_v<id::ObjectId> && std::is_trivially_destructible_v<id::ObjectId>);

AscendingIds::AscendingIds(std::shared_ptr<const Blocks> blocks) : blocks_(std::move(blocks)) {
  size_ = blocks_->size();
  block_length_ = std::max<std::size_t>(1, blocks_->block_length());
  const std::size_t count = (size_ + block_length_ - 1) / block_length_;
  if (blocks_->fences().size() != count) throw CheckpointPageUnproved();
  read_ = std::make_unique<std::once_flag[]>(count);
  // Untouched, the array takes no memory: only the blocks read fill it.
  if (size_ != 0) {
    places_ = static_cast<id::ObjectId*>(std::malloc(size_ * sizeof(id::ObjectId)));
    if (places_ == nullptr) throw std::bad_alloc();
  }
}

AscendingIds::~AscendingIds() { std::free(places_); }

void AscendingIds::read(std::size_t b) const {
  std::call_once(read_[b], [&] {
    const std::size_t first = b * block_length_;
    const std::size_t count = std::min(block_length_, size_ - first);
    id::ObjectId* const into = places_ + first;
    blocks_->read_block(b, into);
    // A block that does not ascend from its fence to below the next one is
    // no block a writer laid out: refused as a page that fails.
    const std::vector<id::ObjectId>& fences = blocks_->fences();
    if (!(into[0] == fences[b])) throw CheckpointPageUnproved();
    for (std::size_t k = 1; k < count; ++k)
      if (!(into[k - 1] < into[k])) throw CheckpointPageUnproved();
    if (b + 1 < fences.size() && !(into[count - 1] < fences[b + 1])) throw CheckpointPageUnproved();
  });
}

std::pair<const id::ObjectId*, std::size_t> AscendingIds::run_at(std::size_t k) const {
  if (blocks_ == nullptr) return {ids_.data() + k, size_ - k};
  const std::size_t b = k / block_length_;
  read(b);
  const std::size_t end = std::min(size_, (b + 1) * block_length_);
  return {places_ + k, end - k};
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
  return b * block_length_ + static_cast<std::size_t>(std::lower_bound(first, first + count, key) - first);
}

const std::vector<id::ObjectId>& AscendingIds::whole() const {
  if (blocks_ == nullptr) return ids_;
  std::call_once(joined_, [&] {
    for (std::size_t b = 0; b * block_length_ < size_; ++b) read(b);
    whole_.assign(places_, places_ + size_);
  });
  return whole_;
}

}  // namespace quorl::ledger
