// What the repository check keeps of each object it read and verified, and
// the checks made over all of them once every object that could be read
// was: the references between objects and the cycles of the three object
// graphs. Internal to the check.
//
// Invariants: an identity is a key of the verified map exactly when its
// object was read and verified in this check; a verified object keeps its
// decoded record for every kind whose references are checked, and a Blob
// only its length and whether its bytes can be a symbolic link's target
// (the facts a Checkpoint inspection asks of it), so memory grows
// with the number of objects and the size of their records, not with the
// size of Blobs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "fsck/report.hpp"
#include "id/id.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::fsck {

// The longest symbolic link target a Blob may hold, in bytes.
inline constexpr std::size_t kMaxSymlinkTargetBytes = 1023;
// The deepest directory below a Checkpoint's root.
inline constexpr std::size_t kMaxCheckpointTreeDepth = 1024;

struct VerifiedObject {
  id::ObjectKind kind = id::ObjectKind::Blob;
  // Blobs: not empty, no zero byte, at most kMaxSymlinkTargetBytes long.
  bool symlink_target = false;
  // Blobs: the length of their bytes.
  std::uint64_t length = 0;
  // Every kind but blob, actor and capture-policy. Held apart, so that the
  // map of every verified object stays small (a Blob has none) and the
  // reader that decoded the record is the thread that allocates it.
  std::unique_ptr<object::Object> record;
};

using VerifiedMap = std::unordered_map<id::ObjectId, VerifiedObject>;

// Reduces a verified object to what is kept. Touches nothing shared, so
// the readers of several shards may call it at once.
VerifiedObject reduce_verified_object(object::Object object);

// Counts a reduced object as verified in `report`.
void count_verified_object(const VerifiedObject& object, FsckReport& report);

// Counts `object` as verified in `report` and reduces it to what is kept.
VerifiedObject record_verified_object(object::Object object, FsckReport& report);

// Every identity the verified `objects` (keys of `known`) name, the ones
// the reference checks look up, that is not a key of `known`. The objects
// are walked on the thread pool.
std::set<id::ObjectId> collect_references(const std::vector<id::ObjectId>& objects, const VerifiedMap& known);

// Appends a finding for every reference of a verified object that names
// no verified object, or one of another kind, and for the structural rules
// no object can check alone.
void verify_references(const VerifiedMap& verified, FsckReport& report);

// Appends at most one finding per graph: the Tree graph, the Checkpoint
// parent graph, the Event parent graph, in this order.
void verify_graphs(const VerifiedMap& verified, FsckReport& report);

}  // namespace quorl::fsck
