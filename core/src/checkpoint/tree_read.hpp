// Reading the Trees of a Checkpoint's graph: every walk over stored Trees
// (inspection, listings, the untracked path search) reads them through here,
// so a wrong kind of identity or object is refused the same way everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "error.hpp"
#include "id.hpp"
#include "object.hpp"
#include "result.hpp"
#include "typed_object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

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

// ObjectTypeMismatch (expected tree) for an identity of another kind, before
// anything is read; the store's read errors unchanged; ObjectTypeMismatch for
// a stored object that is not a Tree.
Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id);

// InvalidTree "directory depth exceeds supported maximum 1024".
error::Error tree_depth_exceeded();

}  // namespace quorl::checkpoint
