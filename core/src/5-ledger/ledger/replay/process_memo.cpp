/*
 * Keeps what this process has proven about Checkpoints and Blobs under one byte budget, and lets a
 * recorded ancestry stand in for proofs without building them all. A trusted source is asked once
 * through offer_recorded and answers with seed_recorded, which marks the entries that stand.
 * Lookups then turn a standing entry into a map fact on demand, and recordable turns all the rest.
 * An entry is either standing or made, not both, and bytes_ counts it once in either state.
 */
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

// The one memo is reset in place when the store changes, so pointers to facts taken for the
// earlier store end there.
ProcessMemo& ProcessMemo::of(const store::ObjectStore& objects) {
  static ProcessMemo* memo = new ProcessMemo;  // lives as long as the process
  if (memo->scope_ != objects.instance_id()) {
    *memo = ProcessMemo();
    memo->scope_ = objects.instance_id();
  }
  return *memo;
}

namespace {

// Two parents cost 96 + 2 * 33 = 162 bytes. Charges and refunds both go through here, so they
// cancel out.
std::uint64_t cost_of_checkpoint(std::size_t parents) { return kCheckpointBytes + kRememberedParentBytes * parents; }

std::vector<id::ObjectId> checkpoint_ids(const std::vector<id::Digest>& digests) {
  std::vector<id::ObjectId> ids;
  ids.reserve(digests.size());
  for (const id::Digest& digest : digests) ids.push_back(id::ObjectId{id::ObjectKind::Checkpoint, digest});
  return ids;
}

}  // namespace

// Needs `recorded` ascending by digest. Three entries falling in buckets 1, 1 and 3 get four
// buckets and first_ = {0, 0, 2, 2, 3}: bucket 1 spans positions 0 to 2, the end excluded, and
// bucket 2 is empty.
RecordedPositions::RecordedPositions(const std::vector<RecordedCheckpoint>& recorded) {
  // Positions are kept in 32 bits; a larger record finds nothing.
  if (recorded.size() >= UINT32_MAX) return;
  // One bucket per entry or so: a power of two at least the size, indexed
  // by the first bits of the digest read as a big-endian number.
  unsigned bits = 0;
  while (bits < 32 && (std::size_t{1} << bits) < recorded.size()) ++bits;
  // At least one bit, since a record of one entry would otherwise shift a 64-bit key by 64, which
  // is undefined.
  shift_ = 64 - std::max(bits, 1u);
  first_.assign((std::size_t{1} << (64 - shift_)) + 1, 0);
  std::size_t bucket = 0;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    // Each bucket passed over starts where the next entry lies, which leaves it empty.
    const std::size_t mine = bucket_of(recorded[i].digest);
    while (bucket < mine) first_[++bucket] = static_cast<std::uint32_t>(i);
  }
  while (bucket + 1 < first_.size()) first_[++bucket] = static_cast<std::uint32_t>(recorded.size());
}

std::size_t RecordedPositions::bucket_of(const id::Digest& digest) const {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) key = key << 8 | digest[i];
  return static_cast<std::size_t>(key >> shift_);
}

std::optional<std::size_t> RecordedPositions::of(const std::vector<RecordedCheckpoint>& recorded,
                                                const id::Digest& digest) const {
  // Refuses an index left empty, by default or for a record too large, and one made from a record
  // of another size, whose positions could run past the end.
  if (recorded.empty() || first_.size() < 2 || first_.back() != recorded.size()) return std::nullopt;
  const std::size_t bucket = bucket_of(digest);
  const auto begin = recorded.begin() + first_[bucket];
  const auto end = recorded.begin() + first_[bucket + 1];
  const auto found = std::lower_bound(begin, end, digest, [](const RecordedCheckpoint& entry, const id::Digest& key) {
    return entry.digest < key;
  });
  // The search yields the first entry not below the digest, which may be a different one.
  if (found == end || found->digest != digest) return std::nullopt;
  return static_cast<std::size_t>(found - recorded.begin());
}

