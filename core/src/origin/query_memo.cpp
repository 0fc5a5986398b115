/*
 * Keeps checkpoints, trees, blobs and flattenings by object id, so that repeated lookups skip the
 * repository or the walk. The four maps share one byte bound and one queue: an entry put in a map
 * is then reported to added(), which evicts from the front of the queue. Eviction follows the
 * order of addition; a hit does not move an entry back. Failed reads are not kept, so the next
 * lookup tries again.
 */
#include "origin/query_memo.hpp"

#include <utility>

#include "checkpoint/tree/tree_read.hpp"
#include "repository/repository.hpp"

namespace quorl::origin {

namespace {

// Rough sizes in memory, enough for the bound.
constexpr std::size_t kEntryOverhead = 96;

std::size_t tree_bytes(const checkpoint::StoredTree& tree) {
  std::size_t bytes = kEntryOverhead;
  for (const object::TreeEntry& entry : tree.entries()) bytes += sizeof(object::TreeEntry) + entry.name().size();
  return bytes;
}

// Path lengths count twice: one 10-byte path comes to 96 + 96 + sizeof(SnapshotEntry) + 20 bytes.
std::size_t snapshot_bytes(const Snapshot& snapshot) {
  std::size_t bytes = kEntryOverhead;
  for (const auto& [path, entry] : snapshot) bytes += kEntryOverhead + sizeof(SnapshotEntry) + 2 * path.size();
  return bytes;
}

}  // namespace

Result<object::Checkpoint> QueryMemo::checkpoint(const repository::Repository& repo,
                                                 const id::ObjectId& checkpoint_id) {
  if (auto found = checkpoints_.find(checkpoint_id); found != checkpoints_.end()) return found->second;
  object::Checkpoint read = QUORL_TRY(checkpoint::read_checkpoint(repo, checkpoint_id));
  checkpoints_.emplace(checkpoint_id, read);
  added(Kind::Checkpoint, checkpoint_id, kEntryOverhead + read.parents().size() * sizeof(id::ObjectId));
  return read;
}

Result<std::shared_ptr<const checkpoint::StoredTree>> QueryMemo::tree(const repository::Repository& repo,
                                                                      const id::ObjectId& tree_id) {
  // Callers share the kept tree, so evicting it later drops the memo's reference and leaves theirs
  // valid.
  if (auto found = trees_.find(tree_id); found != trees_.end()) return found->second;
  auto read = std::make_shared<const checkpoint::StoredTree>(QUORL_TRY(checkpoint::read_tree(repo, tree_id)));
  trees_.emplace(tree_id, read);
  added(Kind::Tree, tree_id, tree_bytes(*read));
  return read;
}

Result<SharedBytes> QueryMemo::blob(const repository::Repository& repo, const id::ObjectId& blob_id) {
  if (auto found = blobs_.find(blob_id); found != blobs_.end()) return found->second;
  SharedBytes read = std::make_shared<const std::string>(QUORL_TRY(checkpoint::read_blob(repo.objects, blob_id)));
  keep_blob(blob_id, read);
  return read;
}

std::optional<SharedBytes> QueryMemo::kept_blob(const id::ObjectId& blob_id) const {
  if (auto found = blobs_.find(blob_id); found != blobs_.end()) return found->second;
  return std::nullopt;
}

void QueryMemo::keep_blob(const id::ObjectId& blob_id, SharedBytes bytes) {
  // Measured before the move below gives `bytes` away; the pointer must not be null.
  const std::size_t size = kEntryOverhead + bytes->size();
  // A blob already kept is left alone; reporting it again would count its bytes and queue its id
  // twice.
  if (blobs_.emplace(blob_id, std::move(bytes)).second) added(Kind::Blob, blob_id, size);
}

// The pointer leads into the map, and a later addition may evict its entry: copy out what is
// needed before adding anything.
const KeptFlattening* QueryMemo::kept_flattening(const id::ObjectId& checkpoint_id) const {
  auto found = flattenings_.find(checkpoint_id);
  return found == flattenings_.end() ? nullptr : &found->second;
}

void QueryMemo::keep_flattening(const id::ObjectId& checkpoint_id, KeptFlattening flattening) {
  const std::size_t size = snapshot_bytes(*flattening.snapshot);
  if (flattenings_.emplace(checkpoint_id, std::move(flattening)).second) added(Kind::Flattening, checkpoint_id, size);
}

// Called once per insertion, after the entry is in its map, so that kept_bytes_ stays the sum over
// order_. With a bound of 1000 and entries of 400 and 500 kept, adding 300 makes 1200; the 400
// goes and 800 remains.
void QueryMemo::added(Kind kind, const id::ObjectId& id, std::size_t bytes) {
  order_.push_back(Kept{kind, id, bytes});
  kept_bytes_ += bytes;
  // The newest entry stays even alone over the bound: its caller holds it
  // anyway, and the next addition lets it go.
  while (kept_bytes_ > maximum_bytes_ && order_.size() > 1) {
    // A copy, since pop_front() destroys the element it is taken from.
    const Kept oldest = order_.front();
    order_.pop_front();
    kept_bytes_ -= oldest.bytes;
    switch (oldest.kind) {
      case Kind::Checkpoint:
        checkpoints_.erase(oldest.id);
        break;
      case Kind::Tree:
        trees_.erase(oldest.id);
        break;
      case Kind::Blob:
        blobs_.erase(oldest.id);
        break;
      case Kind::Flattening:
        flattenings_.erase(oldest.id);
        break;
    }
  }
}

}  // namespace quorl::origin
