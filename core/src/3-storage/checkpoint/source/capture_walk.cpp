#include "checkpoint/source/capture_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include "base/process_memory.hpp"
#include "base/repo_path.hpp"
#include "base/text_format.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/source/ordered_jobs.hpp"
#include "checkpoint/source/stable_read.hpp"
#include "checkpoint/source/stat.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "error/error.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"
#include "store/batch.hpp"
#include "store/store.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;

// A subdirectory as its parent saw it: its name there, its repository path
// and the lstat record taken before it was opened. Its handle must still be
// that directory, and its name must still lead to it, when it completes.
struct IncomingDirectory {
  std::string name;
  std::string repository_path;
  struct stat status;
};

// What a side job learned of one name ahead of the walk: its lstat record,
// and with it the two answers the walking thread would otherwise work out
// again from the same immutable inputs: the name's repository path, and
// the stat cache's entry that stands for the file (known_files, asked only
// for a regular file).
struct LookedUp {
  unix_fs::IoResult<struct stat> status;
  std::string repository_path;
  const stat_cache::Entry* known = nullptr;
};

// The lstat records of a run of one directory's names, taken by a side job
// ahead of the walk, so that the walking thread, which every entry passes
// through, does not make one system call per entry itself. A name the walk
// would leave out before looking at it (an invalid name, a skipped or
// untracked path) gets no record: the look-ahead asks the file system about
// exactly the names the walk asks about, and a record says the name is valid
// and not left out.
struct StatusRun {
  std::size_t begin = 0;  // index of the first name
  std::vector<std::optional<LookedUp>> statuses;
  std::atomic<bool> done{false};
};

// A subdirectory entered ahead of the walk by a side job: opened, its
// handle's status taken, listed within the budget left when the job was
// queued, and the statuses of the names the walk will ask about taken,
// exactly the steps the walking thread makes when it enters the directory,
// in that order, each kept with its failure. The walking thread takes them
// in place of making them (Walk::prefetch_siblings), so that entering a
// directory of a tree of small directories costs it no system call. Made
// only for a name whose status says directory, which the walk enters unless
// it fails first.
struct PrefetchedDirectory {
  std::size_t index = 0;  // of its name among the parent's names
  std::string repository_path;
  std::size_t allowance = 0;  // the most names the listing may return
  std::optional<unix_fs::IoResult<unix_fs::DirFd>> dir;
  std::optional<unix_fs::IoResult<struct stat>> opened;
  std::optional<unix_fs::IoResult<std::vector<std::string>>> listed;
  // One run over all the listed names; set only with a complete listing.
  std::unique_ptr<StatusRun> statuses;
  std::atomic<bool> done{false};
};

// One open directory of the walk.
struct CaptureFrame {
  // Shares the caller's handle for the starting frame; every other frame's
  // handle the walk opened and holds alone, and lists through it.
  unix_fs::DirFd dir;
  std::string display_path;
  std::string repository_path;
  std::vector<std::string> names;  // as listed at opening, filtered at a root
  std::vector<object::TreeEntry> entries;
  std::optional<IncomingDirectory> incoming;  // absent for the starting frame
  std::uint64_t depth = 0;
  struct stat status;  // of the handle, at opening
  // The names the opening listing returned, the removed ones included:
  // what a second listing of the unchanged directory charges the budget.
  std::uint64_t listed = 0;
  std::size_t next = 0;
  bool root = false;
  struct CaptureFrame* parent = nullptr;  // the frame that entered this one
  std::size_t captured = 0;  // its index among the walk's captured directories
  // Runs of statuses looked up ahead, oldest first, and the names they cover.
  std::deque<std::unique_ptr<StatusRun>> ahead{};
  std::size_t looked_ahead = 0;
  // Subdirectories entered ahead, in name order, and the names considered.
  std::deque<std::unique_ptr<PrefetchedDirectory>> prefetched{};
  std::size_t prefetch_considered = 0;
};

// A file or symbolic link whose bytes are read, identified and (when
// storing) prepared for the store by a job, then finished in walk order by
// the walking thread, which makes every write but the staging files a job
// writes ahead for a write batch.
struct PendingEntry {
  CaptureFrame* frame = nullptr;  // the directory the entry belongs to
  std::string name;
  std::string repository_path;
  std::string display_path;
  struct stat status;
  object::EntryKind kind = object::EntryKind::File;
  // Filled by the job.
  std::optional<error::Error> failure;
  bool executable = false;
  std::optional<id::ObjectId> identified;  // identifying only
  std::optional<store::ObjectStore::PreparedBlob> prepared;
  std::optional<BlobFacts> facts;  // storing for options.verified_blobs only
  // The walk's own checks right after the read (mode, ceiling) that failed.
  std::optional<error::Error> after_read;
  // The stat cache's entry that stands for the file, when there is one.
  const stat_cache::Entry* known = nullptr;
  // Taken by the walking thread as it was queued, with no job: nothing to
  // read, prove or write (take_inline).
  bool taken_inline = false;
  // Set by the job for options.gathered_files: what the cache records of
  // the bytes and of their stored copy (0: not known).
  bool valid_symlink_target = false;
  std::uint64_t frame_length = 0;
};

// Jobs in flight at once, per thread, and the source bytes they may hold
// together (one larger file runs alone): enough to keep every thread busy,
// small enough that a capture's memory does not grow with the tree. Entries
// are finished in order, so a job whose thread the system has put aside
// holds up the ones queued after it once they fill the window: on a busy
// machine a window of a few jobs per thread left the other threads waiting.
constexpr std::size_t kPendingPerThread = 32;
constexpr std::uint64_t kPendingBytes = 32u << 20;
// Directories a late-completing walk keeps open after leaving them, waiting
// for their turn: a bound on its descriptors beyond the stack's own.
constexpr std::size_t kLeftFramesOpen = 64;
// Statuses are looked up ahead in runs of this many names, at most this
// many runs ahead of the walk, in directories of at least this many names.
constexpr std::size_t kStatusRunNames = 16;
constexpr std::size_t kStatusRunsAhead = 4;
constexpr std::size_t kLookAheadMinimumNames = 4;
// Subdirectories entered ahead: within this many names of the one entered,
// and at most this many at once in the whole walk (each holds a handle).
constexpr std::size_t kPrefetchNames = 8;
constexpr std::size_t kPrefetchedDirectories = 16;
// Handles of completed directories kept open for the final check, and at
// most this share of the process's descriptors; one past them is opened
// again then, through its parent's handle (three system calls on the
// walking thread, so a tree of a thousand directories keeps them all: the
// descriptor table is grown ahead past this many when the program starts).
// Entries checked by one job of that check.
constexpr std::size_t kKeptDirectoryHandles = 2048;
constexpr std::size_t kKeptDescriptorShare = 8;
constexpr std::size_t kRecheckRunEntries = 64;
// Below this many kept handles, and this many runs of the final check's
// entries, a walk's record is freed and closed faster than a thread starts.
constexpr std::size_t kReleasedInBackground = 64;

}  // namespace