ProcessMemo::CheckpointFacts* ProcessMemo::find_checkpoint(const id::ObjectId& checkpoint_id) const {
  if (auto found = checkpoints_.find(checkpoint_id); found != checkpoints_.end()) return &found->second;
  // The record is indexed by digest alone, so an ID of another kind must be turned away before the
  // lookup.
  if (recorded_.empty() || checkpoint_id.kind != id::ObjectKind::Checkpoint) return nullptr;
  const std::optional<std::size_t> at = positions_.of(recorded_, checkpoint_id.digest);
  if (!at || !standing_[*at]) return nullptr;
  return &make_fact(*at);
}

// The entry must be standing and not yet in the map. The flag goes down as the fact is made
// because distrust_recorded refunds both places, and an entry in both would be refunded twice.
ProcessMemo::CheckpointFacts& ProcessMemo::make_fact(std::size_t position) const {
  // Its cost was counted when the record was taken.
  standing_[position] = 0;
  const RecordedCheckpoint& entry = recorded_[position];
  return checkpoints_
      .emplace(id::ObjectId{id::ObjectKind::Checkpoint, entry.digest},
               CheckpointFacts{checkpoint_ids(entry.parents), entry.generation, entry.identity})
      .first->second;
}

void ProcessMemo::take_every_standing() const {
  for (std::size_t i = 0; i < recorded_.size(); ++i)
    if (standing_[i]) (void)make_fact(i);
}

// The pointer outlives later insertions, since the map's nodes do not move, but not
// distrust_recorded once anything was seeded.
const ProcessMemo::CheckpointFacts* ProcessMemo::checkpoint(const id::ObjectId& checkpoint_id) const {
  return find_checkpoint(checkpoint_id);
}

void ProcessMemo::remember_parents(const id::ObjectId& checkpoint_id, const std::vector<id::ObjectId>& parents,
                                   const std::optional<unix_fs::FileIdentity>& file) {
  const std::uint64_t cost = cost_of_checkpoint(parents.size());
  // Asks find_checkpoint, not the map, so that a standing entry becomes the fact instead of being
  // charged a second time. A fact already held is left as it is, file included.
  if (!has_room_for(cost) || find_checkpoint(checkpoint_id) != nullptr) return;
  checkpoints_.emplace(checkpoint_id, CheckpointFacts{parents, std::nullopt, file});
  bytes_ += cost;
}

void ProcessMemo::remember_generation(const id::ObjectId& checkpoint_id, std::uint64_t generation) {
  auto found = checkpoints_.find(checkpoint_id);
  // A standing entry needs nothing here: it carries its generation from the record.
  if (found == checkpoints_.end() || found->second.generation) return;
  found->second.generation = generation;
  if (found->second.file) ++read_since_recorded_;
}

void ProcessMemo::trust_recorded(RecordedAncestry source) {
  if (recorded_source_ == source) return;
  recorded_source_ = source;
  recorded_offered_ = false;
}

// Seeded facts are not marked apart from the process's own in the map, so once any was seeded all
// go. Blobs and their share of bytes_ stay.
void ProcessMemo::distrust_recorded() {
  recorded_source_ = nullptr;
  recorded_offered_ = false;
  if (seeded_) {
    for (const auto& [checkpoint_id, facts] : checkpoints_) bytes_ -= cost_of_checkpoint(facts.parents.size());
    for (std::size_t i = 0; i < recorded_.size(); ++i)
      if (standing_[i]) bytes_ -= cost_of_checkpoint(recorded_[i].parents.size());
    checkpoints_.clear();
    seeded_ = false;
    read_since_recorded_ = 0;
  }
  positions_ = RecordedPositions();
  recorded_.clear();
  standing_.clear();
}

void ProcessMemo::offer_recorded(const repository::Repository& repo) {
  if (recorded_source_ == nullptr || recorded_offered_) return;
  // Set before the call, so a source that seeds nothing is not asked again.
  recorded_offered_ = true;
  recorded_source_(repo, *this);
}

