// The capture walk: one directory tree on disk becomes a graph of Trees whose
// leaves are Blobs (every regular file and every symbolic link). One walk
// serves every reader of live source trees; the caller's options choose
// whether objects are stored or only identified, which names are left out,
// whether entries are collected with their repository paths, and whether
// exact modes of a materialised tree are verified.
//
// The walk never changes what it reads. Every directory, file and link is
// inspected before and after it is used (same_stat), and each directory is
// listed when it is entered and again when it completes. Once everything is
// read, every entry's status is taken once more, through the directory
// handles the walk holds, and must still be the one it was read under, so
// the Tree is the state the whole tree had when that last check began. Any
// difference ends the walk with SourceChanged (the first entry found changed
// in walk order) instead of a Tree that mixes two states.
//
// The walk is iterative, one frame per open directory on an explicit stack,
// so a tree 1,024 directories deep needs no deep call stack. Within a
// directory names go in ascending raw-byte order, and a subdirectory is
// completed before any later entry of its parent is finished (however far
// the walk has gone on listing meanwhile), so objects are identified (and
// stored, or staged in a write batch) children first: no Tree stored one by
// one ever lacks a child because of it. A batch publishes in any order, and
// nothing refers to its objects before its commit has returned.
//
// On several threads files are read, hashed and compressed on ordered jobs
// (ordered_jobs.hpp), a storing walk's jobs writing each new Blob's staging
// file ahead while the walk stages it in order; side jobs look up the
// statuses of a directory's next names, exactly those the walk will ask
// about, with the stat cache's entry of each regular file, so the walking
// thread makes no system call and no lookup per entry, and enter
// the next few subdirectories ahead of it (open, status, listing and their
// names' statuses, each failure kept for the walk to meet where it would
// have made that step), so that in a tree of small directories it makes
// none per directory either. A walk that
// identifies or stages in a batch goes on entering and listing meanwhile,
// and finishes what it queued before it reports a failure of its own. The
// final status check runs on ordered jobs too, through the handles the walk
// kept or, past their bound, directories reopened through their parents.
// Counts, staging and the first failure are those of one thread. An
// identifying walk proves each stored Blob it reuses against the bytes it
// read and lends the facts to the inspection that follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::capture_policy {
class CapturePolicy;
}

namespace quorl::repository {
struct Repository;
}

namespace quorl::store {
class WriteBatch;
}

namespace quorl::checkpoint::stat_cache {
class Known;
class Gathering;
}

namespace quorl::checkpoint {

namespace captured_tree {
struct Captured;
}

// What a successful identifying walk leaves for a later look at the same
// tree: every directory, file and link it captured with the status it was
// captured under, and the directory handles its final check went through.
// `read_nothing`: no status the walk took could hide a change it did not
// read (capture_walk.cpp, Walk::hand_on), so that while every one of them
// is still what it was, a walk made again would read the same tree.
struct IdentifiedTree {
  IdentifiedTree();
  ~IdentifiedTree();
  IdentifiedTree(IdentifiedTree&&) noexcept;
  IdentifiedTree& operator=(IdentifiedTree&&) noexcept;