// What the final check compares, kept apart from the walk so that an
// identifying walk can hand it on (IdentifiedTree) for the same check later.
namespace captured_tree {

// A directory the walk captured, as the final check sees it: its parent's
// index (none for the starting directory), its name there, and its status
// when it was entered, which held until it completed.
struct CapturedDirectory {
  std::optional<std::size_t> parent;
  std::string name;
  std::string display_path;
  struct stat status;
  std::optional<unix_fs::DirFd> handle;  // kept from the walk, or opened again
};

// Of an lstat record, what the final check compares (the eight fields of
// unix_fs::same_status), in less than half a record's room: one is kept for
// every entry of the tree until the walk ends, on the walking thread, which
// every entry passes through and which pays for every page it touches
// first. Compared by putting the fields back into a record.
struct KeptStatus {
  explicit KeptStatus(const struct stat& status)
      : device(status.st_dev),
        inode(status.st_ino),
        size(status.st_size),
        modified(status.st_mtim),
        changed(status.st_ctim),
        mode(status.st_mode) {}

  bool same_as(const struct stat& now) const {
    struct stat kept {};
    kept.st_dev = device;
    kept.st_ino = inode;
    kept.st_size = size;
    kept.st_mtim = modified;
    kept.st_ctim = changed;
    kept.st_mode = mode;
    return same_stat(kept, now);
  }

  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  struct timespec changed;
  mode_t mode;
};

// A file, link or subdirectory the walk captured: the index of the
// directory that holds it, its name there and its lstat record when it was
// read (for a subdirectory, when it was entered).
struct CapturedEntry {
  std::size_t directory = 0;
  std::string name;
  KeptStatus status;
};

// One job of the final check: a run of consecutive captured entries of one
// directory, and the first of them found changed.
struct RecheckRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  unix_fs::DirFd dir;
  std::optional<std::size_t> changed;
  std::optional<error::OsError> failure;  // of that entry's lstat
};

// Every directory, the starting one first, and every entry, each in the
// order the walk met it.
struct Captured {
  std::vector<CapturedDirectory> directories;
  // In blocks that never move: a tree's worth of entries grows without
  // copying, and touches no more memory than it holds.
  std::deque<CapturedEntry> entries;
  bool refuse_mount_crossing = false;
};

// The final check of a walk over what it captured, on `jobs`.
class FinalCheck {
 public:
  FinalCheck(Captured& state, OrderedJobs& jobs) : state_(state), jobs_(jobs) {}

  // The final check, once every entry is read and every directory
  // completed: the status of each captured entry, taken again without
  // following links through the handle of the directory that holds it (the
  // walk's own where it kept one), must equal the record it was read under.
  //
  // Why this suffices: each entry was proved unchanged from its inspection
  // to the end of its own read (a directory: from its entry to its
  // completion), and nothing about it changes unnoticed between then and
  // now, since device, inode, mode, size and both times, to the nanosecond,
  // are what a change of it moves (the status-change time moves on every
  // write, even one that puts the modification time back; a directory's
  // times move with every name added, removed or renamed in it). An entry
  // equal here therefore held its recorded state from its read until this
  // check, and every entry was read before the check began: at the moment
  // the check began, every recorded entry held its recorded state at once.
  // The captured Tree is that one state of the tree, never old entries read
  // early mixed with new ones read late.
  //
  // Runs of one directory's entries are checked by jobs and taken back in
  // capture order, so the first change reported is the one a single thread
  // checking entry after entry meets first.
  Result<void> run() {
    const CapturedDirectory& start = state_.directories.front();
    auto now = start.handle->stat();
    if (!now) return fail(Error::io("reinspect open source directory", start.display_path, std::move(now).error()));
    if (!same_stat(*now, start.status)) return fail(Error::source_changed(start.display_path));
    std::deque<RecheckRun> runs;
    // Jobs refer to the runs: every one is taken back before they go.
    struct Settle {
      OrderedJobs& jobs;
      std::deque<RecheckRun>& runs;
      ~Settle() {
        for (; !runs.empty(); runs.pop_front()) jobs.take_oldest();
      }
    } settle{jobs_, runs};
    std::vector<std::size_t> reopened;
    // A run past an entry a job has found changed cannot hold the first
    // change: it is neither queued nor, once queued, checked (check_run).
    for (std::size_t begin = 0; begin < state_.entries.size() && begin <= first_changed_.load(std::memory_order_relaxed);) {
      const std::size_t directory = state_.entries[begin].directory;
      std::size_t end = begin + 1;
      while (end < state_.entries.size() && end - begin < kRecheckRunEntries &&
             state_.entries[end].directory == directory)
        ++end;
      auto dir = handle_of(directory, reopened);
      if (!dir) {
        // Every entry before this directory's comes first.
        while (!runs.empty()) QUORL_CHECK(take_recheck(runs));
        return fail(std::move(dir).error());
      }
      while (runs.size() >= kPendingPerThread * jobs_.threads()) QUORL_CHECK(take_recheck(runs));
      RecheckRun& run = runs.emplace_back(RecheckRun{begin, end, std::move(*dir), std::nullopt, std::nullopt});
      jobs_.submit([this, &run] { check_run(run); });
      begin = end;
    }
    while (!runs.empty()) QUORL_CHECK(take_recheck(runs));
    return ok();
  }

 private:
  // The job: the first entry of the run whose status is not its record.
  // Entries past one found changed are left unchecked: the run that holds
  // that one, or one before it, is taken back first and fails the check.
  void check_run(RecheckRun& run) const {
    for (std::size_t i = run.begin; i < run.end && i <= first_changed_.load(std::memory_order_relaxed); ++i) {
      auto now = run.dir.lstat(state_.entries[i].name);
      if (!now) run.failure = std::move(now).error();
      if (!now || !state_.entries[i].status.same_as(*now)) {
        run.changed = i;
        for (std::size_t seen = first_changed_.load(std::memory_order_relaxed);
             i < seen && !first_changed_.compare_exchange_weak(seen, i, std::memory_order_relaxed);)
          ;
        return;
      }
    }
  }

  Result<void> take_recheck(std::deque<RecheckRun>& runs) {
    jobs_.take_oldest();
    RecheckRun run = std::move(runs.front());
    runs.pop_front();
    if (!run.changed) return ok();
    const CapturedEntry& entry = state_.entries[*run.changed];
    const std::string display_path =
        repository::join_path(state_.directories[entry.directory].display_path, entry.name);
    if (run.failure) return fail(capture_error("reinspect source entry", display_path, std::move(*run.failure)));
    return fail(Error::source_changed(display_path));
  }

  // A handle of the captured directory `index`: the walk's, or one opened
  // again through its parent's handle, never following a link, and proved
  // to be that directory unchanged. Directories opened again are `reopened`,
  // a chain from the start since the check goes in capture order; one is
  // released once the check has left it.
  Result<unix_fs::DirFd> handle_of(std::size_t index, std::vector<std::size_t>& reopened) {
    CapturedDirectory& directory = state_.directories[index];
    if (directory.handle) return *directory.handle;
    while (!reopened.empty() && !encloses(reopened.back(), index)) {
      state_.directories[reopened.back()].handle.reset();
      reopened.pop_back();
    }
    const unix_fs::DirFd parent = QUORL_TRY(handle_of(*directory.parent, reopened));
    auto dir = state_.refuse_mount_crossing ? parent.open_dir_no_xdev(directory.name) : parent.open_dir(directory.name);
    if (!dir) return fail(capture_error("open source directory", directory.display_path, dir.error()));
    auto opened = dir->stat();
    if (!opened) return fail(capture_error("inspect open source directory", directory.display_path, opened.error()));
    if (!same_stat(*opened, directory.status)) return fail(Error::source_changed(directory.display_path));
    directory.handle = *dir;
    reopened.push_back(index);
    return std::move(*dir);
  }

