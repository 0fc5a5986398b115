/*
 * Measures how many entries, file bytes and path bytes the admitted entries bring in, and refuses
 * once a running total passes its bound. A directory is measured by a walk over an explicit stack,
 * children before parents, and another entry by the length of its Blob; admit then adds the
 * entry's own path and raises the totals. Finished trees and Blob lengths are remembered by object
 * ID, so repeated content is counted at each place it occurs without being read again.
 */
#include "integration/resolve/admission.hpp"

#include <limits>
#include <utility>

#include "error/error.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::integration {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Saturates instead of wrapping, so that a huge sum cannot come out small and pass a bound.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kSaturated - b ? kSaturated : a + b; }
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  // Dividing first avoids the overflow: for a = 2^63 and b = 2 the quotient is 2^63 - 1, a is
  // larger, and the result saturates.
  return a > kSaturated / b ? kSaturated : a * b;
}

// The three bounds, in the order they are checked.
Result<void> check_bounds(std::uint64_t entries, std::uint64_t file_bytes, std::uint64_t path_bytes) {
  // A total equal to its limit passes, and only the first limit exceeded is reported.
  if (entries > kMaxResolutionEntries)
    return std::unexpected(
        error::Error::query_limit_exceeded("integration_resolution_entries", entries, kMaxResolutionEntries));
  if (file_bytes > kMaxResolutionFileBytes)
    return std::unexpected(error::Error::query_limit_exceeded("integration_resolution_file_bytes", file_bytes,
                                                              kMaxResolutionFileBytes));
  if (path_bytes > kMaxResolutionPathBytes)
    return std::unexpected(error::Error::query_limit_exceeded("integration_resolution_path_bytes", path_bytes,
                                                              kMaxResolutionPathBytes));
  return {};
}

// Only the File kind contributes file bytes, though callers read the Blob for every kind that is
// not a directory.
ResolutionInputStats leaf_stats(object::EntryKind kind, std::uint64_t length) {
  return {.entries = 1, .file_bytes = kind == object::EntryKind::File ? length : 0, .path_bytes = 0};
}

}  // namespace

Result<void> ResolutionAdmission::admit(const store::ObjectStore& store, const ExactEntry& entry,
                                        std::uint64_t path_length, bool exclude_root) {
  ResolutionInputStats stats;
  if (entry.kind() == object::EntryKind::Directory) {
    auto cached = tree_stats_.find(entry.object_id());
    stats = cached != tree_stats_.end() ? cached->second : QUORL_TRY(tree(store, entry.object_id()));
  } else {
    stats = QUORL_TRY(leaf(store, entry));
  }
  // The totals are raised before the check and not put back on failure, so once one is over its
  // bound, later calls fail too. exclude_root lowers only the entry count.
  admitted_entries_ = add(admitted_entries_, exclude_root ? sub(stats.entries, 1) : stats.entries);
  admitted_file_bytes_ = add(admitted_file_bytes_, stats.file_bytes);
  // The entry's own path once per entry at or below it, plus one "/" between
  // it and each entry below it.
  std::uint64_t path_bytes = add(stats.path_bytes, mul(path_length, stats.entries));
  // With 3 entries, 10 path bytes and a path of 3 bytes, this gives 10 + 3 * 3 + 2 = 21. An empty
  // path needs no separator.
  if (path_length != 0) path_bytes = add(path_bytes, sub(stats.entries, 1));
  admitted_path_bytes_ = add(admitted_path_bytes_, path_bytes);
  return check_bounds(admitted_entries_, admitted_file_bytes_, admitted_path_bytes_);
}

