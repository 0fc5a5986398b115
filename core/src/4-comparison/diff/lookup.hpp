// What one repository path holds inside a Tree or a Checkpoint: the entry's
// state, or none when nothing is there. A lookup reads only the Trees along
// the path, one per component, and holds one decoded Tree at a time; inside
// a command's inspection scope (checkpoint/tree/inspect.hpp), a Tree already
// looked into for the same rest of the path is answered from its memo, and a
// command that keeps its Trees reads none of them twice.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::diff {

// The entry at `path` inside the Tree `tree`. The caller has validated the
// path. A file or symbolic link where the path goes on is none, not an
// error; a directory is returned like any other entry. ObjectTypeMismatch
// when `tree`, or an object read, is not a Tree; store failures pass through.
Result<std::optional<EntryState>> lookup_tree_path(const repository::Repository& repo, const id::ObjectId& tree,
                                                   std::string_view path);

// As lookup_tree_path, starting from a root Tree the caller has already read.
Result<std::optional<EntryState>> lookup_in_tree(const repository::Repository& repo, checkpoint::StoredTree root,
                                                 std::string_view path);

// Validates `path` ("Explain path"), then requires `tree` to be a Tree
// identity (ObjectTypeMismatch), then looks the path up.
Result<std::optional<EntryState>> tree_path_entry(const repository::Repository& repo, const id::ObjectId& tree,
                                                  std::string_view path);

// Validates `path` ("Explain path"), verifies the Checkpoint and its whole
// reachable Tree graph (checkpoint::inspect_checkpoint), then looks the path
// up in its root Tree. Errors of the verification are returned unchanged,
// before any lookup.
Result<std::optional<EntryState>> checkpoint_path_entry(const repository::Repository& repo,
                                                        const id::ObjectId& checkpoint, std::string_view path);

}  // namespace quorl::diff