  // Whether the captured directory `outer` holds `inner` at some depth.
  bool encloses(std::size_t outer, std::size_t inner) const {
    for (std::optional<std::size_t> at = state_.directories[inner].parent; at; at = state_.directories[*at].parent)
      if (*at == outer) return true;
    return false;
  }

  Captured& state_;
  OrderedJobs& jobs_;
  // The first entry, in capture order, that a job has found changed so far.
  mutable std::atomic<std::size_t> first_changed_{std::numeric_limits<std::size_t>::max()};
};

}  // namespace captured_tree

namespace {

using captured_tree::CapturedDirectory;
using captured_tree::CapturedEntry;
using captured_tree::KeptStatus;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t permission_bits(const struct stat& status) { return status.st_mode & 0777; }

Result<void> check_mode(std::string_view what, std::string_view display_path, const struct stat& status,
                        std::uint32_t expected) {
  const std::uint32_t actual = permission_bits(status);
  if (actual == expected) return ok();
  return fail(Error::invalid_path(std::string(display_path), format("materialized {} mode is {}, expected {}", what,
                                                                    octal_mode(actual), octal_mode(expected))));
}

// A count above the ceiling means the tree holds more than the caller
// expects of it.
Result<void> check_ceiling(const CaptureTraversal& traversal, std::string_view display_path) {
  const StatsCeiling* ceiling = traversal.options.stats_ceiling;
  if (ceiling == nullptr) return ok();
  const CaptureStats& s = traversal.stats;
  if (s.regular_files > ceiling->regular_files || s.directories > ceiling->directories ||
      s.symlinks > ceiling->symlinks || s.file_bytes > ceiling->file_bytes)
    return fail(Error::source_changed(std::string(display_path)));
  return ok();
}

bool removes_git(const CaptureOptions& options) { return !options.materialized_root_mode.has_value(); }

// `opened`, when given, is the handle's status its opener has just taken
// (and proved to be the entry's): the frame starts from it instead of a
// second status of the same handle, and a change after it is met when the
// directory completes, as one after that second status would be.
// `listed`, when given, is a complete listing of a non-root handle made
// ahead (PrefetchedDirectory): taken as capture_directory_names would list,
// charged and fail, when it fits the budget left, and listed again when not.
Result<CaptureFrame> open_frame(unix_fs::DirFd dir, std::string display_path, std::string repository_path,
                                bool root, std::uint64_t depth, std::optional<IncomingDirectory> incoming,
                                CaptureTraversal& traversal, const struct stat* opened = nullptr,
                                unix_fs::IoResult<std::vector<std::string>>* listed_ahead = nullptr,
                                bool* listing_taken = nullptr) {
  const CaptureOptions& options = traversal.options;
  if (depth > options.max_depth)
    return fail(Error::invalid_path(std::move(display_path),
                                    format("directory depth exceeds supported maximum {}", options.max_depth)));
  unix_fs::IoResult<struct stat> status = opened != nullptr ? unix_fs::IoResult<struct stat>(*opened) : dir.stat();
  if (!status) return fail(Error::io("inspect open source directory", display_path, std::move(status).error()));
  if (!S_ISDIR(status->st_mode)) return fail(Error::source_changed(std::move(display_path)));
  if (options.materialized_root_mode)
    QUORL_CHECK(check_mode("directory", display_path, *status, root ? *options.materialized_root_mode : kDirectoryMode));
  const std::uint64_t charged_before = traversal.name_budget ? traversal.name_budget->count : 0;
  std::optional<std::vector<std::string>> taken;
  if (listed_ahead != nullptr && !root) {
    if (!*listed_ahead)
      return fail(Error::io("enumerate source directory", display_path, std::move(*listed_ahead).error()));
    std::optional<NameBudget>& budget = traversal.name_budget;
    const std::uint64_t allowance =
        !budget ? std::numeric_limits<std::uint64_t>::max()
                : (budget->count >= budget->maximum ? 0 : budget->maximum - budget->count);
    if ((*listed_ahead)->size() <= allowance) {
      if (budget) budget->count += (*listed_ahead)->size();
      taken = std::move(**listed_ahead);
      if (listing_taken != nullptr) *listing_taken = true;
    }
  }
  std::vector<std::string> names =
      taken ? std::move(*taken)
            : QUORL_TRY(capture_directory_names(dir, display_path, root, options.reject_reserved_root_entry,
                                                removes_git(options), traversal.name_budget, incoming.has_value(),
                                                incoming.has_value() && listed_ahead == nullptr));
  const std::uint64_t listed = traversal.name_budget ? traversal.name_budget->count - charged_before : 0;
  ++traversal.stats.directories;
  QUORL_CHECK(check_ceiling(traversal, display_path));

  CaptureFrame frame{.dir = std::move(dir),
                     .display_path = std::move(display_path),
                     .repository_path = std::move(repository_path),
                     .names = std::move(names),
                     .entries = {},
                     .incoming = std::move(incoming),
                     .depth = depth,
                     .status = *status,
                     .listed = listed,
                     .next = 0,
                     .root = root};
  frame.entries.reserve(frame.names.size());
  return frame;
}

// Whether the walk leaves the entry out before looking at it.
bool left_out_below_root(std::string_view repository_path, const CaptureOptions& options);

bool left_out(const CaptureFrame& frame, std::string_view name, std::string_view repository_path,
              const CaptureOptions& options) {
  if (frame.root && options.skipped_root_names != nullptr && options.skipped_root_names->contains(name)) return true;
  return left_out_below_root(repository_path, options);
}

bool left_out_below_root(std::string_view repository_path, const CaptureOptions& options) {
  if (options.capture_policy == nullptr) return false;
  // A directory is entered only when its own path is tracked.
  return options.capture_policy->covering_exclusion(repository_path) != nullptr ||
         !options.capture_policy->is_tracked(repository_path);
}

// Opens the subdirectory `name` of `frame`, whose lstat record is `status`,
// as a new frame.
// The subdirectory opened the way the walk opens it.
unix_fs::IoResult<unix_fs::DirFd> open_subdirectory(const unix_fs::DirFd& parent, std::string_view name,
                                                    const CaptureOptions& options) {
  return options.refuse_mount_crossing ? parent.open_dir_no_xdev(name) : parent.open_dir(name);
}

// With `ahead`, the steps it made (finished) stand for the walk's own.
Result<CaptureFrame> enter_subdirectory(const CaptureFrame& frame, std::string name, std::string display_path,
                                        std::string repository_path, const struct stat& status,
                                        CaptureTraversal& traversal, PrefetchedDirectory* ahead = nullptr) {
  auto dir = ahead != nullptr ? std::move(*ahead->dir) : open_subdirectory(frame.dir, name, traversal.options);
  if (!dir) return fail(capture_error("open source directory", display_path, dir.error()));
  auto opened = ahead != nullptr ? std::move(*ahead->opened) : dir->stat();
  if (!opened) return fail(capture_error("inspect open source directory", display_path, opened.error()));
  if (!same_stat(*opened, status)) return fail(Error::source_changed(std::move(display_path)));
  IncomingDirectory incoming{std::move(name), repository_path, status};
  unix_fs::IoResult<std::vector<std::string>>* listed =
      ahead != nullptr && ahead->listed ? &*ahead->listed : nullptr;
  bool taken = false;
  CaptureFrame entered = QUORL_TRY(open_frame(std::move(*dir), std::move(display_path), std::move(repository_path),
                                              false, frame.depth + 1, std::move(incoming), traversal, &*opened,
                                              listed, &taken));
  // The statuses taken ahead are of these names only when the listing made
  // ahead is the frame's (taken, not listed again).
  if (taken && ahead->statuses != nullptr) {
    entered.ahead.push_back(std::move(ahead->statuses));
    entered.looked_ahead = entered.names.size();
  }
  return entered;
}

std::atomic<bool> settled_listings_off{false};
std::atomic<bool> cached_statuses_off{false};

bool later_or_same(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Whether the frame's directory is known to hold the names it was opened
// with (capture_walk.hpp, set_settled_listings_ignored): its status is
// unchanged, its recorded times settled before the walk began, and the
// spared listing's charge fits the budget, which is then charged. False
// for any doubt; nothing is charged then.
bool listing_known(const CaptureFrame& frame, CaptureTraversal& traversal, const stat_cache::RacyBound* settled,
                   const struct timespec& walk_started) {
  if (settled == nullptr || !settled->settled(frame.status.st_mtim, frame.status.st_ctim)) return false;
  std::optional<NameBudget>& budget = traversal.name_budget;
  if (budget && (budget->count > budget->maximum || frame.listed > budget->maximum - budget->count)) return false;
  auto status = frame.dir.stat();
  if (!status || !same_stat(*status, frame.status)) return false;
  // A clock set back since the walk began proves nothing of the times.
  if (!later_or_same(stat_cache::now(), walk_started)) return false;
  if (budget) budget->count += frame.listed;
  return true;
}

// Lists the frame's directory again (or knows the listing, above) and
// checks it against its opening, then identifies its Tree.
Result<id::ObjectId> complete_frame(const repository::Repository& repo, CaptureFrame& frame,
                                    CaptureTraversal& traversal, const stat_cache::RacyBound* settled,
                                    const struct timespec& walk_started) {
  const CaptureOptions& options = traversal.options;
  if (listing_known(frame, traversal, settled, walk_started)) {
    object::Tree tree = QUORL_TRY(object::Tree::make(std::move(frame.entries)));
    return identify_object(repo, object::Object(std::move(tree)), options.identify_only, traversal.stats,
                           traversal.batch);
  }
  const std::vector<std::string> names =
      QUORL_TRY(capture_directory_names(frame.dir, frame.display_path, frame.root,
                                        options.reject_reserved_root_entry, removes_git(options), traversal.name_budget,
                                        frame.incoming.has_value()));
  auto status = frame.dir.stat();
  if (!status) return fail(Error::io("reinspect open source directory", frame.display_path, std::move(status).error()));
  if (names != frame.names || !same_stat(*status, frame.status))
    return fail(Error::source_changed(frame.display_path));
  object::Tree tree = QUORL_TRY(object::Tree::make(std::move(frame.entries)));
  return identify_object(repo, object::Object(std::move(tree)), options.identify_only, traversal.stats,
                         traversal.batch);
}

// Adds a completed subdirectory's entry to its parent.
//
// Whether the parent's name still leads to that same directory, unchanged,
// is not asked here: the final check asks it of every captured entry, the
// subdirectory's name among them, against the very record asked about here
// (its lstat record when it was entered), after every entry is read. A
// status taken here would decide nothing that one does not: when the final
// check finds the name's status equal to the record, device and inode
// included, the name led to that directory all along from its completion
// (a change of it or of its names in between moves its status-change time,
// which never comes back), and the handle the walk read it through is that
// directory (an inode in use keeps its number); when it differs, the walk
// ends with SourceChanged of this same directory or of an entry met before
// it in walk order. Only a walk that is racing a writer sees the difference:
// its SourceChanged comes at the final check instead of here.
Result<void> attach_subdirectory(const CaptureFrame& frame, const id::ObjectId& tree_id, CaptureFrame& parent,
                                 CaptureTraversal& traversal) {
  const IncomingDirectory& incoming = *frame.incoming;
  object::TreeEntry entry = QUORL_TRY(object::TreeEntry::make(incoming.name, object::EntryKind::Directory, false, tree_id));
  if (traversal.collect) traversal.entries.emplace_back(incoming.repository_path, entry);
  parent.entries.push_back(std::move(entry));
  return ok();
}

// One walk: the stack of open directories, and the files and links still
// in the hands of jobs.
//
// Whatever thread read an entry, the walking thread finishes entries in the
// order it queued them (their failures, writes, counts and places in their
// Trees), and a directory is completed (listed again, its Tree identified or
// stored, attached to its parent) at its place in that order: after every
// entry queued before the walk left it. So every failure comes in the
// order of one thread walking alone, and so does every write but one: jobs
// of a walk that stages in a write batch write each new Blob's staging file
// as soon as it is prepared (WriteBatch::write_ahead), a second copy of one
// Blob included, so the files written are the same whatever the timing,
// though not their order; the batch stages them, or removes a second copy,
// in walk order.
//
// The sequential walk finishes every queued entry before it lists or enters
// anything else, and completes a directory as it leaves it. A walk that
// completes late instead goes on entering and listing while the entries
// before are read, and a directory left waits in the queue for its turn: a
// tree of small directories keeps every thread busy instead of waiting at
// each. It is taken whenever objects are only identified or are staged in a
// write batch. Stored one by one, two copies of one Blob read at once would
// both be written, so the count of write steps would depend on timing.
// When the walk fails on its own (an entry it cannot take, a listing over
// the budget), the entries and directories queued before are finished
// first, in order: a failure among them is the sequential walk's first.
// Listings of a late walk may fall in another order, and a failure of the
// name budget at another listing; its count and bound are the same either
// way, since a listing stops one name past the bound.
class Walk {
 public:
  Walk(const repository::Repository& repo, CaptureTraversal& traversal, bool complete_late)
      : repo_(repo),
        traversal_(traversal),
        complete_late_(complete_late),
        kept_handles_room_(std::min(kKeptDirectoryHandles, unix_fs::descriptor_limit() / kKeptDescriptorShare)),
        jobs_(traversal.options.threads),
        command_files_(traversal.options.identify_only ? stat_cache::CommandFilesScope::current() : nullptr),
        cached_statuses_(takes_cached_statuses(traversal.options)),
        started_(stat_cache::now()) {}

  // What the final check compared, a record of every entry and the handles
  // of a tree's directories, is of no further use once the walk ends: a
  // short command hands it to a thread of its own rather than closing a
  // thousand handles before it answers (process_memory).
  ~Walk() {
    if (state_ == nullptr || !process_memory::releases_in_background()) return;
    if (kept_handles_ < kReleasedInBackground && captured_.size() < kReleasedInBackground * kRecheckRunEntries) return;
    process_memory::release_in_background(std::move(state_));
  }

  Result<id::ObjectId> run(const unix_fs::DirFd& start, std::string_view display_path, bool root,
                           std::string_view repository_path) {
    IdentifiedTree* const handed = traversal_.options.identified_tree;
    state_->refuse_mount_crossing = traversal_.options.refuse_mount_crossing;
    if (command_files_ != nullptr || !settled_listings_ignored() || handed != nullptr) {
      const stat_cache::RacyBound bound(started_, stat_cache::timestamp_granularity(start));
      if (command_files_ != nullptr) bound_ = bound;
      if (!settled_listings_ignored()) listings_ = bound;
      if (handed != nullptr) settled_ = bound;
    }
    auto walked = walk(start, display_path, root, repository_path);
    if (walked) QUORL_CHECK(captured_tree::FinalCheck(*state_, jobs_).run());
    if (walked && handed != nullptr) hand_on(*handed);
    // A failure of an entry being finished is already the first: every
    // entry before it was finished.
    if (walked || finishing_failed_) return walked;
    // Entries queued before the walk's own failure come first in the
    // sequential walk.
    while (!pending_.empty()) QUORL_CHECK(finish_oldest());
    return walked;
  }

 private:
  // A directory the walk has left, completed once `after` entries are finished.
  struct LeftFrame {
    std::uint64_t after = 0;
    std::unique_ptr<CaptureFrame> frame;
  };

  Result<id::ObjectId> walk(const unix_fs::DirFd& start, std::string_view display_path, bool root,
                            std::string_view repository_path) {
    stack_.push_back(std::make_unique<CaptureFrame>(QUORL_TRY(open_frame(
        start, std::string(display_path), std::string(repository_path), root, 0, std::nullopt, traversal_))));
    directories_.push_back(
        CapturedDirectory{std::nullopt, std::string(), std::string(display_path), stack_.back()->status, start});
    for (;;) {
      CaptureFrame& top = *stack_.back();
      if (top.next < top.names.size()) {
        look_ahead(top);
        std::optional<CaptureFrame> child = QUORL_TRY(process_next_name(top));
        if (child) {
          child->parent = &top;
          child->captured = directories_.size() - 1;
          stack_.push_back(std::make_unique<CaptureFrame>(std::move(*child)));
        }
        continue;
      }
      settle_look_ahead(top);
      // The sequential walk finishes everything queued first, so the
      // directory's turn comes at once.
      if (!complete_late_) QUORL_CHECK(finish_all());
      left_.push_back(LeftFrame{queued_, std::move(stack_.back())});
      stack_.pop_back();
      QUORL_CHECK(complete_due());
      if (!stack_.empty()) continue;
      while (!root_tree_ && !pending_.empty()) QUORL_CHECK(finish_oldest());
      return *root_tree_;
    }
  }

  // Hands what the walk captured on to `tree`, with whether the walk read
  // nothing a status could not stand for: every regular file was taken
  // from the stat cache, and every link and directory had both its times
  // settled before the walk began, so that no change of one since leaves
  // its status as it was (a directory's names included), with the clock
  // not set back meanwhile.
  void hand_on(IdentifiedTree& tree) {
    bool settled = unsettled_entries_ == 0 && later_or_same(stat_cache::now(), started_);
    for (const CapturedDirectory& directory : directories_)
      settled = settled && settled_->settled(directory.status.st_mtim, directory.status.st_ctim);
    tree.read_nothing = settled;
    tree.captured = std::move(state_);
  }

  // Completes, oldest first, the left directories whose turn has come: the
  // starting directory's Tree is the walk's.
  Result<void> complete_due() {
    while (!left_.empty() && left_.front().after <= finished_) {
      std::unique_ptr<CaptureFrame> frame = std::move(left_.front().frame);
      left_.pop_front();
      const id::ObjectId tree_id = QUORL_TRY(
          complete_frame(repo_, *frame, traversal_, listings_ ? &*listings_ : nullptr, started_));
      if (kept_handles_ < kept_handles_room_ && frame->parent != nullptr) {
        directories_[frame->captured].handle = frame->dir;
        ++kept_handles_;
      }
      if (frame->parent == nullptr)
        root_tree_ = tree_id;
      else
        QUORL_CHECK(attach_subdirectory(*frame, tree_id, *frame->parent, traversal_));
    }
    return ok();
  }

  // Processes the top frame's next name: a file or link becomes a pending
  // entry, a directory a new frame to push.
  Result<std::optional<CaptureFrame>> process_next_name(CaptureFrame& frame) {
    const std::size_t index = frame.next++;
    std::string name = frame.names[index];
    // A name the look-ahead took the status of is valid and not left out:
    // it made the same checks on the same inputs, and what it found stands
    // for what the walk would ask now.
    std::optional<LookedUp> found = looked_up(frame, index);
    if (!found) {
      QUORL_CHECK(object::validate_name(name));
      std::string repository_path = append_path_component(frame.repository_path, name);
      if (left_out(frame, name, repository_path, traversal_.options)) {
        if (!traversal_.left_out) {
          traversal_.left_out = true;
          if (traversal_.on_left_out) traversal_.on_left_out();
        }
        return std::nullopt;
      }
      found.emplace(look_up(frame.dir, name, std::move(repository_path)));
    }
    std::string repository_path = std::move(found->repository_path);
    std::string display_path = repository::join_path(frame.display_path, name);

    const unix_fs::IoResult<struct stat>& status = found->status;
    if (!status) return fail(capture_error("inspect source entry", display_path, status.error()));
    switch (status->st_mode & S_IFMT) {
      case S_IFLNK:
      case S_IFREG: {
        captured_.push_back(CapturedEntry{frame.captured, name, KeptStatus(*status)});
        const stat_cache::Entry* known = found->known;
        if (settled_ && (S_ISREG(status->st_mode) ? known == nullptr
                                                  : !settled_->settled(status->st_mtim, status->st_ctim)))
          ++unsettled_entries_;
        if (known == nullptr && S_ISREG(status->st_mode) && command_files_ != nullptr)
          if (std::optional<stat_cache::Entry> read = command_files_->unchanged(*status)) {
            // Kept here: a later reading of the same file in this walk (a
            // hard link) replaces the memo's entry while this one is pending.
            earlier_reads_.push_back(std::move(*read));
            known = &earlier_reads_.back();
          }
        QUORL_CHECK(queue_entry(frame, std::move(name), std::move(repository_path), std::move(display_path), *status,
                                known));
        return std::nullopt;
      }
      case S_IFDIR:
        if (complete_late_) {
          while (left_.size() >= kLeftFramesOpen && !pending_.empty()) QUORL_CHECK(finish_oldest());
        } else {
          QUORL_CHECK(finish_all());
        }
        captured_.push_back(CapturedEntry{frame.captured, name, KeptStatus(*status)});
        directories_.push_back(CapturedDirectory{frame.captured, name, display_path, *status, std::nullopt});
        prefetch_siblings(frame);
        return enter_prefetched(frame, std::move(name), std::move(display_path), std::move(repository_path), *status);
      default:
        return fail(Error::unsupported_file_type(std::move(display_path)));
    }
  }

  // Queues side jobs that look up the statuses of the frame's next names,
  // up to a few runs ahead of the name about to be processed. With one
  // thread nothing is looked up ahead: the walk asks as it goes.
  void look_ahead(CaptureFrame& frame) {
    if (jobs_.threads() <= 1 || frame.names.size() < kLookAheadMinimumNames) return;
    const std::size_t until = std::min(frame.names.size(), frame.next + kStatusRunNames * kStatusRunsAhead);
    while (frame.looked_ahead < until) {
      auto run = std::make_unique<StatusRun>();
      run->begin = frame.looked_ahead;
      run->statuses.resize(std::min(frame.names.size() - run->begin, kStatusRunNames));
      frame.looked_ahead = run->begin + run->statuses.size();
      jobs_.submit_side([this, &frame, &run = *run, dir = frame.dir] { take_statuses(frame, dir, run); }, run->done);
      frame.ahead.push_back(std::move(run));
    }
  }

  // The side job: the statuses of a run of names. Only reads; runs on any
  // thread while the walk reads the frame's names too.
  void take_statuses(const CaptureFrame& frame, const unix_fs::DirFd& dir, StatusRun& run) const {
    for (std::size_t i = 0; i < run.statuses.size(); ++i) {
      const std::string& name = frame.names[run.begin + i];
      if (!object::validate_name(name)) continue;
      std::string repository_path = append_path_component(frame.repository_path, name);
      if (left_out(frame, name, repository_path, traversal_.options)) continue;
      run.statuses[i].emplace(look_up(dir, name, std::move(repository_path)));
    }
  }

  // A name's lstat record, with the stat cache's entry for a regular file;
  // where the walk takes cached statuses, the record of the entry that
  // would stand for it, left for the final check to prove. Only reads;
  // runs on any thread.
  LookedUp look_up(const unix_fs::DirFd& dir, std::string_view name, std::string repository_path) const {
    if (cached_statuses_)
      if (const stat_cache::Entry* known = traversal_.options.known_files->standing(repository_path))
        return LookedUp{known->status(), std::move(repository_path), known};
    LookedUp found{dir.lstat(name), std::move(repository_path), nullptr};
    if (found.status && S_ISREG(found.status->st_mode) && traversal_.options.known_files != nullptr)
      found.known = traversal_.options.known_files->unchanged(found.repository_path, *found.status);
    return found;
  }

  // What the look-ahead learned of the frame's name at `index`; none when
  // no run covers it or the run left it out, and the walk asks itself. Runs
  // the walk has passed are dropped once done.
  std::optional<LookedUp> looked_up(CaptureFrame& frame, std::size_t index) {
    while (!frame.ahead.empty() && index >= frame.ahead.front()->begin + frame.ahead.front()->statuses.size()) {
      jobs_.wait_side(frame.ahead.front()->done);
      frame.ahead.pop_front();
    }
    if (frame.ahead.empty() || index < frame.ahead.front()->begin) return std::nullopt;
    StatusRun& run = *frame.ahead.front();
    jobs_.wait_side(run.done);
    return std::move(run.statuses[index - run.begin]);
  }

  // Waits for the frame's look-ahead still running (names left out at its
  // end were never asked for) before the frame can go.
  void settle_look_ahead(CaptureFrame& frame) {
    for (const std::unique_ptr<StatusRun>& run : frame.ahead) jobs_.wait_side(run->done);
    frame.ahead.clear();
    for (const std::unique_ptr<PrefetchedDirectory>& ahead : frame.prefetched) jobs_.wait_side(ahead->done);
    prefetched_ -= frame.prefetched.size();
    frame.prefetched.clear();
  }

  // The look-ahead run that holds the status of the frame's name at
  // `index`, once it has run; none before.
  const StatusRun* finished_run_holding(const CaptureFrame& frame, std::size_t index) const {
    for (const std::unique_ptr<StatusRun>& run : frame.ahead)
      if (index >= run->begin && index < run->begin + run->statuses.size())
        return run->done.load(std::memory_order_acquire) ? run.get() : nullptr;
    return nullptr;
  }

  // Queues side jobs that enter, ahead of the walk, the subdirectories
  // among the frame's next few names whose statuses the look-ahead has
  // taken (PrefetchedDirectory): while the walking thread goes down one
  // subdirectory, the next ones are opened, listed and their entries'
  // statuses taken on other threads. Nothing with one thread, nor below
  // the depth a walk lists.
  void prefetch_siblings(CaptureFrame& frame) {
    if (jobs_.threads() <= 1 || frame.depth + 1 > traversal_.options.max_depth) return;
    const std::size_t until = std::min(frame.names.size(), frame.next + kPrefetchNames);
    std::size_t index = std::max(frame.prefetch_considered, frame.next);
    for (; index < until && prefetched_ < kPrefetchedDirectories; ++index) {
      const StatusRun* run = finished_run_holding(frame, index);
      if (run == nullptr) break;
      const std::optional<LookedUp>& found = run->statuses[index - run->begin];
      if (!found || !found->status || !S_ISDIR(found->status->st_mode)) continue;
      auto ahead = std::make_unique<PrefetchedDirectory>();
      ahead->index = index;
      ahead->repository_path = append_path_component(frame.repository_path, frame.names[index]);
      const std::optional<NameBudget>& budget = traversal_.name_budget;
      ahead->allowance = !budget ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(budget->count >= budget->maximum
                                                                ? 0
                                                                : budget->maximum - budget->count);
      ++prefetched_;
      jobs_.submit_side([this, &made = *ahead, dir = frame.dir, &name = frame.names[index]] {
        enter_ahead(dir, name, made);
      }, ahead->done);
      frame.prefetched.push_back(std::move(ahead));
    }
    frame.prefetch_considered = index;
  }

  // The side job: the steps of entering the subdirectory `name` of
  // `parent`, as enter_subdirectory and open_frame make them and the
  // look-ahead takes statuses, each stopping at the first that fails. Only
  // reads; runs on any thread.
  void enter_ahead(const unix_fs::DirFd& parent, const std::string& name, PrefetchedDirectory& ahead) const {
    ahead.dir.emplace(open_subdirectory(parent, name, traversal_.options));
    if (!*ahead.dir) return;
    const unix_fs::DirFd& dir = **ahead.dir;
    ahead.opened.emplace(dir.stat());
    if (!*ahead.opened || !S_ISDIR((*ahead.opened)->st_mode)) return;
    // The handle is this job's own until the walk takes it, and was opened
    // just above.
    ahead.listed.emplace(dir.list_own_names_bounded(ahead.allowance, true));
    if (!*ahead.listed || (*ahead.listed)->size() > ahead.allowance) return;
    const std::vector<std::string>& names = **ahead.listed;
    auto run = std::make_unique<StatusRun>();
    run->statuses.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!object::validate_name(names[i])) continue;
      std::string repository_path = append_path_component(ahead.repository_path, names[i]);
      if (left_out_below_root(repository_path, traversal_.options)) continue;
      run->statuses[i].emplace(look_up(dir, names[i], std::move(repository_path)));
    }
    run->done.store(true, std::memory_order_release);
    ahead.statuses = std::move(run);
  }

