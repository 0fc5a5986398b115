// The tomb of a sync: the old top-level entries of the repository root that
// the new Checkpoint replaced or dropped, moved aside whole. Once the sync is
// receipted they are removed; before anything is removed the working copy
// proves that what the tomb holds is a subset of what it put there.
//
// Displaced entries are computed from the sync journal alone: each top-level
// entry of the before Checkpoint that the after Checkpoint lacks or holds
// differently (name, kind, executable flag or object). The root's own `.git`
// is never part of them.
//
// Invariants:
//   - nothing is removed that was not proven, right before its removal, to be
//     exactly a Tree entry the sync displaced: a file or link by its content
//     and a status unchanged since it was first seen, a directory only once
//     it is empty and still the directory that was listed;
//   - every step works on a directory handle and one name, never follows a
//     link and never crosses a mount: a link is judged and removed as a link;
//   - between two removals the tomb holds a subset of what the sync put
//     there, which validation accepts (missing entries are not an error), so
//     a walk interrupted anywhere, by a crash or by its budget, is finished
//     by the next one, which keeps what the last removed;
//   - a top-level entry that cannot be proven is never removed: recovery moves
//     it whole into "working-copy-preserved-" + the operation's suffix in
//     `tmp`, which the program never removes.
//
// Both walks are iterative, at most kCleanupDepthLimit levels below a tomb
// entry, and charge each visited entry (files, links and directories, the
// top-level entry included) to a budget of kCleanupEntryLimit entries. Every
// top-level entry gets a budget of its own for its validation and another for
// its removal. A top-level entry too large for one budget is proven as far as
// the budget reaches, and its removal stops with "working-copy cleanup exceeds
// traversal limits" once its budget is spent: each further call removes the
// next part, until it is gone.
//
// One walking thread, under the caller's exclusive control lock: it makes
// every check and every removal, in walk order. Helpers of the thread pool
// only capture the files and links of a listed directory ahead of it; the
// walk takes such a capture only for an entry whose status at its own first
// look is the one the capture saw unchanged across its read, and otherwise
// reads the entry itself, so every answer, failure and removal is the one a
// walk on one thread gives. Paths are for messages only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/projection.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

struct LoadedFinalCleanup;

inline constexpr std::uint64_t kCleanupDepthLimit = 1024;
inline constexpr std::uint64_t kCleanupEntryLimit = 1'000'000;

// The top-level entries of the journal's before Checkpoint that its after
// Checkpoint does not hold unchanged, by name. Fails as root_entry_map does.
Result<EntryMap> displaced_entries(const repository::Repository& repo, const WorkingCopyJournal& journal);

// Proves, reading only, that the entry `name` of `dir` (at `dir_path`) and
// everything below it is a subset of `expected`: every listed name an
// expected child, every file and link equal to its Tree entry, every
// directory unchanged while its children were read. Adds each visited entry
// to `budget`; the entry that finds `budget` at `limit`, or lies deeper than
// kCleanupDepthLimit, fails with InvalidWorkingCopy "working-copy cleanup
// exceeds traversal limits". An entry changed or gone is SourceChanged at
// its path; "cleanup directory {} contains an unexpected entry" names a
// directory holding a name its Tree lacks.
Result<void> validate_expected_subset_entry(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                            std::string_view dir_path, std::string_view name,
                                            const object::TreeEntry& expected, std::uint64_t& budget,
                                            std::uint64_t limit = kCleanupEntryLimit);

// Proves the tomb a subset of the journal's displaced entries: every name in
// it displaced (InvalidWorkingCopy "working-copy tomb contains an unknown
// entry", before anything else is read), then each entry validated with a
// budget of its own. A displaced entry that is missing is not an error.
Result<void> validate_tomb_subset(const repository::Repository& repo, const unix_fs::DirFd& tomb,
                                  const WorkingCopyJournal& journal, std::string_view tomb_path,
                                  std::uint64_t limit = kCleanupEntryLimit);

// How a removal walk makes its removals durable. EachDirectory syncs every
// emptied directory right before it is removed. TombOnly syncs none of
// them: the caller syncs the directory that held the removed entry once
// after the walk. On the local journalling file systems
// (DirFd::sync_filesystem_is_reliable) that one sync commits every removal
// made before it, and what lay below a directory removed for good can no
// longer be reached whatever became of it; elsewhere a directory whose
// emptiness was never synced could come back holding entries. Either way
// nothing a removal walk does can leave more than the sync put there, no
// sync waits for writes that are not the walk's own, and a power cut only
// brings removed entries back.
enum class PurgeFlush : std::uint8_t { EachDirectory, TombOnly };

// Removes the entry `name` of `tomb` bottom-up, each file and link proven
// equal to its Tree entry and unchanged right before it is unlinked, each
// directory proven empty and the one listed right before it is removed;
// what is already gone is skipped. The same limits and failures as
// validation; an error stops the walk and what was removed stays removed.
Result<void> purge_expected_subset_entry_inner(const repository::Repository& repo, const unix_fs::DirFd& tomb,
                                               std::string_view tomb_path, std::string_view name,
                                               const object::TreeEntry& expected, std::uint64_t& budget,
                                               std::uint64_t limit = kCleanupEntryLimit,
                                               PurgeFlush flush = PurgeFlush::EachDirectory);

// Empties the tomb of `cleanup`, whose operation directory is at
// `operation_path`: every name checked displaced first, then each top-level
// entry in byte order validated, removed and made durable: where one flush
// of the file system is trusted, by that flush alone (a displaced tree of
// many directories would otherwise cost one directory sync each), else by
// syncing each emptied directory and then the tomb. No tomb, or an empty
// one: success. The tomb itself stays.
Result<void> purge_final_tomb(const repository::Repository& repo, const LoadedFinalCleanup& cleanup,
                              std::string_view operation_path, std::uint64_t limit = kCleanupEntryLimit);

// What preserve_unproven_tomb_entries moved: the names, in byte order, and
// the directory that now holds them (nothing moved: no directory).
struct PreservedTombEntries {
  std::vector<std::string> names;
  std::string directory_path;
};

// Moves every top-level entry of `tomb` that cannot be proven the sync's own
// (an unknown name, or one whose validation fails for what the tomb holds:
// SourceChanged, InvalidWorkingCopy, Io or an unsupported file type) whole
// into "working-copy-preserved-" + the operation's suffix in `tmp` (at
// `tmp_path`), made 0700 when first needed; a proven entry stays for the
// purge. Each move renames without replacing, then syncs the preserved
// directory and the tomb, so a crash leaves each entry in exactly one of
// them and a repeated call moves the rest. Other failures (a Tree that
// cannot be read) pass through before anything moves.
Result<PreservedTombEntries> preserve_unproven_tomb_entries(const repository::Repository& repo,
                                                            const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                                            const unix_fs::DirFd& tomb, std::string_view tomb_path,
                                                            const WorkingCopyJournal& journal);

// The names in the operation's preserved directory in `tmp` (at `tmp_path`),
// in byte order; none while it does not exist. Io "open preserved
// working-copy tomb entries" or "enumerate preserved working-copy tomb
// entries".
Result<std::vector<std::string>> preserved_tomb_names(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                                      const WorkingCopyJournal& journal);

}  // namespace quorl::working_copy
