// The keyed capture of the repository root (`checkpoint create` without a
// Workspace), kept off a root that a sync has left half switched.
//
// A sync moves the root's changed top-level entries into its tomb and its
// staged ones into their places, one name at a time, under the exclusive
// control lock. Stopped between two moves, it leaves a root that is neither
// the Checkpoint it left nor the one it went to, and a capture would record
// that mix as if someone had made it. So every capture of the root is made
// under the shared control lock, taken right before the first one and held
// until the answer: no sync moves anything meanwhile. And while a sync's
// operation or its final cleanup is pending in `tmp`, the capture is refused
// with WorkingCopyRecoveryRequired before the root is read, with nothing
// recorded under the key, until a retry of the sync or `working-copy
// recover` has finished that operation; the same key then captures the
// root as the sync left it.
//
// What needs no capture is answered as before, without the lock and
// whatever is pending: a completed receipt's recorded Checkpoint, and a
// pending receipt whose committed Checkpoint is already stored. Both stand
// for a root captured while nothing was pending, and a retry of a key
// answers what its first call committed to.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/commands/root_capture.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "id/id.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/storage.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// What the root's stat cache describes, read under the lock in `control`:
// the Checkpoint the working-copy record names as applied, none without a
// record; no anchor (the cache is then neither read nor written) when the
// record cannot be read, which the commands that read it report.
std::optional<checkpoint::stat_cache::Anchor> root_files_anchor(const repository::Repository& repo,
                                                                const unix_fs::DirFd& control);
// The same of a record already loaded.
checkpoint::stat_cache::Anchor root_files_anchor_of(const std::optional<LoadedRecord>& record);

// Writes what `walked` found of the root as its stat cache, describing
// `record`: for a command that moved the root to `record` and walked it
// whole once every entry stood in place, under the exclusive lock. Written
// only once the command's result is recorded; nothing fails here.
void keep_root_files(const repository::Repository& repo, checkpoint::stat_cache::Gathering walked,
                     const WorkingCopyRecord& record);

// capture_checkpoint_idempotent of the root with `parent` under `key`, each
// capture guarded as above and taking the root's stat cache. Its failures, the lock's, and those of loading
// what a sync left in `tmp`.
Result<checkpoint::KeyedCaptureOutcome> capture_root_checkpoint_keyed(const repository::Repository& repo,
                                                                      const std::optional<id::ObjectId>& parent,
                                                                      std::string_view key);

}  // namespace quorl::working_copy
