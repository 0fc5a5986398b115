// What a previous sync left behind in `tmp`, found and proved before any
// status, attach, sync or recovery acts. A sync prepares its operation
// directory in `tmp`, publishes it as
//
//   "working-copy-sync-active"              an interrupted sync, resumable
//
// and, once the root is switched, retires it as
//
//   "working-copy-sync-cleanup-" + suffix   a retired sync awaiting cleanup
//
// Either holds exactly `journal`, `next-record`, `stage` and `tomb`, each of
// the identity its journal recorded; or, once the record exchange is made,
// the same without `next-record` when a power cut kept the record's side of
// the exchange and lost the other (the control directory's record then is
// the prepared file, which loading proves). A retired directory whose journal was
// moved out to become the final cleanup journal belongs to that final
// cleanup and is not loaded here. At most one candidate may exist, and never
// beside a pending final cleanup. Every other name in `tmp` (the final
// journal, prepared operations, exchange probes, preserved tomb entries,
// staging files of the store) is not a candidate and is left alone.
//
// Loading changes nothing on disk. The journal is read between two looks at
// its status and a check that its name still denotes the open file; a
// change between looks is SourceChanged naming it. What is returned holds
// the handles of exactly what was proved, so later steps act on them and not
// on whatever the names resolve to later.
//
// Every call runs under the control-directory lock (shared for status,
// exclusive otherwise) for as long as its results are used. Paths are for
// messages only; every step works on handles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/formats.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// One loaded sync operation. Owns its handles; dropping it closes them.
struct LoadedJournal {
  // The operation directory's name in `tmp`.
  std::string name;
  WorkingCopyJournal journal;
  unix_fs::DirFd operation;
  unix_fs::DirFd stage;
  unix_fs::DirFd tomb;
  // Read-only. Before the exchange the prepared record, after it the
  // displaced one. None once the exchange is made and the displaced record
  // is gone: the exchange moves an entry into each of two directories, and
  // a power cut between their syncs can keep the record's side and lose
  // `next-record`'s (the record then is the prepared file, proved at load).
  std::optional<unix_fs::File> next_record;
  unix_fs::File journal_file;
  // False under the active name, true under a retired cleanup name.
  bool retired = false;
};

// What a previous sync left to recover. At most one of the two is present.
struct LoadedRecovery {
  std::optional<LoadedJournal> journal;
  std::optional<LoadedFinalCleanup> final_cleanup;
};

// The one active or retired sync operation in `tmp` of the control
// directory `control`, or nothing. `bound_name` is the retired name a
// pending final cleanup owns: a retired directory of that name without a
// journal loads as nothing; without it such a directory is refused.
Result<std::optional<LoadedJournal>> load_journal_with_final(const repository::Repository& repo,
                                                             const unix_fs::DirFd& control,
                                                             std::optional<std::string_view> bound_name);

// The sync operation and the pending final cleanup; both at once is
// refused.
Result<LoadedRecovery> load_recovery(const repository::Repository& repo, const unix_fs::DirFd& control);

// Whether load_recovery finds anything.
Result<bool> sync_recovery_exists(const repository::Repository& repo, const unix_fs::DirFd& control);

// WorkingCopyRecoveryRequired while load_recovery finds anything, its
// failures otherwise. A sync that stopped anywhere between its publication
// and the end of its final cleanup may have left the root half switched
// (old entries in the tomb, staged ones not yet in place) or has steps
// recorded that are not completed; until recovery finishes it, nothing may
// take the root as it stands for a baseline: a fresh attach and a capture
// of the root refuse here.
Result<void> require_no_sync_recovery(const repository::Repository& repo, const unix_fs::DirFd& control);

// Success when `operation` still stands where it was proved: the root's
// `.quorl` is the control directory, `tmp` holds the operation directory
// under `name`, and that directory's `stage` and `tomb` are the held ones,
// each name a directory of the identity the journal recorded. A step that
// moves entries in or out of the root checks this right before it, so that
// nothing of the root is ever moved into, or taken from, a directory that
// was replaced by a link or moved elsewhere since loading. SourceChanged
// naming the first name that differs or is missing, Io "verify
// working-copy sync operation" when a status cannot be read, and the
// failures of open_temporary.
Result<void> require_operation_in_place(const repository::Repository& repo, const LoadedJournal& operation,
                                        std::string_view name);

}  // namespace quorl::working_copy
