/*
 * Answers what one path holds in a Tree by leaving the walk to the checkpoint readers and reducing
 * the entry found to an EntryState. tree_path_entry and checkpoint_path_entry make their checks
 * and then join in lookup_tree_path, which hands on the current command's memo when there is one;
 * lookup_in_tree starts from a root already read and passes no memo.
 */
#include "diff/lookup.hpp"

#include <utility>

#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"

namespace quorl::diff {

Result<std::optional<EntryState>> lookup_tree_path(const repository::Repository& repo, const id::ObjectId& tree,
                                                   std::string_view path) {
  // Inside a command that keeps a memo, a Tree two Checkpoints share is
  // looked into once for the path.
  checkpoint::TreeVerificationCache* command = checkpoint::CommandInspectionScope::current();
  const std::optional<object::TreeEntry> entry = QUORL_TRY(
      checkpoint::find_tree_path_entry(repo, tree, path, command != nullptr ? &command->path_entries : nullptr));
  if (!entry) return std::nullopt;
  return EntryState::from_entry(*entry);
}

Result<std::optional<EntryState>> lookup_in_tree(const repository::Repository& repo, checkpoint::StoredTree root,
                                                 std::string_view path) {
  const std::optional<object::TreeEntry> entry = QUORL_TRY(checkpoint::find_path_entry(repo, std::move(root), path));
  if (!entry) return std::nullopt;
  return EntryState::from_entry(*entry);
}

Result<std::optional<EntryState>> tree_path_entry(const repository::Repository& repo, const id::ObjectId& tree,
                                                  std::string_view path) {
  // The path is checked before the identity, so a call with both wrong reports the path. The kind
  // test needs only the identity.
  QUORL_CHECK(validate_repository_path(path, kExplainPathLabel));
  if (tree.kind != id::ObjectKind::Tree)
    return fail(error::Error::object_type_mismatch(tree, id::ObjectKind::Tree, tree.kind));
  return lookup_tree_path(repo, tree, path);
}

Result<std::optional<EntryState>> checkpoint_path_entry(const repository::Repository& repo,
                                                        const id::ObjectId& checkpoint, std::string_view path) {
  QUORL_CHECK(validate_repository_path(path, kExplainPathLabel));
  // Only the root Tree identity is used from the inspection; a failure returns here, before the
  // lookup.
  const checkpoint::CheckpointInspection inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, checkpoint));
  return lookup_tree_path(repo, inspection.root_tree_id, path);
}

}  // namespace quorl::diff
