// ResolutionAdmission: the work budgets of one resolution of a version 2
// Conflict Set. Before anything a resolution puts in place is read in full,
// it is admitted here: its entries, file bytes and repository path bytes are
// measured and added to running totals that may not pass
//   integration_resolution_entries     1,000,000 entries
//   integration_resolution_file_bytes  68,719,476,736 bytes (64 GiB)
//   integration_resolution_path_bytes  268,435,456 bytes (256 MiB)
// (each failure QueryLimitExceeded with the bound, the new total and the
// maximum). The Tree entries read by admission walks count against the entry
// bound as well, so an oversized input stops early.
//
// Invariants: one admission serves one call; the statistics of a Tree and
// the length of a Blob are measured once and remembered by object ID, so a
// subtree or Blob shared by the provisional tree and several resolutions is
// read once. Every counter saturates at the largest unsigned 64-bit value
// and never goes below 0. Walks use an explicit stack of at most 1,025 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "integration/entry.hpp"
#include "object/object.hpp"
#include "store/store.hpp"

namespace quorl::integration {

inline constexpr std::uint64_t kMaxResolutionEntries = 1'000'000;
inline constexpr std::uint64_t kMaxResolutionFileBytes = 68'719'476'736;
inline constexpr std::uint64_t kMaxResolutionPathBytes = 268'435'456;
// The most Tree frames an admission walk holds before it refuses to go deeper.
inline constexpr std::size_t kMaxResolutionWalkFrames = 1024;

// What one entry and everything below it weighs.
struct ResolutionInputStats {
  // The entry itself and every entry below it.
  std::uint64_t entries = 1;
  // Content length of the file Blobs in it; symlinks weigh 0.
  std::uint64_t file_bytes = 0;
  // Total length of the paths below the entry, relative to it ("x/y").
  std::uint64_t path_bytes = 0;

  friend bool operator==(const ResolutionInputStats&, const ResolutionInputStats&) = default;
};

class ResolutionAdmission {
 public:
  // One level of a directory walk: the Tree's entries, the next one to
  // examine and the running statistics of the Tree (starting at 1 entry).
  struct TreeFrame {
    std::vector<object::TreeEntry> entries;
    id::ObjectId tree_id;
    std::size_t next = 0;
    ResolutionInputStats stats;
  };

  // Measures `entry` and adds it to the totals as the entry at a path of
  // `path_length` bytes (0 for the root): the full path of the entry and of
  // everything below it counts. With `exclude_root` the entry itself is not
  // counted as an entry. Then checks entries, file bytes and path bytes, in
  // that order. Read failures and the walk's failures are returned.
  Result<void> admit(const store::ObjectStore& store, const ExactEntry& entry, std::uint64_t path_length,
                     bool exclude_root);

  // The statistics of the directory whose Tree is `tree_id`, walked with an
  // explicit stack; every finished Tree's statistics are remembered. Checks
  // the running statistics of a frame against the three bounds after every
  // child. InvalidTree "resolution input exceeds supported Tree depth" when a
  // Tree not yet measured lies below 1,024 frames.
  Result<ResolutionInputStats> tree(const store::ObjectStore& store, const id::ObjectId& tree_id);

  // Reads the Tree `tree_id` into a fresh frame and adds its entry count to
  // `tree_entries_read`; InvalidTree "resolution directory does not
  // reference a Tree" for another kind, QueryLimitExceeded
  // (integration_resolution_entries) when the counter passes 1,000,000.
  static Result<TreeFrame> frame(const store::ObjectStore& store, const id::ObjectId& tree_id,
                                 std::uint64_t& tree_entries_read);

  // A file or symlink: 1 entry, the Blob's length as file bytes for a file
  // (0 for a symlink). The length is read once per Blob;
  // ObjectTypeMismatch (expected blob) for another kind.
  Result<ResolutionInputStats> leaf(const store::ObjectStore& store, const ExactEntry& entry);

  std::uint64_t admitted_entries() const { return admitted_entries_; }
  std::uint64_t admitted_file_bytes() const { return admitted_file_bytes_; }
  std::uint64_t admitted_path_bytes() const { return admitted_path_bytes_; }
  std::uint64_t tree_entries_read() const { return tree_entries_read_; }

 private:
  // The content length of a Blob, read at most once per call.
  Result<std::uint64_t> blob_length(const store::ObjectStore& store, const id::ObjectId& blob_id);

  std::uint64_t admitted_entries_ = 0;
  std::uint64_t admitted_file_bytes_ = 0;
  std::uint64_t admitted_path_bytes_ = 0;
  std::uint64_t tree_entries_read_ = 0;
  std::map<id::ObjectId, ResolutionInputStats> tree_stats_;
  std::map<id::ObjectId, std::uint64_t> blob_sizes_;
};

}  // namespace quorl::integration