  // Enters the subdirectory at the frame's name just taken, from what was
  // made ahead of it when it was (waiting for that to finish), else itself.
  Result<std::optional<CaptureFrame>> enter_prefetched(CaptureFrame& frame, std::string name,
                                                       std::string display_path, std::string repository_path,
                                                       const struct stat& status) {
    const std::size_t index = frame.next - 1;
    while (!frame.prefetched.empty() && frame.prefetched.front()->index < index) {
      jobs_.wait_side(frame.prefetched.front()->done);
      frame.prefetched.pop_front();
      --prefetched_;
    }
    PrefetchedDirectory* ahead = nullptr;
    if (!frame.prefetched.empty() && frame.prefetched.front()->index == index) {
      ahead = frame.prefetched.front().get();
      jobs_.wait_side(ahead->done);
    }
    Result<CaptureFrame> entered = enter_subdirectory(frame, std::move(name), std::move(display_path),
                                                      std::move(repository_path), status, traversal_, ahead);
    if (ahead != nullptr) {
      frame.prefetched.pop_front();
      --prefetched_;
    }
    if (!entered) return fail(std::move(entered).error());
    return std::optional<CaptureFrame>(std::move(*entered));
  }

  // Hands a file or link to a job, then makes the walk's own checks that
  // follow its read: on success the read bytes are exactly what the lstat
  // record describes, so its size and mode stand for them.
  Result<void> queue_entry(CaptureFrame& frame, std::string name, std::string repository_path,
                           std::string display_path, const struct stat& status, const stat_cache::Entry* known) {
    const bool link = S_ISLNK(status.st_mode);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    while (!pending_.empty() &&
           (pending_.size() >= kPendingPerThread * jobs_.threads() || pending_bytes_ + size > kPendingBytes))
      QUORL_CHECK(finish_oldest());
    PendingEntry& entry = pending_.emplace_back();
    entry.frame = &frame;
    ++queued_;
    entry.name = std::move(name);
    entry.repository_path = std::move(repository_path);
    entry.display_path = std::move(display_path);
    entry.status = status;
    entry.kind = link ? object::EntryKind::Symlink : object::EntryKind::File;
    entry.known = known;
    pending_bytes_ += size;
    if (take_inline(entry))
      entry.taken_inline = true;
    else
      jobs_.submit([this, &entry, dir = frame.dir] { read_entry(dir, entry); });

    const CaptureOptions& options = traversal_.options;
    CaptureStats& stats = traversal_.stats;
    Result<void> checked = ok();
    if (link) {
      ++stats.symlinks;
    } else {
      const bool executable = (status.st_mode & 0111) != 0;
      if (options.materialized_root_mode)
        checked = check_mode("file", entry.display_path, status, file_mode(executable));
      ++stats.regular_files;
      stats.file_bytes = saturating_add(stats.file_bytes, size);
    }
    if (checked) checked = check_ceiling(traversal_, entry.display_path);
    if (!checked) {
      entry.after_read = checked.error();
      return checked;
    }
    // One thread: finished at once, as the sequential walk does.
    if (jobs_.threads() == 1) return finish_oldest();
    return ok();
  }