void ProcessMemo::seed_recorded(std::vector<RecordedCheckpoint> recorded, const std::vector<bool>& unchanged) {
  if (recorded.size() != unchanged.size() || !recorded_.empty()) return;
  const std::size_t count = recorded.size();
  // Parents first: a whole record's generations lie below its size, each
  // parent's below its child's, so entries are visited by generation, a
  // bucket each, ascending by digest within one.
  std::vector<std::size_t> first(count + 1, 0);
  for (const RecordedCheckpoint& entry : recorded) {
    // Refuses the whole record before the memo has changed, and keeps the bucket index below
    // within `first`.
    if (entry.generation >= count) return;
    ++first[entry.generation + 1];
  }
  for (std::size_t g = 0; g < count; ++g) first[g + 1] += first[g];
  std::vector<std::size_t> order(count);
  // A counting sort: generations {1, 0, 0} give first = {0, 2, 3, 3} and the order 1, 2, 0.
  for (std::size_t i = 0; i < count; ++i) order[first[recorded[i].generation]++] = i;

  RecordedPositions positions(recorded);
  std::vector<char> proven(count, 0);  // remembered with a generation, or standing
  std::vector<char> standing(count, 0);
  for (const std::size_t i : order) {
    const RecordedCheckpoint& entry = recorded[i];
    const id::ObjectId checkpoint_id{id::ObjectKind::Checkpoint, entry.digest};
    const auto known = checkpoints_.find(checkpoint_id);
    // The process's own proof is enough, even when the recorded file has changed.
    if (known != checkpoints_.end() && known->second.generation) {
      proven[i] = 1;
      continue;
    }
    if (!unchanged[i]) continue;
    bool parents_proven = true;
    for (const id::Digest& parent : entry.parents) {
      const std::optional<std::size_t> at = positions.of(recorded, parent);
      // A parent missing from the record, or not yet visited, counts as unproven. A root has no
      // parents and rests on its file alone.
      parents_proven = parents_proven && at && proven[*at];
    }
    if (!parents_proven) continue;
    // Parents this process read already (an inspection made ahead) gain what
    // the record proves of the ancestry above them; they must agree with it.
    if (known != checkpoints_.end()) {
      // On disagreement the fact keeps no generation, and entries descending from it do not stand
      // through it.
      if (known->second.parents != checkpoint_ids(entry.parents)) continue;
      known->second.generation = entry.generation;
      known->second.file = entry.identity;
    } else {
      const std::uint64_t cost = cost_of_checkpoint(entry.parents.size());
      // Without room the entry is unproven, and so are its children here; a later, cheaper entry
      // may still fit.
      if (!has_room_for(cost)) continue;
      bytes_ += cost;
      standing[i] = 1;
    }
    proven[i] = 1;
    seeded_ = true;
  }
  // Taken even when nothing stands. The three move together because positions index both vectors.
  recorded_ = std::move(recorded);
  standing_ = std::move(standing);
  positions_ = std::move(positions);
}

std::vector<id::ObjectId> ProcessMemo::proven_without_file() const {
  std::vector<id::ObjectId> out;
  // Standing entries need no visit, as each has its file identity from the record.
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
  // The walk below sees only the map, so standing entries must be made first.
  take_every_standing();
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
    // A parent without a file or generation is not in `kept`, which leaves out its child and, in
    // turn, that child's descendants.
    for (const id::ObjectId& parent : entry->second.parents) all = all && kept.contains(parent);
    if (!all) continue;
    kept.insert(entry->first);
    out.push_back({entry->first, &entry->second});
  }
  std::sort(out.begin(), out.end(),
            [](const RecordableCheckpoint& a, const RecordableCheckpoint& b) { return a.checkpoint_id < b.checkpoint_id; });
  return out;
}

// None means only that the Blob is not remembered, not that it is absent from the store.
std::optional<std::uint64_t> ProcessMemo::blob_length(const id::ObjectId& blob_id) const {
  auto found = blobs_.find(blob_id);
  if (found == blobs_.end()) return std::nullopt;
  return found->second;
}

void ProcessMemo::remember_blob(const id::ObjectId& blob_id, std::uint64_t length) {
  // Blobs draw on the same budget as Checkpoints, so either can fill the memo for both.
  if (!has_room_for(kBlobBytes) || blobs_.contains(blob_id)) return;
  blobs_.emplace(blob_id, length);
  bytes_ += kBlobBytes;
}

}  // namespace quorl::ledger
