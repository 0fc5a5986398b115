// The records that the checkpoint operations share: the counts of a capture
// and of an expanded tree, the outcome of a capture, and the result of an
// inspection. Plain values; the operations that fill them live beside this
// header (capture, inspection, materialisation).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "id/id.hpp"

namespace quorl::checkpoint {

// The counts of one capture. `directories` includes the captured directory;
// `file_bytes` saturates at 2^64 - 1 and excludes symbolic link targets.
// `objects_written` / `objects_reused` stay 0 when the capture only
// identifies. Field order is the wire order of every record that holds one.
struct CaptureStats {
  std::uint64_t regular_files = 0;
  std::uint64_t directories = 0;
  std::uint64_t symlinks = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t objects_written = 0;
  std::uint64_t objects_reused = 0;

  friend bool operator==(const CaptureStats&, const CaptureStats&) = default;
};

// The counts of a Checkpoint's fully expanded tree: one directory per Tree,
// the root included; file bytes of regular files only.
struct MaterializeStats {
  std::uint64_t regular_files = 0;
  std::uint64_t directories = 0;
  std::uint64_t symlinks = 0;
  std::uint64_t file_bytes = 0;

  friend bool operator==(const MaterializeStats&, const MaterializeStats&) = default;
};

// What a capture made: the counts, the parent the caller passed (if any),
// the new Checkpoint and the Tree of the captured directory.
struct CaptureOutcome {
  CaptureStats stats;
  std::optional<id::ObjectId> parent;
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;

  friend bool operator==(const CaptureOutcome&, const CaptureOutcome&) = default;
};

// A verified Checkpoint: its identity, root Tree, parents in stored order
// (ascending by digest) and the counts a full expansion would produce.
struct CheckpointInspection {
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;
  std::vector<id::ObjectId> parents;
  MaterializeStats stats;

  friend bool operator==(const CheckpointInspection&, const CheckpointInspection&) = default;
};

}  // namespace quorl::checkpoint