  // The job: reads the entry stably and identifies it, or prepares its
  // write; through a write batch it also writes the entry's staging file,
  // which the batch stages or removes when the entry is finished. Runs on
  // any thread.
  void read_entry(const unix_fs::DirFd& dir, PendingEntry& entry) const {
    if (entry.known != nullptr && take_known(entry)) return;
    std::string bytes;
    if (entry.kind == object::EntryKind::Symlink) {
      auto target = read_stable_symlink(dir, entry.name, entry.display_path, entry.status);
      if (!target) {
        entry.failure = std::move(target).error();
        return;
      }
      bytes = std::move(*target);
    } else {
      auto executable = read_stable_regular_file_into(dir, entry.name, entry.display_path, entry.status, bytes);
      if (!executable) {
        entry.failure = std::move(executable).error();
        return;
      }
      entry.executable = *executable;
      if (traversal_.options.gathered_files != nullptr || command_files_ != nullptr)
        entry.valid_symlink_target = blob_facts_of(bytes).valid_symlink_target;
    }
    if (traversal_.options.identify_only) {
      entry.identified = id::ObjectId::for_payload(id::ObjectKind::Blob, bytes);
      // The stored copy is proven against the bytes in hand, while they are
      // in hand: an inspection of the Checkpoint next then reads none of
      // them. A copy that is missing or fails is left to that inspection,
      // which reads it and reports what it meets where it meets it.
      if (traversal_.options.verified_blobs != nullptr) {
        auto stored = repo_.objects.verify_stored_blob(*entry.identified, bytes);
        if (stored && *stored) {
          entry.facts = blob_facts_of(bytes);
          // What the cache keeps, for a later status to prove the Blob by
          // one status of its file.
          entry.frame_length = **stored;
        }
      }
      return;
    }
    if (traversal_.options.verified_blobs != nullptr) entry.facts = blob_facts_of(bytes);
    auto prepared = repo_.objects.prepare_blob(std::move(bytes));
    if (!prepared) {
      entry.failure = std::move(prepared).error();
      return;
    }
    entry.prepared = std::move(*prepared);
    if (traversal_.batch != nullptr) traversal_.batch->write_ahead(*entry.prepared);
  }

