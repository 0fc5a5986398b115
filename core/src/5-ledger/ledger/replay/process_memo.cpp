#include "ledger/replay/process_memo.hpp"

#include <algorithm>
#include <unordered_set>

#include "store/store.hpp"

namespace quorl::ledger {

namespace {

// Rough costs of one remembered fact, node and key included.
constexpr std::uint64_t kCheckpointBytes = 96;
constexpr std::uint64_t kBlobBytes = 64;

}  // namespace

ProcessMemo& ProcessMemo::of(const store::ObjectStore& objects) {
  static ProcessMemo* memo = new ProcessMemo;  // lives as long as the process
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

void ProcessMemo::remember_parents(const id::ObjectId& checkpoint_id, const std::vector<id::ObjectId>& parents,
                                   const std::optional<unix_fs::FileIdentity>& file) {
  const std::uint64_t cost = kCheckpointBytes + kRememberedParentBytes * parents.size();
  if (!has_room_for(cost) || checkpoints_.contains(checkpoint_id)) return;
  checkpoints_.emplace(checkpoint_id, CheckpointFacts{parents, std::nullopt, file});
  bytes_ += cost;
}

void ProcessMemo::remember_generation(const id::ObjectId& checkpoint_id, std::uint64_t generation) {
  auto found = checkpoints_.find(checkpoint_id);
  if (found == checkpoints_.end() || found->second.generation) return;
  found->second.generation = generation;
  if (found->second.file) ++read_since_recorded_;
}

void ProcessMemo::trust_recorded(RecordedAncestry source) {
  if (recorded_source_ == source) return;
  recorded_source_ = source;
  recorded_offered_ = false;
}

void ProcessMemo::distrust_recorded() {
  recorded_source_ = nullptr;
  recorded_offered_ = false;
  if (!seeded_) return;
  for (const auto& [checkpoint_id, facts] : checkpoints_) bytes_ -= kCheckpointBytes + kRememberedParentBytes * facts.parents.size();
  checkpoints_.clear();
  seeded_ = false;
  read_since_recorded_ = 0;
}

void ProcessMemo::offer_recorded(const repository::Repository& repo) {
  if (recorded_source_ == nullptr || recorded_offered_) return;
  recorded_offered_ = true;
  recorded_source_(repo, *this);
}

bool ProcessMemo::seed(const id::ObjectId& checkpoint_id, const std::vector<id::ObjectId>& parents,
                       std::uint64_t generation, const unix_fs::FileIdentity& file) {
  for (const id::ObjectId& parent : parents) {
    const CheckpointFacts* known = checkpoint(parent);
    if (known == nullptr || !known->generation) return false;
  }
  // Parents this process read already (an inspection made ahead) gain what
  // the record proves of the ancestry above them; they must agree with it.
  if (auto found = checkpoints_.find(checkpoint_id); found != checkpoints_.end()) {
    if (found->second.generation || found->second.parents != parents) return false;
    found->second.generation = generation;
    found->second.file = file;
    seeded_ = true;
    return true;
  }
  const std::uint64_t cost = kCheckpointBytes + kRememberedParentBytes * parents.size();
  if (!has_room_for(cost)) return false;
  checkpoints_.emplace(checkpoint_id, CheckpointFacts{parents, generation, file});
  bytes_ += cost;
  seeded_ = true;
  return true;
}

std::vector<id::ObjectId> ProcessMemo::proven_without_file() const {
  std::vector<id::ObjectId> out;
  for (const auto& [checkpoint_id, facts] : checkpoints_)
    if (facts.generation && !facts.file) out.push_back(checkpoint_id);
  std::sort(out.begin(), out.end());
  return out;
}

void ProcessMemo::remember_file(const id::ObjectId& checkpoint_id, const unix_fs::FileIdentity& file) {
  auto found = checkpoints_.find(checkpoint_id);
  if (found != checkpoints_.end() && !found->second.file) found->second.file = file;
}

std::vector<ProcessMemo::RecordableCheckpoint> ProcessMemo::recordable() const {
  // Decided parents first: a Checkpoint is recordable when it has a
  // generation and a file and every parent is recordable, and each parent
  // has a lower generation.
  std::vector<std::pair<std::uint64_t, const std::pair<const id::ObjectId, CheckpointFacts>*>> proven;
  for (const auto& entry : checkpoints_)
    if (entry.second.generation && entry.second.file) proven.emplace_back(*entry.second.generation, &entry);
  std::sort(proven.begin(), proven.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_set<id::ObjectId> kept;
  std::vector<RecordableCheckpoint> out;
  for (const auto& [generation, entry] : proven) {
    bool all = true;
    for (const id::ObjectId& parent : entry->second.parents) all = all && kept.contains(parent);
    if (!all) continue;
    kept.insert(entry->first);
    out.push_back({entry->first, &entry->second});
  }
  std::sort(out.begin(), out.end(),
            [](const RecordableCheckpoint& a, const RecordableCheckpoint& b) { return a.checkpoint_id < b.checkpoint_id; });
  return out;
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