  std::unique_ptr<captured_tree::Captured> captured;
  bool read_nothing = false;
};

// The walk's final check made again, on up to `threads` threads (0: as
// many as the cores allow): whether every directory and entry of `tree`
// still has its recorded status. False at the first that differs or cannot
// be looked at, and for a tree nothing was handed to.
bool still_as_identified(IdentifiedTree& tree, std::size_t threads);

// Directories nest at most this many levels below the starting directory.
inline constexpr std::uint64_t kMaxCaptureDepth = 1024;

// Left out of every root listing unless modes are verified (exactly these
// bytes); the control directory's name is repository::kControlDirName.
inline constexpr std::string_view kGitName = ".git";

// Raw names, ordered by bytes, looked up without building a string.
using NameSet = std::set<std::string, std::less<>>;

// Maxima of a walk's counts; exceeding one is SourceChanged (a verified
// tree holds more than it should).
struct StatsCeiling {
  std::uint64_t regular_files = 0;
  std::uint64_t directories = 0;
  std::uint64_t symlinks = 0;
  std::uint64_t file_bytes = 0;
};

// What a storing capture must make: the root Tree and counts a caller
// committed to from an identifying walk.
struct ExpectedCapture {
  id::ObjectId root_tree_id;
  MaterializeStats stats;
};

// The caller's settings; references are borrowed for the walk.
struct CaptureOptions {
  // Present: exact modes are verified (this value for a root starting
  // directory, 0755 for other directories, 0644/0755 for files), and a
  // top-level ".git" stays in the listing.
  std::optional<std::uint32_t> materialized_root_mode{};
  // Present: only tracked paths that no exclusion covers are walked.
  const capture_policy::CapturePolicy* capture_policy = nullptr;
  // Names left out of a root starting directory.
  const NameSet* skipped_root_names = nullptr;
  const StatsCeiling* stats_ceiling = nullptr;
  // Set: a ".quorl" in a root is an error; clear: it is left out.
  bool reject_reserved_root_entry = false;
  // Set: IDs are computed, nothing is stored or counted as written/reused.
  bool identify_only = false;
  // Set: subdirectories are opened refusing mount points and links.
  bool refuse_mount_crossing = false;
  // Levels below the starting directory: kMaxCaptureDepth for every capture;
  // tests lower it to reach the bound with a short nest of directories.
  std::uint64_t max_depth = kMaxCaptureDepth;
  // Threads that read, hash, verify and compress files, the walking thread
  // included; 0: as many as the cores allow (thread_pool). Every result,
  // count, write and failure is the same whatever the number.
  std::size_t threads = 0;
  // Present on a storing capture: once its objects are durable, the facts
  // of every Blob it stored or found stored are added here (while the memo
  // has room), so that inspecting the new Checkpoint next reads none of
  // them again. The store verified each of them whole in this process.
  // Present on an identifying capture: once the walk has succeeded, the
  // facts of every Blob it found already stored, each stored copy verified
  // whole against the bytes the walk read (ObjectStore::verify_stored_blob);
  // a Blob not stored, or whose copy fails, is not added.
  TreeVerificationCache* verified_blobs = nullptr;
  // Present on a storing capture: a walk that makes another root Tree or
  // other counts fails with SourceChanged of the starting directory, and
  // nothing of it is published (capture.hpp).
  const ExpectedCapture* expected = nullptr;
  // Present (a root walk only): a regular file whose lstat record its
  // entry here stands for (stat_cache.hpp) takes the entry's Blob without
  // being read. A storing walk first proves that Blob stored by its status
  // (ObjectStore::prepare_proven_blob), and reads the file when that fails;
  // an identifying walk proves it only to add its facts to verified_blobs.
  // Every check but the read stays: the entry is inspected, checked and
  // counted as a file read, and inspected again by the final check.
  const stat_cache::Known* known_files = nullptr;
  // Set with known_files on an identifying walk: a name whose path
  // known_files names with an entry that would stand for a file of that
  // very status (Known::standing) takes the entry's record as its status,
  // with no lstat of its own before the final check. That check's lstat,
  // equal to the record, proves it: equal statuses at the cache's gathering
  // and at the check mean the file held that state, and so the entry's
  // bytes, all along between them, so the walk that inspected it on the way
  // would have found that record and taken that Blob. A check that finds
  // anything else (an edit since the cache, a directory or link under the
  // name, no such name) proves nothing: the capture then walks again
  // inspecting every entry, and answers what that walk answers; so does
  // every other failure of such a walk (capture.cpp). For tests that
  // compare both paths: while set_cached_statuses_ignored is set, every
  // entry is inspected on the way.
  bool cached_statuses = false;
  // Present on a storing capture over a parent: whether an object is of
  // the graph of a stored Checkpoint (capture.hpp), durable before that
  // Checkpoint was stored, so that found stored it is taken without a flush
  // of its shard directory. Asked on the walking thread only.
  const std::function<bool(const id::ObjectId&)>* durable_graph = nullptr;
  // Present (a root walk only): every regular file captured is added here,
  // in walk order, with its lstat record, its Blob and what the walk
  // learned of the stored copy, for the cache the caller writes once the
  // walk has succeeded.
  stat_cache::Gathering* gathered_files = nullptr;
  // Present on an identifying root walk: once the walk has succeeded, what
  // it captured is handed on here.
  IdentifiedTree* identified_tree = nullptr;
};

// A bound on the names a walk's listings return, counted across listings
// (each directory is listed twice, or charged for a second listing it was
// spared, and left-out names count too).
struct NameBudget {
  std::uint64_t maximum = 0;
  std::string bound{};  // reported by QueryLimitExceeded
  std::uint64_t count = 0;
};

// One entry collected with its repository path.
using CollectedEntry = std::pair<std::string, object::TreeEntry>;

// The state of one walk, owned by the caller. After a failure the counts,
// the budget and the collected entries hold the partial walk.
struct CaptureTraversal {
  // Appended to only when `collect` is set: files and links when read,
  // directories after all their descendants; never the starting directory.
  std::vector<CollectedEntry> entries{};
  CaptureOptions options{};
  CaptureStats stats{};
  std::optional<NameBudget> name_budget{};
  bool collect = false;
  // Where a storing walk stores its objects: a write batch the caller
  // commits before anything references them, or, when absent, the object
  // store itself, object by object.
  store::WriteBatch* batch = nullptr;
  // With options.verified_blobs, each Blob stored or found stored, with its
  // facts, in walk order; the caller hands them to the memo once the
  // objects are durable (an identifying walk: once it has succeeded).
  std::vector<std::pair<id::ObjectId, BlobFacts>> stored_blobs{};
  // Set once the walk has left out a name its listing returned (a skipped
  // root name, an untracked or excluded path; never a top-level ".git" a
  // root listing drops); `on_left_out`, when given, is called on the
  // walking thread that first time. A walk that ends with it clear looked
  // at every name of every directory it listed.
  bool left_out = false;
  std::function<void()> on_left_out{};
};

// A directory is listed at its opening and again at its completion, and the
// second listing must equal the first. When the directory's status at
// completion is the one it had at its opening, and both its times were
// already older than the walk's start by the file system's timestamp
// granularity (the stat cache's racy rule, stat_cache::RacyBound), no name
// can have been added, removed or renamed in it since the first listing: any
// such change after the walk started stamps the directory with a time at or
// after the start minus one tick, which differs from both recorded times.
// The second listing is then known and not made; the budget is charged as it
// would have charged it. A directory whose times are that recent, a status
// that differs or cannot be read, a budget the listing would exceed, and a
// clock found set back before the walk's start, take the listing. For tests
// that compare both paths: while set, every directory is listed again. The
// program sets it when started with QUORL_TEST_IGNORE_SETTLED_LISTINGS=1 in
// its environment.
void set_settled_listings_ignored(bool ignored);
bool settled_listings_ignored();

// CaptureOptions::cached_statuses turned off. The program sets it when
// started with QUORL_TEST_IGNORE_CACHED_STATUSES=1 in its environment.
void set_cached_statuses_ignored(bool ignored);
bool cached_statuses_ignored();

// Whether a walk with `options` takes statuses from the stat cache
// (CaptureOptions::cached_statuses).
bool takes_cached_statuses(const CaptureOptions& options);

// Walks the directory `start` (borrowed) and returns the ID of its Tree.
// `root` marks it as a root (".git", ".quorl" and the skipped names apply);
// `repository_path` is its path, empty for a root.
Result<id::ObjectId> capture_directory(const repository::Repository& repo, const unix_fs::DirFd& start,
                                       std::string_view display_path, bool root, std::string_view repository_path,
                                       CaptureTraversal& traversal);

// Lists `dir` (sorted by raw bytes), charging the budget for every name
// listed, then at a root removes ".git" when `remove_git` is set and removes
// or refuses ".quorl". `held_alone`: the walk opened `dir` itself and no one
// else reads through it, so the listing may use its own read position
// (unix_fs::DirFd::list_own_names_bounded) instead of a descriptor of its own;
// `fresh` with it: nothing has read through `dir` since it was opened, so
// that position is the listing's start already.
Result<std::vector<std::string>> capture_directory_names(const unix_fs::DirFd& dir, std::string_view display_path,
                                                         bool root, bool reject_reserved_root_entry,
                                                         bool remove_git, std::optional<NameBudget>& name_budget,
                                                         bool held_alone = false, bool fresh = false);

// `name` under an empty parent, else parent "/" name.
std::string append_path_component(std::string_view parent, std::string_view name);

}  // namespace quorl::checkpoint