  // Whether the walking thread takes the entry itself as it queues it: a
  // file the stat cache stands for needs no read, and needs no system call
  // either where the walk only identifies and remembers no stored Blob, or
  // where the store already holds the proof of its Blob the walk asks for
  // (the parent's inspection proved every Blob the tree shares with it), so
  // the job would only copy the entry's Blob (take_known) at the price of
  // handing it to another thread and back. It is finished in its turn like
  // any other, and take_known answers exactly as on a job's thread.
  bool take_inline(PendingEntry& entry) const {
    if (entry.known == nullptr) return false;
    const CaptureOptions& options = traversal_.options;
    const bool proves = !options.identify_only || options.verified_blobs != nullptr;
    if (proves && !repo_.objects.remembered_as_stored(entry.known->blob_id(), entry.known->size)) return false;
    return take_known(entry);
  }

  // The job, for a file the stat cache stands for: its Blob taken from the
  // entry instead of its bytes, and, where the walk stores or remembers
  // what it stored, that Blob proved stored by status. False when the proof
  // a storing walk needs fails: the file is then read as any other.
  bool take_known(PendingEntry& entry) const {
    const stat_cache::Entry& known = *entry.known;
    const CaptureOptions& options = traversal_.options;
    const id::ObjectId blob = known.blob_id();
    entry.executable = (entry.status.st_mode & 0111) != 0;
    entry.valid_symlink_target = known.valid_symlink_target;
    entry.frame_length = known.frame_length;
    const BlobFacts facts{.length = known.size, .valid_symlink_target = known.valid_symlink_target};
    if (options.identify_only) {
      entry.identified = blob;
      if (options.verified_blobs != nullptr) {
        if (auto proven = repo_.objects.prove_stored_by_status(blob, known.size, known.frame_length)) {
          entry.facts = facts;
          entry.frame_length = proven->frame_length;
        }
      }
      return true;
    }
    std::optional<store::ObjectStore::PreparedBlob> prepared =
        repo_.objects.prepare_proven_blob(blob, known.size, known.frame_length);
    if (!prepared) {
      entry.known = nullptr;
      return false;
    }
    if (options.verified_blobs != nullptr) entry.facts = facts;
    entry.prepared = std::move(*prepared);
    return true;
  }

