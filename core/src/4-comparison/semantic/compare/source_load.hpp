// The objects one semantic comparison reads: its two Checkpoints with their
// direct parents, the Trees along one path on each side, and the object the
// path names there, each verified within the comparison's fixed budgets.
//
// One `SemanticSourceLoader` serves one comparison and holds its state: a
// Checkpoint cache (the selected Checkpoints and their direct parents), a
// Blob cache and the usage counters. A Checkpoint or Blob met twice is
// verified and counted once; Trees are not cached, so a Tree loaded on both
// sides counts its entries twice.
//
// Invariants:
//  * every length is charged before the payload is read: a Checkpoint's
//    from its frame header against the 262,144-byte budget, all direct
//    parents in a first pass before the second pass reads any of them;
//  * only one path is walked per side, never a whole Tree, and a Tree id
//    met twice on that walk is a cycle, refused;
//  * file bytes above 4,194,304 are verified but not kept; a symbolic
//    link's bytes are always kept and checked as a link target;
//  * the first failure ends the comparison (errors are not remembered).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "semantic/compare/comparison.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::semantic {

// What the path names on one side.
struct SemanticLeaf {
  object::EntryKind kind = object::EntryKind::File;
  bool executable = false;
  id::ObjectId object_id{};  // the Tree of a directory, else the Blob
  std::optional<std::uint64_t> length;  // known once verified (file or symlink)
  std::optional<std::string> bytes;     // retained bytes
  bool payload_verified = false;
};

// Reads one Tree by id; the loader's own charges its entries.
using SemanticTreeSource = std::function<Result<object::Tree>(const id::ObjectId&)>;

// The leaf of `path` (validated, at least one component) below the root
// Tree `root_id`, each Tree read through `trees`: none when a component is
// absent or a file or symbolic link stands in the middle. InvalidCheckpoint
// "root Tree contains reserved `.quorl` entry" for such a root; InvalidTree
// "Tree cycle repeats {} while resolving the selected path" when a
// directory on the path names a Tree already visited (the root included).
Result<std::optional<SemanticLeaf>> resolve_semantic_path(const id::ObjectId& root_id, std::string_view path,
                                                          const SemanticTreeSource& trees);

class SemanticSourceLoader {
 public:
  explicit SemanticSourceLoader(const repository::Repository& repo) : repo_(&repo) {}

  // A selected Checkpoint, from the cache when already verified (nothing is
  // counted again). ObjectTypeMismatch for an id or object of another kind;
  // QueryLimitExceeded "semantic_checkpoint_bytes" (the new total) and
  // "semantic_checkpoint_parents" (the parent count).
  Result<object::Checkpoint> load_selected_checkpoint(const id::ObjectId& id);

  // Verifies and caches every direct parent of the two Checkpoints that is
  // not cached yet, in id order, all charged before any is read.
  Result<void> verify_direct_checkpoint_parents(const object::Checkpoint& before, const object::Checkpoint& after);

  // A verified Tree, its entries charged: QueryLimitExceeded
  // "semantic_path_tree_entries" with the new total above 262,144.
  Result<object::Tree> load_tree(const id::ObjectId& id);

  // resolve_semantic_path below the Checkpoint's root, every Tree charged.
  Result<std::optional<SemanticLeaf>> resolve_path(const object::Checkpoint& checkpoint, std::string_view path);

  // Verifies what the leaf names and fills its length, bytes and flag; a
  // directory's Tree is loaded (and charged) and dropped. Nothing for an
  // absent side.
  Result<void> preflight_leaf(std::optional<SemanticLeaf>& leaf);

  const SemanticSourceUsage& usage() const { return usage_; }

 private:
  struct VerifiedBlob {
    std::optional<std::string> bytes;
    std::uint64_t length = 0;
  };

  Result<void> charge_checkpoint_bytes(std::uint64_t& total, std::uint64_t length) const;
  Result<object::Checkpoint> read_checkpoint(const id::ObjectId& id) const;
  void count_checkpoint();

  const repository::Repository* repo_;
  std::map<id::ObjectId, object::Checkpoint> checkpoints_;
  std::map<id::ObjectId, VerifiedBlob> blobs_;
  SemanticSourceUsage usage_;
};

}  // namespace quorl::semantic
