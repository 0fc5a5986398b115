/*
 * Reads stored Trees, Checkpoints and Blobs by identity and resolves repository paths through
 * Trees one component at a time. Trees are read through read_tree, which asks the memo of the
 * current command scope first and offers it each Tree it had to fetch. A path lookup bisects one
 * Tree's entries per component and moves on by the identity of the directory entry found. The
 * lookup that starts from a Tree identity can also record its answer in a memo the caller lends,
 * under each Tree it read on the way.
 */
#include "checkpoint/tree/tree_read.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/repo_path.hpp"
#include "base/text_format.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id) {
  TreeVerificationCache* command = CommandInspectionScope::current();
  // A memo whose max_entries is 0 counts as switched off: the pointer stays null, so the Tree is
  // neither looked up nor kept.
  TreeMemo* memo = command != nullptr && command->trees.max_entries != 0 ? &command->trees : nullptr;
  if (memo != nullptr)
    if (auto kept = memo->trees.find(tree_id); kept != memo->trees.end()) return kept->second;
  StoredTree tree(QUORL_TRY(repo.objects.read_of_kind(tree_id, id::ObjectKind::Tree)));
  if (memo != nullptr) memo->keep(tree_id, tree);
  return tree;
}

void TreeMemo::keep(const id::ObjectId& tree_id, const StoredTree& tree) {
  // Each Tree weighs one more than its entries, so that empty ones count too.
  const std::size_t weight = tree.entries().size() + 1;
  // The first test guards the unsigned subtraction, which would wrap if held_entries were above
  // the maximum. With a maximum of 10 and 7 held, a Tree of 2 entries weighs 3 and just fits,
  // while one of 3 entries weighs 4 and is left out. A Tree already kept must return here too, or
  // its weight would be added twice for a single map element.
  if (held_entries > max_entries || weight > max_entries - held_entries || trees.contains(tree_id)) return;
  held_entries += weight;
  trees.emplace(tree_id, tree);
}

Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id) {
  const object::Object object = QUORL_TRY(repo.objects.read_of_kind(checkpoint_id, id::ObjectKind::Checkpoint));
  // The read above asked for this kind, so the result of get is dereferenced untested. The
  // Checkpoint is copied out because `object` ends with this call.
  return *object.get<object::Checkpoint>();
}

Result<std::string> read_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id) {
  return QUORL_TRY(objects.read_of_kind(blob_id, id::ObjectKind::Blob)).into_canonical_payload();
}

// The checks and failures of read_of_kind, in its order.
Result<FramedBlob> read_framed_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id) {
  constexpr id::ObjectKind kBlob = id::ObjectKind::Blob;
  if (blob_id.kind != kBlob) return fail(error::Error::object_type_mismatch(blob_id, kBlob, blob_id.kind));
  store::ObjectStore::IdentifiedObject read = QUORL_TRY(objects.read_identified(blob_id));
  if (read.object.kind() != kBlob) return fail(error::Error::object_type_mismatch(blob_id, kBlob, read.object.kind()));
  // Only read.object is moved from; read.identity is a separate member and still whole when the
  // later fields take it.
  return FramedBlob{std::move(read.object).into_canonical_payload(), read.identity.size, read.identity};
}

const object::TreeEntry* find_entry(const std::vector<object::TreeEntry>& entries, std::string_view name) {
  // Bisection needs the entries in ascending order of name as string_view compares them; in any
  // other order a name that is present could be missed.
  auto found = std::ranges::lower_bound(entries, name, {}, [](const object::TreeEntry& e) -> std::string_view {
    return e.name();
  });
  // lower_bound stops at the first name not below the wanted one, so equality is still to be
  // tested: looking for "b" among "a" and "c" lands on "c" and gives null. The pointer refers into
  // `entries` and is good only while that vector lives.
  return found != entries.end() && found->name() == name ? &*found : nullptr;
}

Result<std::optional<object::TreeEntry>> find_path_entry(const repository::Repository& repo, StoredTree root,
                                                         std::string_view path) {
  std::optional<StoredTree> current(std::move(root));
  for (auto component = repo_path::components(path).begin(); component != std::default_sentinel; ++component) {
    const object::TreeEntry* entry = find_entry(current->entries(), *component);
    if (entry == nullptr) return std::nullopt;
    if (component.is_last()) return *entry;
    if (entry->kind() != object::EntryKind::Directory) return std::nullopt;
    // The next Tree is read only once this one is released.
    const id::ObjectId next = entry->object();
    current.reset();
    current.emplace(QUORL_TRY(read_tree(repo, next)));
  }
  return std::nullopt;  // the empty path names no entry
}

Result<std::optional<object::TreeEntry>> find_tree_path_entry(const repository::Repository& repo,
                                                              const id::ObjectId& tree_id, std::string_view path,
                                                              PathEntryMemo* memo) {
  // An empty path goes this way even with a memo. The Tree is still read, so a bad `tree_id` fails
  // instead of passing for an absent entry.
  if (memo == nullptr || path.empty()) return find_path_entry(repo, QUORL_TRY(read_tree(repo, tree_id)), path);
  // The Trees read on the way down, each with the rest of the path below it:
  // every one of them leads to the answer found at the end.
  std::vector<PathEntryMemo::Key> read;
  // Moves the keys out of `read`, so it is called only as the lookup returns. A failed read leaves
  // the function without passing here, and then nothing is remembered.
  const auto answer = [&](std::optional<object::TreeEntry> found) -> std::optional<object::TreeEntry> {
    for (PathEntryMemo::Key& key : read) {
      if (memo->answers.size() >= memo->max_entries) break;
      memo->answers.emplace(std::move(key), found);
    }
    return found;
  };
  id::ObjectId current = tree_id;
  for (auto component = repo_path::components(path).begin(); component != std::default_sentinel; ++component) {
    const std::string_view name = *component;
    // The component is a view into `path`, so the pointer difference is its offset: in "a/b/c",
    // "b" starts at 2 and the rest is "b/c".
    PathEntryMemo::Key key{current, std::string(path.substr(static_cast<std::size_t>(name.data() - path.data())))};
    // A hit part of the way down also answers for the Trees above it: if "b/c" is known below the
    // second Tree, "a/b/c" is now recorded for the first.
    if (auto known = memo->answers.find(key); known != memo->answers.end()) return answer(known->second);
    const StoredTree tree = QUORL_TRY(read_tree(repo, current));
    read.push_back(std::move(key));
    const object::TreeEntry* entry = find_entry(tree.entries(), name);
    if (entry == nullptr) return answer(std::nullopt);
    if (component.is_last()) return answer(*entry);
    if (entry->kind() != object::EntryKind::Directory) return answer(std::nullopt);
    current = entry->object();
  }
  return std::nullopt;  // the empty path names no entry
}

Result<void> require_no_reserved_root_entry(const std::vector<object::TreeEntry>& root_entries) {
  if (find_entry(root_entries, repository::kControlDirName) != nullptr)
    return fail(error::Error::invalid_checkpoint("root Tree contains reserved `.quorl` entry"));
  return ok();
}

Result<StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& tree_id) {
  StoredTree root = QUORL_TRY(read_tree(repo, tree_id));
  QUORL_CHECK(require_no_reserved_root_entry(root.entries()));
  return root;
}

error::Error tree_depth_exceeded(DepthLimit limit) {
  return error::Error::invalid_tree(format("directory depth exceeds supported maximum {}", limit.maximum));
}

}  // namespace quorl::checkpoint
