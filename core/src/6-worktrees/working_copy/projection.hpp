// What the repository-root working copy compares: the Checkpoint its record
// applies, the projection of the live root (what a capture of the root would
// record now), and single directories of a Checkpoint.
//
//   - projection_changes: the path-level differences between an applied
//     Checkpoint and a projection of the root, the changes a status reports;
//   - root_entry_map: a Checkpoint's top-level entries by name, against which
//     a sync compares the live root one top-level entry at a time;
//   - expected_directory_entries: the children of one directory entry, against
//     which a kept directory is checked before it is removed.
//
// All three only read the object store; none touches the root's files. The
// caller holds the control-directory lock and produces the projection itself.
//
// The root's own `.git` is never part of the working copy: a projection
// already leaves it out, and these functions leave out the Checkpoint's
// top-level ".git" and everything below it to match. Nothing else is
// filtered; ".gitignore" or ".github/x" compare like any other path.
//
// Paths and names are raw bytes ordered as unsigned bytes, whole strings
// compared: "B" before "a", "a.txt" before "a/b" before "a0".
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/entries.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "object/object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// Tree entries keyed by their name, in byte order of names; looked up by
// std::string_view as well.
using EntryMap = std::map<std::string, object::TreeEntry, std::less<>>;

// The changes from the Checkpoint `applied_checkpoint_id` ("before") to the
// projection `projection` of the root ("after"): every path at any depth,
// directories included, as the projection preview lists it. Each path that
// either side holds is classified once by diff::diff_path_states, so a
// directory on both sides is never listed itself, only what differs below
// it, and a file replaced by a directory is one type_changed entry followed
// by added entries for the directory's contents. The result is ascending by
// path bytes. The projection need not be sorted; of two pairs with one path
// the first counts.
//
// Fails as checkpoint::checkpoint_entries does (a missing, corrupt or
// unverifiable Checkpoint, the flattening budget); adds no failure of its
// own. The whole flattened Checkpoint and the projection are held at once,
// so a caller runs this only once the root Trees differ. A caller that has
// inspected the Checkpoint lends the memo it inspected it with.
Result<std::vector<diff::DiffEntry>> projection_changes(const repository::Repository& repo,
                                                        const id::ObjectId& applied_checkpoint_id,
                                                        std::span<const checkpoint::CheckpointEntry> projection,
                                                        checkpoint::TreeVerificationCache* cache = nullptr);

// The top-level entries of the Checkpoint's root Tree without ".git". Fails
// as checkpoint::checkpoint_root_entries does.
Result<EntryMap> root_entry_map(const repository::Repository& repo, const id::ObjectId& checkpoint_id);

// Every child of the Tree that the directory entry `directory` names,
// unfiltered. An entry naming anything but a Tree is ObjectTypeMismatch (the
// child identity, its kind, "tree"), refused before anything is read; the
// store's errors pass through unchanged.
Result<EntryMap> expected_directory_entries(const repository::Repository& repo, const object::TreeEntry& directory);

}  // namespace quorl::working_copy
