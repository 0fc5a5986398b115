// The stat cache: what a root's regular files held when a capture, a
// Workspace's creation or restore, or a sync of the repository root last
// read or wrote them, so that a later walk may take an unchanged file's
// Blob without reading it. One
// derived file per root (the repository root, each Workspace root); it is
// never authority: a walk takes an entry only when every proof below holds,
// and reads the file otherwise. Losing, damaging or deleting a cache costs
// time, never an answer.
//
// Files, under the control directory:
//   stat-cache/                         mode 0700, made on demand
//   stat-cache/<root name>              mode 0600, replaced whole by one
//                                       rename: "root" for the repository
//                                       root, the Workspace ID's text for a
//                                       Workspace root
//   stat-cache/.stat-cache-<pid>-<16 hex>  a cache being written,
//                                       reclaimed by the next write once its
//                                       writer is gone; kept beside the
//                                       caches, not in tmp, where what a
//                                       stopped command left stands for its
//                                       unfinished work
// A cache is written without a flush: one that a power cut left short or
// with other bytes fails its digest and is no cache.
//
// Layout, integers big-endian:
//   offset  length  field
//        0       8  magic "QZSTATCA"
//        8       4  layout version (1)
//       12       8  device of the root directory
//       20       8  inode of the root directory
//       28       1  1 when a Checkpoint follows, else 0 (and 32 zero bytes)
//       29      32  the digest of the Checkpoint the root is recorded at
//       61       1  1 when a Capture Policy follows, else 0 (and 32 zeros)
//       62      32  the digest of the Capture Policy the walk went by
//       94       8  gathered at: seconds (signed) of the real-time clock,
//      102       4  and nanoseconds, taken before the first file was
//                   inspected
//      106       8  N, the number of entries
//      114       …  N entries, strictly ascending by the raw bytes of the
//                   path:
//                     4  path length P (1 to 4,096)
//                     P  the repository path, relative to the root
//                     8  device, 8 inode, 4 mode (type and permissions),
//                     8  size, 8 + 4 mtime (seconds signed, nanoseconds),
//                     8 + 4 ctime, as the walk's lstat read them
//                    32  the digest of the Blob of the file's bytes
//                     8  the stored Blob's frame length: the size of its
//                        object file when the walk stored, proved or read
//                        it (0: not known)
//                     1  flags: 1 when the bytes are a valid symbolic link
//                        target (blob_facts_of); no other bit is set
//   end-32      32  digest: BLAKE3 over "quorl:stat-cache:v1", one zero
//                   byte, then every byte before this field
// Anything else (another magic or version, a path out of order or of
// another length, a nanosecond field past 999,999,999, a mode that is not a
// regular file's, a flag bit unknown, a digest that does not match) is no
// cache.
//
// Trust. A reader ignores the whole cache when the root directory it walks
// has another device or inode, when the Checkpoint or Capture Policy it
// expects differs from the recorded one (a root moved to another
// Checkpoint since, or walked under another policy), or when the gathering
// time lies ahead of the clock (a clock set back proves nothing). An entry
// stands for a file only when the file's lstat equals it exactly (device,
// inode, mode, size, both times to the nanosecond), the file lies on the
// root's device, and neither time is later than the gathering time minus
// the timestamp granularity of the root's file system: a file changed
// within one tick of being read may have changed again within that tick
// without moving either time. The granularity is 2 seconds, or, on a local
// file system whose timestamps carry nanoseconds from the kernel's coarse
// clock (ext2/3/4, XFS, Btrfs, F2FS, tmpfs, and the root directory's own
// times show a nanosecond part, which one keeping whole seconds never
// does), twice that clock's resolution.
//
// A cache says nothing of whether its Blobs are stored: a storing walk
// proves each one it takes by status (store.hpp), and reads the file when
// that fails. A status, and a Workspace capture, prove the Blobs of the
// recorded Checkpoint's regular files that the cache names with a frame
// length by one status of each object file (blob_frames below), and by
// their headers otherwise; the frame lengths of a cache whose digest fails
// are never taken.
//
// Damage contract: bytes of a file changed while its size, mtime and ctime
// were kept, and bytes of a stored Blob changed while the size of its
// object file was kept, may go unseen by capture, status and diff; `fsck`
// and every command that reads those bytes (of the stored object, or of the
// file once its status moves) find them.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/digest.hpp"
#include "id/id.hpp"
#include "store/store.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::checkpoint::stat_cache {

inline constexpr std::string_view kDirectoryName = "stat-cache";
inline constexpr std::uint32_t kDirectoryMode = 0700;
inline constexpr std::uint32_t kFileMode = 0600;
inline constexpr std::string_view kStagingPrefix = ".stat-cache-";
inline constexpr std::string_view kRepositoryRootName = "root";
inline constexpr std::string_view kMagic = "QZSTATCA";
inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::string_view kDigestDomain = "quorl:stat-cache:v1";
inline constexpr std::size_t kMaxPathLength = 4096;
inline constexpr std::uint8_t kValidSymlinkTarget = 1;
// Without a finer one established for the file system.
inline constexpr std::int64_t kDefaultGranularityNanoseconds = 2'000'000'000;

