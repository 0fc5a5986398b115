#include "diff/objects.hpp"

#include <algorithm>

#include "error.hpp"
#include "repository.hpp"

namespace quorl::diff {

namespace {

// The control directory's name, which no root Tree may hold.
constexpr std::string_view kReservedRootName = ".quorl";

}  // namespace

const object::TreeEntry* find_entry(const std::vector<object::TreeEntry>& entries, std::string_view name) {
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const object::TreeEntry& entry, std::string_view n) { return entry.name() < n; });
  if (it == entries.end() || it->name() != name) return nullptr;
  return &*it;
}

Result<checkpoint::StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& id) {
  auto root = QUORL_TRY(checkpoint::read_tree(repo, id));
  if (find_entry(root.entries(), kReservedRootName) != nullptr)
    return fail(error::Error::invalid_checkpoint("root Tree contains reserved `.quorl` entry"));
  return root;
}

}  // namespace quorl::diff
