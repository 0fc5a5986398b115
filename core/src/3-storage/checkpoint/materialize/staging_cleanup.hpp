// Removal of the prepare directories that failed materialisations leave.
//
// A prepare directory is private to the call that builds it: that call
// holds the directory's exclusive lock from creation until it is done with
// it, and it names the directory after its operation. What is removed must
// be proved to be a materialisation's own, in one of two ways:
//
//   by identity  the call that created the directory recorded the device
//                and inode of every entry it created (CreatedEntries) and
//                removes exactly those, after an ordinary failure;
//   by shape     a directory that a crashed call left (its name carries the
//                operation's ID and nobody holds its lock), or a keyed stage
//                made redundant by the published destination: an entry is
//                removed only where the Checkpoint's Tree has an entry of
//                that name and kind, with a mode that materialisation gives.
//
// Anything else stays, and so does every directory that still holds it. A
// directory is removed only while its name in its parent is still the
// directory that was examined. Removal is best effort: a step that fails
// leaves the rest in place, exactly as a crash would, for a later retry.
#pragma once

#include <string_view>

#include "checkpoint/materialize/materialize.hpp"
#include "id/id.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// Removes `name` in `parent`, which this process created and still holds as
// `dir`, with the entries below it that `created` recorded; then syncs
// `parent`. True when the directory is gone.
bool remove_created_directory(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                              const CreatedEntries& created);

// Removes from `parent` the prepare directories of `operation_id` that no
// live call holds, by the shape of the Tree `root_tree_id`.
void remove_abandoned_prepare_directories(const repository::Repository& repo, const unix_fs::DirFd& parent,
                                          const local_operation::LocalOperationId& operation_id,
                                          const id::ObjectId& root_tree_id);

// Removes the operation's keyed stage `stage_name` from `parent` once the
// destination holds the tree, by the shape of `root_tree_id`: a concurrent
// call of the operation can publish a second stage after the first has moved
// on to the destination.
void remove_redundant_stage(const repository::Repository& repo, const unix_fs::DirFd& parent,
                            std::string_view stage_name, const id::ObjectId& root_tree_id);

}  // namespace quorl::checkpoint