// What a cache describes besides its files: the Checkpoint its root is
// recorded at (a Workspace's last Checkpoint, the working copy's applied
// one) and the Capture Policy its walk went by, each absent when the root
// has none.
struct Anchor {
  std::optional<digest::Digest> checkpoint;
  std::optional<digest::Digest> policy;

  friend bool operator==(const Anchor&, const Anchor&) = default;
};

// One regular file as a walk found it.
struct Entry {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  digest::Digest blob{};
  std::uint64_t frame_length = 0;
  bool valid_symlink_target = false;

  // The entry of the file `path` whose lstat read `status`.
  static Entry of(std::string path, const struct stat& status, const digest::Digest& blob,
                  std::uint64_t frame_length, bool valid_symlink_target);
  // Whether `status` is exactly the lstat this entry records.
  bool matches(const struct stat& status) const;
  // The lstat record this entry keeps: the fields `matches` compares, the
  // others zero.
  struct stat status() const;
  id::ObjectId blob_id() const { return {id::ObjectKind::Blob, blob}; }

  friend bool operator==(const Entry& a, const Entry& b);
};

struct Cache {
  unix_fs::EntryId root;
  Anchor anchor;
  struct timespec gathered_at {};
  std::vector<Entry> entries;  // strictly ascending by path

  friend bool operator==(const Cache& a, const Cache& b);
};

std::string encode(const Cache& cache);
// The cache `bytes` hold when they are one of the layout above; none
// otherwise.
std::optional<Cache> parse(std::string_view bytes);

// For tests that compare both paths: while set, no cache is read or
// written. The program sets it when started with
// QUORL_TEST_IGNORE_STAT_CACHE=1 in its environment.
void set_ignored(bool ignored);
bool ignored();

// The real-time clock now.
struct timespec now();

// The timestamp granularity of the file system of `root`, in nanoseconds.
std::int64_t timestamp_granularity(const unix_fs::DirFd& root);

// The racy-file rule, the one home of it for every derived record that
// trusts a status it read (this cache, the Event shard record): a status
// read at or after `gathered_at` stands for its file or directory only when
// both its times are earlier than `gathered_at` minus the granularity, since
// a change within one tick of the read may have left both times as they
// were. (A gathering time that lies ahead of the clock proves nothing: each
// reader of a record refuses one, as load below does.)
class RacyBound {
 public:
  // Trusts nothing: every time is at or past the start of the clock.
  RacyBound() = default;
  RacyBound(const struct timespec& gathered_at, std::int64_t granularity_nanoseconds);

  bool racy(const struct timespec& at) const;
  // Both of a status's times kept below the bound.
  bool settled(const struct timespec& modified, const struct timespec& changed) const {
    return !racy(modified) && !racy(changed);
  }

 private:
  struct timespec trusted_before_ {};
};

// Whether `entry` stands for the file whose lstat is `status`: equal to it,
// and both its times settled under `bound`.
bool stands_for(const Entry& entry, const struct stat& status, const RacyBound& bound);

// A cache a walk may trust, with the bound its entries' times must keep
// below.
class Known {
 public:
  Known(Cache cache, std::int64_t granularity_nanoseconds);
  Known(std::shared_ptr<const Cache> cache, std::int64_t granularity_nanoseconds);

  // The entry of `path` that stands for the file whose lstat is `status`:
  // equal to it, on the root's device, and not racy; none otherwise.
  const Entry* unchanged(std::string_view path, const struct stat& status) const;
  // The entry of `path` that would stand for a file whose lstat is the
  // entry's own record (unchanged(path, entry.status()) is the entry); none
  // otherwise. For a walk that takes a file's status from the cache and
  // proves it by a later lstat of its own (capture_walk.hpp).
  const Entry* standing(std::string_view path) const;
  // The number of files the cache names.
  std::size_t size() const { return cache_->entries.size(); }
  // The entries that stand on their own in a later cache of the same root,
  // whatever its gathering time: those on the root's device whose times
  // keep below this cache's bound. For a command that rewrote part of the
  // root and keeps what this cache proves of the rest; a racy entry proves
  // nothing, and a later gathering time would hide that.
  std::vector<Entry> settled_entries() const;

 private:
  friend class Gathering;

  std::shared_ptr<const Cache> cache_;
  RacyBound bound_;
};

// What a cache keeps of the Blobs its entries name: each one's length (the
// entry's size: a regular file's Blob holds its bytes) and the size its
// object file had when the entry was made, for the entries that know it.
using BlobFrames = std::unordered_map<id::ObjectId, store::KnownBlobFrame>;

// What one walk found of its regular files, for the cache its caller
// writes once the walk has succeeded.
class Gathering {
 public:
  // Takes the gathering time now: start it before the walk inspects
  // anything.
  Gathering() : gathered_at_(now()) {}

  // Begins a new gathering in this one's room, as a fresh one would: its
  // entries dropped and the gathering time taken now. A command that walks
  // a root twice fills the room its first walk grew instead of growing as
  // much again, page by page.
  void restart() {
    entries_.clear();
    gathered_at_ = now();
  }
  // Room for `files` entries, made before the walk: a root's files are
  // gathered one by one, and a table grown step by step touches twice the
  // memory it keeps.
  void reserve(std::size_t files) { entries_.reserve(files); }

