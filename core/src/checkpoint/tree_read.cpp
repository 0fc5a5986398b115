/*
 * Loads one stored Tree by its identity and builds the error that reports directories nested
 * beyond the supported depth.
 */
#include "checkpoint/tree_read.hpp"

#include "checkpoint/inspect.hpp"
#include "repository.hpp"
#include "text_format.hpp"

namespace quorl::checkpoint {

Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id) {
  if (tree_id.kind != id::ObjectKind::Tree)
    return fail(error::Error::object_type_mismatch(tree_id, id::ObjectKind::Tree, tree_id.kind));
  object::Object object = QUORL_TRY(repo.objects.read(tree_id));
  // StoredTree::entries() dereferences get<object::Tree>() without a null test, so no object may
  // pass this point unless it holds a Tree.
  if (object.get<object::Tree>() == nullptr)
    return fail(error::Error::object_type_mismatch(tree_id, id::ObjectKind::Tree, object.kind()));
  return StoredTree(std::move(object));
}

error::Error tree_depth_exceeded() {
  return error::Error::invalid_tree(format("directory depth exceeds supported maximum {}", kMaxTreeDepth));
}

}  // namespace quorl::checkpoint
