/*
 * Holds what is known in two hash maps, one for Checkpoints and one for Blob lengths, and charges
 * each new entry an estimated cost against one shared byte budget. A Checkpoint enters with its
 * parents and gains its generation later, at no further charge.
 */
#include "ledger/replay/process_memo.hpp"

#include "store/store.hpp"

namespace quorl::ledger {

namespace {

// Rough costs of one remembered fact, node and key included.
constexpr std::uint64_t kCheckpointBytes = 96;
constexpr std::uint64_t kParentBytes = 33;
constexpr std::uint64_t kBlobBytes = 64;

}  // namespace

ProcessMemo& ProcessMemo::of(const store::ObjectStore& objects) {
  static ProcessMemo* memo = new ProcessMemo;  // lives as long as the process
  // The memo is emptied in place, so a reference to it stays good, while a pointer got from
  // checkpoint() before the switch does not.
  if (memo->scope_ != objects.instance_id()) {
    *memo = ProcessMemo();
    memo->scope_ = objects.instance_id();
  }
  return *memo;
}

const ProcessMemo::CheckpointFacts* ProcessMemo::checkpoint(const id::ObjectId& checkpoint_id) const {
  auto found = checkpoints_.find(checkpoint_id);
  return found == checkpoints_.end() ? nullptr : &found->second;
}

void ProcessMemo::remember_parents(const id::ObjectId& checkpoint_id, const std::vector<id::ObjectId>& parents) {
  // A Checkpoint with two parents costs 96 + 2 * 33 = 162 bytes.
  const std::uint64_t cost = kCheckpointBytes + kParentBytes * parents.size();
  // A repeated Checkpoint is left untouched, so its generation survives and its cost is charged
  // once.
  if (!has_room_for(cost) || checkpoints_.contains(checkpoint_id)) return;
  checkpoints_.emplace(checkpoint_id, CheckpointFacts{parents, std::nullopt});
  bytes_ += cost;
}

void ProcessMemo::remember_generation(const id::ObjectId& checkpoint_id, std::uint64_t generation) {
  auto found = checkpoints_.find(checkpoint_id);
  if (found != checkpoints_.end() && !found->second.generation) found->second.generation = generation;
}

std::optional<std::uint64_t> ProcessMemo::blob_length(const id::ObjectId& blob_id) const {
  auto found = blobs_.find(blob_id);
  if (found == blobs_.end()) return std::nullopt;
  return found->second;
}

void ProcessMemo::remember_blob(const id::ObjectId& blob_id, std::uint64_t length) {
  if (!has_room_for(kBlobBytes) || blobs_.contains(blob_id)) return;
  blobs_.emplace(blob_id, length);
  bytes_ += kBlobBytes;
}

}  // namespace quorl::ledger
