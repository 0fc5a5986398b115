/*
 * Reads Checkpoints, Blobs and root Trees by identity and finds entries by name within a Tree.
 * Checkpoints and Blobs share one checked reader, while root Trees go through
 * checkpoint::read_tree and are then searched for the reserved name.
 */
#include "diff/objects.hpp"

#include <algorithm>

#include "error.hpp"
#include "repository.hpp"

namespace quorl::diff {

namespace {

// The control directory's name, which no root Tree may hold.
constexpr std::string_view kReservedRootName = ".quorl";

Result<object::Object> read_of_kind(const repository::Repository& repo, const id::ObjectId& id,
                                    id::ObjectKind expected) {
  if (id.kind != expected) return fail(error::Error::object_type_mismatch(id, expected, id.kind));
  auto object = QUORL_TRY(repo.objects.read(id));
  if (object.kind() != expected) return fail(error::Error::object_type_mismatch(id, expected, object.kind()));
  return object;
}

}  // namespace

const object::TreeEntry* find_entry(const std::vector<object::TreeEntry>& entries, std::string_view name) {
  // Bisection stops at the first name not less than the wanted one: among "a" and "c", a search
  // for "b" lands on "c", and the equality test below turns that into null.
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const object::TreeEntry& entry, std::string_view n) { return entry.name() < n; });
  if (it == entries.end() || it->name() != name) return nullptr;
  // The pointer reaches into the caller's vector and must not outlive it.
  return &*it;
}

Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& id) {
  auto object = QUORL_TRY(read_of_kind(repo, id, id::ObjectKind::Checkpoint));
  // Copied out because `object` ends with this call; read_of_kind has already matched the kind.
  return *object.get<object::Checkpoint>();
}

Result<std::string> read_blob(const repository::Repository& repo, const id::ObjectId& id) {
  return QUORL_TRY(read_of_kind(repo, id, id::ObjectKind::Blob)).into_canonical_payload();
}

Result<checkpoint::StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& id) {
  auto root = QUORL_TRY(checkpoint::read_tree(repo, id));
  // Only the top level is searched, so a `.quorl` entry in a nested Tree is not refused here.
  if (find_entry(root.entries(), kReservedRootName) != nullptr)
    return fail(error::Error::invalid_checkpoint("root Tree contains reserved `.quorl` entry"));
  return root;
}

}  // namespace quorl::diff
