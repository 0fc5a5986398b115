// Reading the objects of a Checkpoint's graph: every walk over stored Trees
// (inspection, listings, materialisation, the diff) and every reader of a
// Checkpoint or Blob goes through here, so a wrong kind of identity or object
// is refused the same way everywhere: ObjectTypeMismatch for an identity of
// another kind before anything is read, the store's read errors unchanged,
// ObjectTypeMismatch for a stored object of another kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::store {
class ObjectStore;
}

namespace quorl::checkpoint {

// The most directory levels below a root that any walk of stored Trees reads.
inline constexpr std::uint64_t kMaxTreeDepth = 1024;

// The depth bound of one walk: kMaxTreeDepth for every command. Tests lower
// it to reach the bound with a short chain of Trees.
struct DepthLimit {
  std::uint64_t maximum = kMaxTreeDepth;
};

// A verified Tree as the store returned it. The entries stay inside the
// decoded object, so a walk holds them without copying.
class StoredTree {
 public:
  const std::vector<object::TreeEntry>& entries() const { return object_.get<object::Tree>()->entries(); }

 private:
  friend Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id);
  explicit StoredTree(object::Object object) : object_(std::move(object)) {}

  object::Object object_;  // always holds a Tree
};

Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id);
Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id);
// A Blob's bytes, handed over without a copy.
Result<std::string> read_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id);

// The entry called `name`, found by bisection over a Tree's sorted entries;
// none when absent.
const object::TreeEntry* find_entry(const std::vector<object::TreeEntry>& entries, std::string_view name);

// The entry at the repository path `path` below `root`, reading one Tree per
// further component and holding one at a time; none when a component is
// absent or the path continues below an entry that is not a directory. The
// caller has validated `path`.
Result<std::optional<object::TreeEntry>> find_path_entry(const repository::Repository& repo, StoredTree root,
                                                         std::string_view path);

// InvalidCheckpoint "root Tree contains reserved `.quorl` entry" when a root
// Tree's entries hold the control directory's name, of any kind.
Result<void> require_no_reserved_root_entry(const std::vector<object::TreeEntry>& root_entries);

// A Checkpoint's root Tree, read as read_tree does, checked with
// require_no_reserved_root_entry.
Result<StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& tree_id);

// InvalidTree "directory depth exceeds supported maximum {maximum}" (1024
// for every command).
error::Error tree_depth_exceeded(DepthLimit limit = {});

}  // namespace quorl::checkpoint
