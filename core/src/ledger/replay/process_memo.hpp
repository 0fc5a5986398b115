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
// One thread: the replay's.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "id/id.hpp"

namespace quorl::store {
class ObjectStore;
}

namespace quorl::ledger {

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
  };

  const CheckpointFacts* checkpoint(const id::ObjectId& checkpoint_id) const;
  void remember_parents(const id::ObjectId& checkpoint_id, const std::vector<id::ObjectId>& parents);
  // The Checkpoint's parents must already be remembered.
  void remember_generation(const id::ObjectId& checkpoint_id, std::uint64_t generation);
  bool has_room_for(std::uint64_t bytes) const { return bytes_ + bytes <= kMaxBytes; }

  std::optional<std::uint64_t> blob_length(const id::ObjectId& blob_id) const;
  void remember_blob(const id::ObjectId& blob_id, std::uint64_t length);

 private:
  std::uint64_t scope_ = 0;
  std::uint64_t bytes_ = 0;
  std::unordered_map<id::ObjectId, CheckpointFacts> checkpoints_;
  std::unordered_map<id::ObjectId, std::uint64_t> blobs_;
};

}  // namespace quorl::ledger
