// Typed reads of the source-state objects a comparison walks besides Trees
// (checkpoint/tree_read.hpp): a Checkpoint or a Blob by its identity, each
// checked for its kind twice, once by the identity's kind byte before
// anything is read and once by the kind of the object the store decoded.
// Store failures pass through unchanged.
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

// ObjectTypeMismatch (expected checkpoint) for an identity or a stored
// object of another kind.
Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& id);
// The same for a Blob; its bytes are handed over without a copy.
Result<std::string> read_blob(const repository::Repository& repo, const id::ObjectId& id);

// A Checkpoint's root Tree, read as checkpoint::read_tree does, that must
// not hold an entry named `.quorl`: InvalidCheckpoint "root Tree contains
// reserved `.quorl` entry" otherwise.
Result<checkpoint::StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& id);

}  // namespace quorl::diff
