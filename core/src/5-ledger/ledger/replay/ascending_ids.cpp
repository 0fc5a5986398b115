#include "ledger/replay/ascending_ids.hpp"

#include <algorithm>
#include <type_traits>

#include "base/thread_pool.hpp"
#include "ledger/replay/held_bytes.hpp"

namespace quorl::ledger {

static_assert(std::is_trivially_copyable_v<id::ObjectId> && std::is_trivially_destructible_v<id::ObjectId>);

AscendingIds::AscendingIds(std::shared_ptr<const Blocks> blocks) : blocks_(std::move(blocks)) {
  size_ = blocks_->size();
  block_length_ = std::max<std::size_t>(1, blocks_->block_length());
  const std::size_t count = (size_ + block_length_ - 1) / block_length_;
  if (blocks_->fences().size() != count) throw CheckpointPageUnproved();
  read_ = std::make_unique<base::OnceFlags>(count);
  places_ = std::make_unique<std::unique_ptr<id::ObjectId[]>[]>(count);
}

AscendingIds::~AscendingIds() = default;

void AscendingIds::read(std::size_t b) const {
  read_->call(b, [&] {
    const std::size_t first = b * block_length_;
    const std::size_t count = std::min(block_length_, size_ - first);
    auto made = std::make_unique_for_overwrite<id::ObjectId[]>(count);
    id::ObjectId* const into = made.get();
    blocks_->read_block(b, into);
    // A block that does not ascend from its fence to below the next one is
    // no block a writer laid out: refused as a page that fails.
    const std::vector<id::ObjectId>& fences = blocks_->fences();
    if (!(into[0] == fences[b])) throw CheckpointPageUnproved();
    for (std::size_t k = 1; k < count; ++k)
      if (!(into[k - 1] < into[k])) throw CheckpointPageUnproved();
    if (b + 1 < fences.size() && !(into[count - 1] < fences[b + 1])) throw CheckpointPageUnproved();
    places_[b] = std::move(made);
  });
}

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
  return b * block_length_ + static_cast<std::size_t>(std::lower_bound(first, first + count, key) - first);
}

void AscendingIds::read_ahead(const std::vector<id::ObjectId>& keys) const {
  if (blocks_ == nullptr || size_ == 0 || keys.size() < 2) return;
  const std::vector<id::ObjectId>& fences = blocks_->fences();
  std::vector<std::size_t> wanted;
  for (const id::ObjectId& key : keys) {
    const auto after = std::upper_bound(fences.begin(), fences.end(), key);
    if (after == fences.begin()) continue;
    const auto b = static_cast<std::size_t>(after - fences.begin()) - 1;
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
