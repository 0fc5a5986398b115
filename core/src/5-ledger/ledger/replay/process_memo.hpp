// Facts about the immutable objects of one opened repository that this
// process has proven once and need not prove again: the parent list of each
// Checkpoint read, the generation number of each Checkpoint whose whole
// ancestry was read and found acyclic, and the Blobs read whole and found to
// be Blobs, with their lengths.
//
// Invariants: only successes are remembered, never an error; a fact is kept
// for the object store it was proven in (ObjectStore::instance_id), and the
// memo forgets everything when asked about another store; it stops taking
// new facts once it holds kMaxBytes of them (sized by memory, not by count).
// Objects are immutable and content-addressed, so a fact once proven stays
// true for the life of the process; a caller that finds the memo full, or
// gets none, simply proves again.
//
// Facts recorded by an earlier process (the ancestry record beside the
// replay checkpoint) enter only while a load that started from the replay
// checkpoint trusts them, and only through the source that load names: the
// first walk of the Checkpoint graph that meets a Checkpoint not yet proven
// asks that source once to seed what it can prove unchanged. A load that
// takes the written path first drops every Checkpoint fact if any was
// seeded, so that its answers rest on this process's own reads alone.
// The record is taken whole and kept as it was read: which of its entries
// stand is decided when it is taken, and an entry becomes a fact only when
// something asks for it. A descent asked of a Checkpoint the record proves
// reads a few of a record of a hundred thousand, and a fact made up front
// for every entry (a node and a list of parents each) cost about as much as
// the statx calls that prove them.
//
// One thread: the replay's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "id/id.hpp"
#include "unix_fs/identity.hpp"

namespace quorl::store {
class ObjectStore;
}
namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// One Checkpoint of the ancestry record: its digest, the identity of the
// object file its parents were read from, its generation and its parents'
// digests.
struct RecordedCheckpoint {
  id::Digest digest{};
  unix_fs::FileIdentity identity;
  std::uint64_t generation = 0;
  std::vector<id::Digest> parents;

  friend bool operator==(const RecordedCheckpoint&, const RecordedCheckpoint&) = default;
};

// The positions of a record's entries (strictly ascending by digest) by
// digest. Digests are uniform, so their first bits place each one in a
// bucket of about one entry; a record made to crowd one bucket costs a
// binary search there, no more. Asked of the record it was made from.
class RecordedPositions {
 public:
  RecordedPositions() = default;
  explicit RecordedPositions(const std::vector<RecordedCheckpoint>& recorded);
  // The position of the entry of `recorded` with `digest`; none when there is none.
  std::optional<std::size_t> of(const std::vector<RecordedCheckpoint>& recorded, const id::Digest& digest) const;

 private:
  std::size_t bucket_of(const id::Digest& digest) const;

  unsigned shift_ = 63;
  // The first position of each bucket, and the record's size last.
  std::vector<std::uint32_t> first_;
};

// The rough cost of one remembered parent ID in a memo's accounting: its
// 32 digest bytes and its share of the node. This memo and the replay's
// verification cache count alike.
inline constexpr std::size_t kRememberedParentBytes = 33;

class ProcessMemo {
 public:
  static constexpr std::uint64_t kMaxBytes = 64ull << 20;

  // The memo of the store's facts.
  static ProcessMemo& of(const store::ObjectStore& objects);

  struct CheckpointFacts {
    std::vector<id::ObjectId> parents;
    // Set once the whole ancestry was read and found acyclic: 0 for a root,
    // else one more than the greatest generation of its parents.
    std::optional<std::uint64_t> generation;
    // The identity of the object file the parents were read from, when
    // they were read by this process's walk or seeded from the record;
    // none when they came from elsewhere (an inspection made ahead).
    std::optional<unix_fs::FileIdentity> file;
  };

  const CheckpointFacts* checkpoint(const id::ObjectId& checkpoint_id) const;
  void remember_parents(const id::ObjectId& checkpoint_id, const std::vector<id::ObjectId>& parents,
                        const std::optional<unix_fs::FileIdentity>& file = std::nullopt);
  // The Checkpoint's parents must already be remembered.
  void remember_generation(const id::ObjectId& checkpoint_id, std::uint64_t generation);
  bool has_room_for(std::uint64_t bytes) const { return bytes_ + bytes <= kMaxBytes; }

  // What seeds the memo from the ancestry record: it calls seed_recorded()
  // with the record and which of its object files it found unchanged.
  using RecordedAncestry = void (*)(const repository::Repository& repo, ProcessMemo& memo);
  void trust_recorded(RecordedAncestry source);
  // Forgets the source, and every Checkpoint fact once any was seeded.
  void distrust_recorded();
  // Asks the trusted source, once, to seed the memo; nothing when none is trusted.
  void offer_recorded(const repository::Repository& repo);
  // Takes `recorded` (strictly ascending by digest, every parent recorded,
  // each generation the one its parents give: what parse_ancestry accepts),
  // where `unchanged[i]` says that entry i's object file still has its
  // recorded identity. Visited parents first, an entry stands, as a walk
  // would have proven it, when its file is unchanged, every parent is
  // remembered with a generation or stands, and there is room for it; a
  // Checkpoint read without its ancestry (an inspection made ahead) gains
  // the entry's generation and file only when the entry names the same
  // parents, and one remembered with a generation keeps its own facts.
  // Nothing when the sizes differ, or when a record was taken already.
  void seed_recorded(std::vector<RecordedCheckpoint> recorded, const std::vector<bool>& unchanged);
  // Checkpoints this process read from the store and proved whole since the
  // memo was made or last recorded, and the Checkpoints a record may hold:
  // every one remembered with a generation and a file identity whose
  // parents are all such, ascending by ID.
  std::size_t read_since_recorded() const { return read_since_recorded_; }
  void mark_recorded() { read_since_recorded_ = 0; }
  struct RecordableCheckpoint {
    id::ObjectId checkpoint_id;
    const CheckpointFacts* facts;
  };
  std::vector<RecordableCheckpoint> recordable() const;
  // The Checkpoints proven with a generation whose file identity is not
  // known (their parents came from an inspection), ascending; and the
  // identity of a file read since that holds those very parents.
  std::vector<id::ObjectId> proven_without_file() const;
  void remember_file(const id::ObjectId& checkpoint_id, const unix_fs::FileIdentity& file);

  std::optional<std::uint64_t> blob_length(const id::ObjectId& blob_id) const;
  void remember_blob(const id::ObjectId& blob_id, std::uint64_t length);

 private:
  std::uint64_t scope_ = 0;
  std::uint64_t bytes_ = 0;
  RecordedAncestry recorded_source_ = nullptr;
  bool recorded_offered_ = false;
  bool seeded_ = false;
  std::size_t read_since_recorded_ = 0;
  // The fact of `checkpoint_id`, made from the record when an entry stands
  // for it; none when neither holds it.
  CheckpointFacts* find_checkpoint(const id::ObjectId& checkpoint_id) const;
  // The fact the standing entry at `position` of the record stands for, made.
  CheckpointFacts& make_fact(std::size_t position) const;
  void take_every_standing() const;

  // Facts, and the record taken: entry i stands for a fact not yet made
  // when standing_[i]. Made facts leave the record; both are caches of the
  // same proofs, so the lookups that make them are const.
  mutable std::unordered_map<id::ObjectId, CheckpointFacts> checkpoints_;
  std::vector<RecordedCheckpoint> recorded_;
  mutable std::vector<char> standing_;
  RecordedPositions positions_;
  std::unordered_map<id::ObjectId, std::uint64_t> blobs_;
};

}  // namespace quorl::ledger