  // Adds a finished regular file to the walk's gathering and to the
  // command's memo of the files it has read.
  void gather(const PendingEntry& entry, const id::ObjectId& blob, std::uint64_t frame_length) {
    stat_cache::Gathering* gathering = traversal_.options.gathered_files;
    if (entry.kind != object::EntryKind::File || (gathering == nullptr && command_files_ == nullptr)) return;
    stat_cache::Entry found =
        stat_cache::Entry::of(entry.repository_path, entry.status, blob.digest, frame_length, entry.valid_symlink_target);
    if (command_files_ != nullptr) command_files_->add(found, bound_);
    if (gathering != nullptr) gathering->add(std::move(found));
  }

  // Finishes the oldest pending entry: its failure, or its write and its
  // entry in the top frame.
  Result<void> finish_oldest() {
    auto finished = finish_oldest_entry();
    if (!finished) finishing_failed_ = true;
    return finished;
  }

  Result<void> finish_oldest_entry() {
    // Entries taken inline have no job: the oldest job is the oldest
    // entry's that has one.
    if (!pending_.front().taken_inline) jobs_.take_oldest();
    PendingEntry entry = std::move(pending_.front());
    pending_.pop_front();
    pending_bytes_ -= static_cast<std::uint64_t>(entry.status.st_size);
    if (entry.failure) return fail(std::move(*entry.failure));
    if (entry.after_read) return fail(std::move(*entry.after_read));
    id::ObjectId blob = entry.identified ? *entry.identified : id::ObjectId{};
    std::uint64_t frame_length = entry.frame_length;
    if (entry.prepared) {
      store::WriteBatch* batch = traversal_.batch;
      const store::StoredObject stored = QUORL_TRY(batch != nullptr ? batch->put_prepared(std::move(*entry.prepared))
                                                                    : repo_.objects.put_prepared(std::move(*entry.prepared)));
      ++(stored.already_present ? traversal_.stats.objects_reused : traversal_.stats.objects_written);
      blob = stored.id;
      frame_length = stored.frame_length;
    }
    gather(entry, blob, frame_length);
    if (entry.facts) traversal_.stored_blobs.emplace_back(blob, *entry.facts);
    object::TreeEntry tree_entry =
        QUORL_TRY(object::TreeEntry::make(std::move(entry.name), entry.kind, entry.executable, blob));
    if (traversal_.collect) traversal_.entries.emplace_back(std::move(entry.repository_path), tree_entry);
    entry.frame->entries.push_back(std::move(tree_entry));
    ++finished_;
    return complete_due();
  }

