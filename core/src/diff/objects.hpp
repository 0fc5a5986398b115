// Entry search in a Tree and the checked read of a Checkpoint's root Tree.
// Typed reads of Checkpoints, Trees and Blobs are checkpoint/tree_read.hpp's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checkpoint/tree_read.hpp"
#include "id.hpp"
#include "object.hpp"
#include "result.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::diff {

// The entry called `name`, found by bisection over the sorted entries; none
// when absent.
const object::TreeEntry* find_entry(const std::vector<object::TreeEntry>& entries, std::string_view name);

// A Checkpoint's root Tree, read as checkpoint::read_tree does, that must
// not hold an entry named `.quorl`: InvalidCheckpoint "root Tree contains
// reserved `.quorl` entry" otherwise.
Result<checkpoint::StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& id);

}  // namespace quorl::diff