  void add(Entry entry) { entries_.push_back(std::move(entry)); }
  // For a walk that wrote the files it gathers, knowing their bytes from
  // the writing: the gathering time taken now, once the last was written
  // and its status read, and at the latest before anyone else can reach
  // them. A file written within one tick of it stays racy.
  void written_through() { gathered_at_ = now(); }
  // Gives each entry whose Blob's frame length the walk did not learn (an
  // identifying walk hashes the file and never opens the object) the one
  // `read` holds for its Blob (frames of Blobs this command read whole and
  // verified), else the one its object file proves by its header
  // (store.hpp), when either has the file's size as the canonical length;
  // the others keep 0. Reads headers only, on the pool, for a cache that a
  // later status proves its Blobs from by one status each.
  void prove_frames(const store::ObjectStore& objects, const BlobFrames& read);
  // The cache of `root` described by `anchor`, the entries sorted by path.
  Cache into_cache(unix_fs::EntryId root, Anchor anchor) &&;
  // Whether `known`, which the walk went by, already says all that a cache
  // written from this gathering would: the same files with the same
  // statuses, Blobs and frames, each of its entries standing on its own
  // (on the root's device, settled under its bound), so that every later
  // walk takes from it exactly what it would take from the new one. A
  // later gathering time spares nothing more then, since every time it
  // would admit is already admitted. Sorts the entries by path.
  bool kept_by(const Known& known);

 private:
  struct timespec gathered_at_;
  std::vector<Entry> entries_;
};

// The caches one command has read, each read and parsed once however many
// of its steps ask for it: a status takes the Blob frames of the root's
// cache as it loads history, and the entries of the same cache as it walks
// the root. Open on this thread for the life of this value; a scope opened
// inside another uses the outer one.
//
// Exact: what a later step would have read instead is the same file, or
// one another command has replaced it with since; either is a cache some
// walk wrote of the root, and a cache never decides an answer (each entry
// still stands only for a file whose lstat equals it, under the racy rule,
// and each frame only for an object file whose status shows it). The
// checks made of the root (its device and inode, the gathering time against
// the clock, the anchor) are made again at every step, against the root and
// the clock as they are then. A cache this command writes or forgets is
// read again by its next step.
class CommandCachesScope {
 public:
  CommandCachesScope();
  ~CommandCachesScope();
  CommandCachesScope(const CommandCachesScope&) = delete;
  CommandCachesScope& operator=(const CommandCachesScope&) = delete;

  // The parsed cache `name` this command has read, or none when it failed
  // to read; absent when it has not read it.
  std::optional<std::shared_ptr<const Cache>> read(std::string_view name) const;
  void keep(std::string_view name, std::shared_ptr<const Cache> cache);
  void drop(std::string_view name);

  // The scope open on this thread, or none.
  static CommandCachesScope* current();

 private:
  bool owner_ = false;
  std::map<std::string, std::shared_ptr<const Cache>, std::less<>> read_;
};

// The cache `name` of the control directory `control_dir`, when it is one
// the walk of `root` may trust for `anchor` (above); none for anything
// else, a failure to read it included, and while the cache is ignored.
std::optional<Known> load(const unix_fs::DirFd& control_dir, std::string_view name, const unix_fs::DirFd& root,
                          const Anchor& anchor);

// The Blob frames of the cache `name` of `control_dir` when it is a cache
// of `root` as load above checks it, whatever Checkpoint and Capture Policy
// it describes: they are facts of stored objects, which never change, not
// of the root's files, and each is still checked against its object file's
// status before it stands for the Blob. Empty for anything else, a failure
// to read it included, and while the cache is ignored. For a command that
// inspects the root's recorded Checkpoint before it knows which one that is
// (a status loads history first).
BlobFrames blob_frames(const unix_fs::DirFd& control_dir, std::string_view name, const unix_fs::DirFd& root);

// Writes `cache` as the cache `name` of `control_dir` (its directory made
// when missing), replacing the one there. False when any step failed (the
// staging file is then removed) and while the cache is ignored: nothing
// depends on it.
bool write(const unix_fs::DirFd& control_dir, std::string_view name, const Cache& cache);

// Removes the cache `name` of `control_dir` for good, for a root that is
// gone: unlinked, then its directory synced, so that nothing recorded
// after this call can outlive it. Nothing to do when there is no such
// cache (no directory, no entry, or a name that holds no regular file,
// which no cache ever was). Unlike reading and writing, this is done while
// the cache is ignored too.
unix_fs::IoResult<void> forget(const unix_fs::DirFd& control_dir, std::string_view name);

// The cache of the walk that `gathering` followed, on `root`, written as
// `name` for `anchor`; false when the root's status cannot be read or the
// write fails.
bool write_gathered(const unix_fs::DirFd& control_dir, std::string_view name, const unix_fs::DirFd& root,
                    Gathering gathering, const Anchor& anchor);

}  // namespace quorl::checkpoint::stat_cache
