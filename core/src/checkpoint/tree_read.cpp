#include "checkpoint/tree_read.hpp"

#include "checkpoint/inspect.hpp"
#include "repository.hpp"
#include "text_format.hpp"

namespace quorl::checkpoint {

Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id) {
  return StoredTree(QUORL_TRY(repo.objects.read_of_kind(tree_id, id::ObjectKind::Tree)));
}

Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id) {
  const object::Object object = QUORL_TRY(repo.objects.read_of_kind(checkpoint_id, id::ObjectKind::Checkpoint));
  return *object.get<object::Checkpoint>();
}

Result<std::string> read_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id) {
  return QUORL_TRY(objects.read_of_kind(blob_id, id::ObjectKind::Blob)).into_canonical_payload();
}

error::Error tree_depth_exceeded() {
  return error::Error::invalid_tree(format("directory depth exceeds supported maximum {}", kMaxTreeDepth));
}

}  // namespace quorl::checkpoint
