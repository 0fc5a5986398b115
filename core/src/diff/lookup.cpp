/*
 * Finds the entry at a slash-separated path by walking down from a root Tree, one component and
 * one stored Tree at a time. tree_path_entry and checkpoint_path_entry validate the path and then
 * join the same walk, which itself takes the path as given. An absent path is an empty optional,
 * while a failed read is an error.
 */
#include "diff/lookup.hpp"

#include <utility>

#include "checkpoint/inspect.hpp"
#include "diff/objects.hpp"
#include "diff/path.hpp"
#include "error.hpp"

namespace quorl::diff {

Result<std::optional<EntryState>> lookup_tree_path(const repository::Repository& repo, const id::ObjectId& tree,
                                                   std::string_view path) {
  return lookup_in_tree(repo, QUORL_TRY(checkpoint::read_tree(repo, tree)), path);
}

Result<std::optional<EntryState>> lookup_in_tree(const repository::Repository& repo, checkpoint::StoredTree root,
                                                 std::string_view path) {
  std::optional<checkpoint::StoredTree> current(std::move(root));
  std::string_view rest = path;
  // For "src/a.txt" the first pass looks up "src" and keeps "a.txt" as the rest; the second finds
  // no slash and returns the entry "a.txt", whatever its kind.
  while (true) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view component = rest.substr(0, slash);
    rest = last ? std::string_view() : rest.substr(slash + 1);

    const object::TreeEntry* entry = find_entry(current->entries(), component);
    if (entry == nullptr) return std::nullopt;
    if (last) return EntryState::from_entry(*entry);
    // A path that goes on below something other than a directory names nothing, which is absence
    // and not an error.
    if (entry->kind() != object::EntryKind::Directory) return std::nullopt;
    // The next Tree is read only once this one is released.
    const id::ObjectId next = entry->object();
    // `entry` points into the Tree destroyed here, so its object identity had to be copied out
    // beforehand.
    current.reset();
    current.emplace(QUORL_TRY(checkpoint::read_tree(repo, next)));
  }
}

Result<std::optional<EntryState>> tree_path_entry(const repository::Repository& repo, const id::ObjectId& tree,
                                                  std::string_view path) {
  // The path is judged first, so a bad path is the error reported even when the identity is wrong
  // too.
  QUORL_CHECK(validate_repository_path(path, kExplainPathLabel));
  if (tree.kind != id::ObjectKind::Tree)
    return fail(error::Error::object_type_mismatch(tree, id::ObjectKind::Tree, tree.kind));
  return lookup_tree_path(repo, tree, path);
}

Result<std::optional<EntryState>> checkpoint_path_entry(const repository::Repository& repo,
                                                        const id::ObjectId& checkpoint, std::string_view path) {
  QUORL_CHECK(validate_repository_path(path, kExplainPathLabel));
  const checkpoint::CheckpointInspection inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, checkpoint));
  return lookup_tree_path(repo, inspection.root_tree_id, path);
}

}  // namespace quorl::diff
