// Beginning a sync: everything up to the commit point, the publication of the
// operation directory as `tmp/working-copy-sync-active`.
//
//   tmp/working-copy-sync-prepare-<32 hex>/    prepared, never read again
//     stage        0700  every top-level entry of the target Checkpoint that
//                        the before Checkpoint lacks or holds otherwise
//     tomb         0700  empty
//     next-record  0600  the target record
//     journal      0600  the version-2 journal naming every identity
//   -> tmp/working-copy-sync-active                published
//
// Before the rename the root and the record are exactly as they were: a
// failure or crash leaves at most a prepared directory (and the files of a
// half-made exchange probe), which no later sync publishes or resumes. After
// it the operation exists and is finished by resuming it (sync_resume.hpp).
// Every file and directory is synced before the rename, and the rename never
// replaces; `tmp` is synced after it.
//
// What a crash leaves before the commit point is swept by a later begin,
// under the same exclusive lock that every preparation runs under (so nobody
// is preparing while it looks): a bounded number of prepared directories and
// stray exchange-probe files per call, each removed only once every file in
// it is proven to be one a preparation writes (tomb.hpp's purge). Whatever
// cannot be proven stays.
//
// One thread, under the caller's exclusive control lock. Paths are for
// messages only.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/foreign_mounts.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/projection.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// Abandoned preparations (directories and exchange-probe files in `tmp`) one
// sweep removes at most.
inline constexpr std::size_t kPreparationSweepLimit = 16;
// Abandoned preparations one sweep examines at most: far more than it
// removes, so that leftovers it can never remove do not hide the ones
// behind them.
inline constexpr std::size_t kPreparationSweepWindow = 256;
// Names of `tmp` one sweep reads at most, whatever they are.
inline constexpr std::size_t kPreparationSweepListing = 4096;

// Prepares and publishes the sync from `before` (the record `record` holds)
// to `target`, around the foreign mounts `mounts` (named `mount_names`), for
// the operation `identity`; the loaded published operation. Refuses first a
// Checkpoint holding ".git" (UnsupportedSourceCheckpoint, before then
// target), InvalidWorkingCopy "reserved working-copy operation name already
// exists at {}" while an operation is published; right before publication,
// canonical main no longer at the target's Event (WorkingCopyMainConflict),
// another record file (SourceChanged at it), other mounts (SourceChanged at
// the root) and a root that no longer projects to `before`
// (WorkingCopyDirty naming its Checkpoint). Each file step fails as Io with
// its own action.
Result<LoadedJournal> begin_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                           const LoadedRecord& record, const WorkingCopyRecord& before,
                                           const WorkingCopyRecord& target,
                                           std::span<const WorkingCopyForeignMount> mounts,
                                           const std::set<std::string>& mount_names,
                                           const WorkingCopyOperationIdentity& identity);

// Proves that the operation directory `operation` (at `operation_path`) and
// `tmp` can trade two names in one exchange rename, and back; leaves nothing
// behind on success. Io "preflight atomic working-copy record exchange" when
// the file system refuses the exchange; SourceChanged at `tmp` when a name
// holds the wrong file after either exchange.
Result<void> preflight_rename_exchange(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                       const unix_fs::DirFd& operation, std::string_view operation_path);

// Removes what crashed preparations left in `tmp` (at `tmp_path`): up to
// kPreparationSweepLimit prepared directories and exchange-probe files, in
// byte order of names, among the first kPreparationSweepWindow of them. It
// reads at most kPreparationSweepListing names of `tmp` (plus one); from a
// larger `tmp` it sweeps among those the listing gave. A file is removed when it holds what a preparation
// writes (an exchange probe's text, a record, a journal, or nothing yet); a
// staged entry when it is a subset of the top-level entry of that name in
// the Checkpoint of its directory's `next-record`, or of `target` when the
// directory has none. Best effort: what cannot be proven or removed stays.
// How many entries of `tmp` went.
std::size_t sweep_abandoned_preparations(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                         std::string_view tmp_path, const EntryMap& target);

}  // namespace quorl::working_copy
