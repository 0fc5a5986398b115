// Reading the objects of a Checkpoint's graph: every walk over stored Trees
// (inspection, listings, materialisation, the diff) and every reader of a
// Checkpoint or Blob goes through here, so a wrong kind of identity or object
// is refused the same way everywhere: ObjectTypeMismatch for an identity of
// another kind before anything is read, the store's read errors unchanged,
// ObjectTypeMismatch for a stored object of another kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"
#include "id.hpp"
#include "object.hpp"
#include "result.hpp"
#include "typed_object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::store {
class ObjectStore;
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

Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id);
Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id);
// A Blob's bytes, handed over without a copy.
Result<std::string> read_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id);

// InvalidTree "directory depth exceeds supported maximum 1024".
error::Error tree_depth_exceeded();

}  // namespace quorl::checkpoint
