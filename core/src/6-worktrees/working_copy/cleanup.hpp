// The final cleanup of a retired sync. Once a sync's receipt is published
// and its operation retired, `tmp` holds
//
//   "working-copy-sync-cleanup-final-" + suffix   the sync's journal, moved
//                                                 out of its operation
//   "working-copy-sync-cleanup-" + suffix         the operation directory:
//       stage          empty, its entries went into the root
//       tomb           the root entries the sync displaced
//       next-record    the record file the sync replaced
//
// While the final journal exists a cleanup is pending; removing it, last,
// completes the sync. Loading finds and proves that state and changes
// nothing; finishing removes it in a fixed order (the tomb's contents, the
// displaced record, `stage`, `tomb`, the operation directory, the journal),
// each removal preceded by a check that the name still denotes what was
// proved and followed by one sync of its directory. Every state an
// interruption leaves is one that loading accepts and finishing continues
// from; an error leaves what was removed removed.
//
// Every call runs under the exclusive control-directory lock. Paths are for
// messages only; every step works on handles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/formats.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// A pending final cleanup as loaded: the names derived from its journal, the
// journal, and handles on whatever of the operation is left. The final
// journal stays open until it is removed; its identity guards the removal.
struct LoadedFinalCleanup {
  std::string final_journal_name;
  std::string operation_name;
  WorkingCopyJournal journal;
  // Absent once the operation directory is gone, and with it everything
  // below it.
  std::optional<unix_fs::DirFd> operation;
  std::optional<unix_fs::DirFd> stage;
  std::optional<unix_fs::DirFd> tomb;
  unix_fs::File final_journal;
  // The operation's `next-record`, when it is still there.
  std::optional<unix_fs::File> displaced_record;
};

// The pending final cleanup of the control directory `control`, or nothing
// when `tmp` holds no final journal. The journal must be the one whole file
// of its prefix, decode, carry the name its content derives and name this
// root and control directory; the operation directory, when present, must
// hold only `stage` (empty), `tomb` (a subset of what the sync displaced)
// and `next-record` (the record file the sync replaced), each of the
// identity the journal recorded.
Result<std::optional<LoadedFinalCleanup>> load_final_cleanup(const repository::Repository& repo,
                                                             const unix_fs::DirFd& control);

// The same, without proving the tomb's contents: for recovery, which moves
// the tomb entries it cannot prove aside before it loads again.
Result<std::optional<LoadedFinalCleanup>> open_final_cleanup(const repository::Repository& repo,
                                                             const unix_fs::DirFd& control);

// Removes everything `cleanup` holds, the final journal last. Canonical main
// must still agree with the journal and the live record must be the one the
// sync installed (WorkingCopyNotAttached without one, SourceChanged at the
// record for another) before anything is removed.
Result<void> finish_final_cleanup(const repository::Repository& repo, const unix_fs::DirFd& control,
                                  const LoadedFinalCleanup& cleanup);

// What the steps of remove_emptied_directory are called in its failures.
struct EmptiedDirectoryTexts {
  const char* sync;
  const char* list;
  const char* verify;
  const char* remove;
};

// Removes the directory `name` of `parent` when it is still `dir` and empty,
// syncing `dir` first when `sync` says so: Io `texts.sync`, `texts.list`,
// `texts.verify` or `texts.remove` at `path`, SourceChanged at `path` when
// something is left in it or the name no longer denotes it. The parent is
// not synced.
Result<void> remove_emptied_directory(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                                      std::string_view path, bool sync, const EmptiedDirectoryTexts& texts);

// The same, unsynced, for the directories of a cleanup: Io "enumerate
// cleanup directory", "verify cleanup directory", "remove cleanup
// directory".
Result<void> unlink_empty_cleanup_directory(const unix_fs::DirFd& parent, std::string_view name,
                                            const unix_fs::DirFd& dir, std::string_view path);

}  // namespace quorl::working_copy