Result<ResolutionAdmission::TreeFrame> ResolutionAdmission::frame(const store::ObjectStore& store,
                                                                  const id::ObjectId& tree_id,
                                                                  std::uint64_t& tree_entries_read) {
  object::Object read = QUORL_TRY(store.read(tree_id));
  std::optional<object::Tree> tree = std::move(read).take<object::Tree>();
  if (!tree) return std::unexpected(error::Error::invalid_tree("resolution directory does not reference a Tree"));
  // The count runs on across calls and is checked here, before any child of this tree is visited.
  tree_entries_read = add(tree_entries_read, tree->entries().size());
  if (tree_entries_read > kMaxResolutionEntries)
    return std::unexpected(error::Error::query_limit_exceeded("integration_resolution_entries", tree_entries_read,
                                                              kMaxResolutionEntries));
  TreeFrame made{.entries = tree->entries(), .tree_id = tree_id, .next = 0, .stats = {}};
  return made;
}

Result<ResolutionInputStats> ResolutionAdmission::tree(const store::ObjectStore& store,
                                                       const id::ObjectId& tree_id) {
  std::vector<TreeFrame> stack;
  stack.push_back(QUORL_TRY(frame(store, tree_id, tree_entries_read_)));
  while (true) {
    // Pushing or popping invalidates this reference, so both branches that do so leave the
    // iteration without using it again.
    TreeFrame& top = stack.back();
    if (top.next == top.entries.size()) {
      const ResolutionInputStats done = top.stats;
      tree_stats_.insert_or_assign(top.tree_id, done);
      stack.pop_back();
      if (stack.empty()) return done;
      continue;
    }
    const object::TreeEntry& child = top.entries[top.next];
    ResolutionInputStats child_stats;
    if (child.kind() == object::EntryKind::Directory) {
      auto cached = tree_stats_.find(child.object());
      if (cached == tree_stats_.end()) {
        // Tested before the push with the root's frame on the stack, so at most
        // kMaxResolutionWalkFrames frames can stand above the root.
        if (stack.size() > kMaxResolutionWalkFrames)
          return std::unexpected(error::Error::invalid_tree("resolution input exceeds supported Tree depth"));
        // The child's frame is measured first; this one finds its statistics
        // remembered at the same index when it comes back.
        TreeFrame pushed = QUORL_TRY(frame(store, child.object(), tree_entries_read_));
        stack.push_back(std::move(pushed));
        continue;
      }
      child_stats = cached->second;
    } else {
      const std::uint64_t length = QUORL_TRY(blob_length(store, child.object()));
      child_stats = leaf_stats(child.kind(), length);
    }
    ResolutionInputStats& s = top.stats;
    s.entries = add(s.entries, child_stats.entries);
    s.file_bytes = add(s.file_bytes, child_stats.file_bytes);
    // Each path below the child gains the child's name and a "/", while the child's own path gains
    // just the name.
    s.path_bytes = add(add(s.path_bytes, child_stats.path_bytes),
                       add(mul(child_stats.entries, child.name().size()), sub(child_stats.entries, 1)));
    // Stops a walk early on the least admit could charge for this tree: root excluded, empty path.
    QUORL_CHECK(check_bounds(sub(s.entries, 1), s.file_bytes, s.path_bytes));
    ++top.next;
  }
}

// The length comes from reading the whole object; it is remembered only when that object is a
// Blob.
Result<std::uint64_t> ResolutionAdmission::blob_length(const store::ObjectStore& store, const id::ObjectId& blob_id) {
  auto cached = blob_sizes_.find(blob_id);
  if (cached != blob_sizes_.end()) return cached->second;
  object::Object read = QUORL_TRY(store.read(blob_id));
  const object::Blob* blob = read.get<object::Blob>();
  if (blob == nullptr)
    return std::unexpected(error::Error::object_type_mismatch(blob_id, id::ObjectKind::Blob, read.kind()));
  const std::uint64_t length = blob->bytes.size();
  blob_sizes_.emplace(blob_id, length);
  return length;
}

Result<ResolutionInputStats> ResolutionAdmission::leaf(const store::ObjectStore& store, const ExactEntry& entry) {
  const std::uint64_t length = QUORL_TRY(blob_length(store, entry.object_id()));
  return leaf_stats(entry.kind(), length);
}

}  // namespace quorl::integration