  Result<void> finish_all() {
    while (!pending_.empty()) QUORL_CHECK(finish_oldest());
    return ok();
  }

  const repository::Repository& repo_;
  CaptureTraversal& traversal_;
  const bool complete_late_;
  // Frames have fixed addresses: pending entries and children point at them.
  std::vector<std::unique_ptr<CaptureFrame>> stack_;
  std::deque<LeftFrame> left_;  // in the order they were left
  std::uint64_t queued_ = 0;    // entries queued so far
  std::uint64_t finished_ = 0;  // of which finished
  std::optional<id::ObjectId> root_tree_;
  // Before jobs_: the jobs refer to these entries until jobs_ is gone.
  std::deque<PendingEntry> pending_;
  std::uint64_t pending_bytes_ = 0;
  bool finishing_failed_ = false;
  // What the final check compares (handed on whole to an IdentifiedTree).
  std::unique_ptr<captured_tree::Captured> state_ = std::make_unique<captured_tree::Captured>();
  std::vector<CapturedDirectory>& directories_ = state_->directories;
  std::deque<CapturedEntry>& captured_ = state_->entries;
  std::size_t kept_handles_ = 0;
  const std::size_t kept_handles_room_;
  // Subdirectories entered ahead and not yet taken, in every frame.
  std::size_t prefetched_ = 0;
  OrderedJobs jobs_;
  // An identifying walk inside a command that remembers the files it read
  // (command_files.hpp): what it finds there stands for a file as the stat
  // cache's entries do, and what it reads is added, trusted by the time the
  // walk started.
  stat_cache::CommandFiles* const command_files_;
  // Statuses taken from known_files where an entry would stand for them.
  const bool cached_statuses_;
  const struct timespec started_;
  stat_cache::RacyBound bound_;
  // The bound a directory's times must keep below for its second listing
  // to be known (complete_frame); none while that is switched off.
  std::optional<stat_cache::RacyBound> listings_;
  // For an IdentifiedTree: the bound its links' and directories' times must
  // keep below, and the entries that did not (or files read, not known).
  std::optional<stat_cache::RacyBound> settled_;
  std::uint64_t unsettled_entries_ = 0;
  std::deque<stat_cache::Entry> earlier_reads_;
};

// Removes `name` from sorted `names`; true when it was there.
bool erase_name(std::vector<std::string>& names, std::string_view name) {
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) return false;
  names.erase(at);
  return true;
}

}  // namespace

void set_settled_listings_ignored(bool ignored) { settled_listings_off.store(ignored, std::memory_order_relaxed); }

bool settled_listings_ignored() { return settled_listings_off.load(std::memory_order_relaxed); }

void set_cached_statuses_ignored(bool ignored) { cached_statuses_off.store(ignored, std::memory_order_relaxed); }

bool cached_statuses_ignored() { return cached_statuses_off.load(std::memory_order_relaxed); }

bool takes_cached_statuses(const CaptureOptions& options) {
  return options.cached_statuses && options.identify_only && options.known_files != nullptr &&
         !cached_statuses_ignored();
}

std::string append_path_component(std::string_view parent, std::string_view name) {
  return repo_path::join(parent, name);
}

Result<std::vector<std::string>> capture_directory_names(const unix_fs::DirFd& dir, std::string_view display_path,
                                                         bool root, bool reject_reserved_root_entry,
                                                         bool remove_git, std::optional<NameBudget>& name_budget,
                                                         bool held_alone, bool fresh) {
  std::uint64_t allowance = std::numeric_limits<std::uint64_t>::max();
  if (name_budget)
    allowance = name_budget->count >= name_budget->maximum ? 0 : name_budget->maximum - name_budget->count;
  auto listed = held_alone ? dir.list_own_names_bounded(static_cast<std::size_t>(allowance), fresh)
                           : dir.list_names_bounded(static_cast<std::size_t>(allowance));
  if (!listed) return fail(Error::io("enumerate source directory", std::string(display_path), std::move(listed).error()));
  // Every listed name counts, the ones removed below included. A listing
  // that stopped early is over the budget, so its unsorted names are never
  // used.
  if (name_budget) {
    const std::uint64_t total = saturating_add(name_budget->count, listed->size());
    if (total > name_budget->maximum)
      return fail(Error::query_limit_exceeded(name_budget->bound, total, name_budget->maximum));
    name_budget->count = total;
  }
  std::vector<std::string> names = std::move(*listed);
  if (!root) return names;
  if (remove_git) erase_name(names, kGitName);
  if (reject_reserved_root_entry) {
    if (std::binary_search(names.begin(), names.end(), repository::kControlDirName))
      return fail(Error::invalid_path(repository::join_path(display_path, repository::kControlDirName),
                                      "Workspace root contains reserved `.quorl` entry"));
  } else {
    erase_name(names, repository::kControlDirName);
  }
  return names;
}

IdentifiedTree::IdentifiedTree() = default;
IdentifiedTree::~IdentifiedTree() = default;
IdentifiedTree::IdentifiedTree(IdentifiedTree&&) noexcept = default;
IdentifiedTree& IdentifiedTree::operator=(IdentifiedTree&&) noexcept = default;

bool still_as_identified(IdentifiedTree& tree, std::size_t threads) {
  if (!tree.captured) return false;
  OrderedJobs jobs(threads);
  return captured_tree::FinalCheck(*tree.captured, jobs).run().has_value();
}

Result<id::ObjectId> capture_directory(const repository::Repository& repo, const unix_fs::DirFd& start,
                                       std::string_view display_path, bool root, std::string_view repository_path,
                                       CaptureTraversal& traversal) {
  Walk walk(repo, traversal, traversal.options.identify_only || traversal.batch != nullptr);
  return walk.run(start, display_path, root, repository_path);
}

}  // namespace quorl::checkpoint
