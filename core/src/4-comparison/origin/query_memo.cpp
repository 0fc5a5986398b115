/*
 * Looks each object up by id in its own map and, on a miss, reads it from the store and keeps the
 * result. Each insertion that takes effect goes through added(), which records it in the one queue
 * shared by all four maps and evicts from the front of that queue. Lookups leave the queue as it
 * is, so age counts from insertion, not from last use.
 */
#include "origin/query_memo.hpp"

#include <utility>

#include "base/process_memory.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

namespace {

// Rough sizes in memory, enough for the bound.
constexpr std::size_t kEntryOverhead = 96;

// Below this many entries a memo is freed faster than a thread starts.
constexpr std::size_t kMemoReleasedInBackground = 64;

// The size must come out the same at insertion and eviction, so it is computed once and stored in
// the queue's record.
std::size_t tree_bytes(const checkpoint::StoredTree& tree) {
  std::size_t bytes = kEntryOverhead;
  for (const object::TreeEntry& entry : tree.entries()) bytes += sizeof(object::TreeEntry) + entry.name().size();
  return bytes;
}

std::size_t snapshot_bytes(const Snapshot& snapshot) {
  std::size_t bytes = kEntryOverhead;
  // A path counts twice because it is both the map's key and a field of its entry.
  for (const auto& [path, entry] : snapshot) bytes += kEntryOverhead + sizeof(SnapshotEntry) + 2 * path.size();
  return bytes;
}

}  // namespace

QueryMemo::~QueryMemo() {
  if (e_.order.size() >= kMemoReleasedInBackground) process_memory::release_moved_in_background(e_);
}

Result<object::Checkpoint> QueryMemo::checkpoint(const repository::Repository& repo,
                                                 const id::ObjectId& checkpoint_id) {
  if (auto found = e_.checkpoints.find(checkpoint_id); found != e_.checkpoints.end()) return found->second;
  object::Checkpoint read = QUORL_TRY(checkpoint::read_checkpoint(repo, checkpoint_id));
  // A failed read has already returned above, so no failure reaches the map. The map takes a copy,
  // and the caller gets its own value.
  e_.checkpoints.emplace(checkpoint_id, read);
  added(Kind::Checkpoint, checkpoint_id, kEntryOverhead + read.parents().size() * sizeof(id::ObjectId));
  return read;
}

Result<std::shared_ptr<const checkpoint::StoredTree>> QueryMemo::tree(const repository::Repository& repo,
                                                                      const id::ObjectId& tree_id) {
  if (auto found = e_.trees.find(tree_id); found != e_.trees.end()) return found->second;
  auto read = std::make_shared<const checkpoint::StoredTree>(QUORL_TRY(checkpoint::read_tree(repo, tree_id)));
  keep_tree(tree_id, read);
  return read;
}

std::shared_ptr<const checkpoint::StoredTree> QueryMemo::kept_tree(const id::ObjectId& tree_id) const {
  auto found = e_.trees.find(tree_id);
  return found == e_.trees.end() ? nullptr : found->second;
}

void QueryMemo::keep_tree(const id::ObjectId& tree_id, std::shared_ptr<const checkpoint::StoredTree> tree) {
  const std::size_t size = tree_bytes(*tree);
  // Only a real insertion is recorded. A second record for the same id would count its bytes twice
  // and later evict the entry too early.
  if (e_.trees.emplace(tree_id, std::move(tree)).second) added(Kind::Tree, tree_id, size);
}

Result<SharedBytes> QueryMemo::blob(const repository::Repository& repo, const id::ObjectId& blob_id) {
  if (auto found = e_.blobs.find(blob_id); found != e_.blobs.end()) return found->second;
  SharedBytes read = std::make_shared<const std::string>(QUORL_TRY(checkpoint::read_blob(repo.objects, blob_id)));
  keep_blob(blob_id, read);
  return read;
}

std::optional<SharedBytes> QueryMemo::kept_blob(const id::ObjectId& blob_id) const {
  if (auto found = e_.blobs.find(blob_id); found != e_.blobs.end()) return found->second;
  return std::nullopt;
}

void QueryMemo::keep_blob(const id::ObjectId& blob_id, SharedBytes bytes) {
  const std::size_t size = kEntryOverhead + bytes->size();
  if (e_.blobs.emplace(blob_id, std::move(bytes)).second) added(Kind::Blob, blob_id, size);
}

// The pointer leads into the map. It survives further insertions as such, but not the eviction of
// its entry, which a later addition of any kind can cause.
const KeptFlattening* QueryMemo::kept_flattening(const id::ObjectId& checkpoint_id) const {
  auto found = e_.flattenings.find(checkpoint_id);
  return found == e_.flattenings.end() ? nullptr : &found->second;
}

void QueryMemo::keep_flattening(const id::ObjectId& checkpoint_id, KeptFlattening flattening) {
  // Measured before the move below; the snapshot must not be null.
  const std::size_t size = snapshot_bytes(*flattening.snapshot);
  if (e_.flattenings.emplace(checkpoint_id, std::move(flattening)).second) added(Kind::Flattening, checkpoint_id, size);
}

void QueryMemo::added(Kind kind, const id::ObjectId& id, std::size_t bytes) {
  e_.order.push_back(Kept{kind, id, bytes});
  kept_bytes_ += bytes;
  // The newest entry stays even alone over the bound: its caller holds it
  // anyway, and the next addition lets it go.
  while (kept_bytes_ > maximum_bytes_ && e_.order.size() > 1) {
    // Copied, since pop_front destroys the record while its id is still needed. With a bound of
    // 100 and entries of 60, 30 and then 50, the total of 140 drops to 80 once the 60 goes.
    const Kept oldest = e_.order.front();
    e_.order.pop_front();
    kept_bytes_ -= oldest.bytes;
    switch (oldest.kind) {
      case Kind::Checkpoint:
        e_.checkpoints.erase(oldest.id);
        break;
      case Kind::Tree:
        e_.trees.erase(oldest.id);
        break;
      case Kind::Blob:
        e_.blobs.erase(oldest.id);
        break;
      case Kind::Flattening:
        e_.flattenings.erase(oldest.id);
        break;
    }
  }
}

}  // namespace quorl::origin
