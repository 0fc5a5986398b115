/*
 * Keeps what walks learned about files in sealed binary caches, and tells later which files may be
 * taken as unchanged without a read. Writing runs from a Gathering through into_cache, which sorts
 * by path, to encode and write; loading runs through read_parsed and parse to read_of_root, after
 * which load checks the anchor and wraps the cache in a Known. Entries must ascend strictly by
 * path, because parse refuses any other order and Known uses binary search. A damaged or
 * mismatched file counts as no cache, not as an error. A thread-local scope remembers parsed
 * caches until write or forget drops them.
 */
#include "checkpoint/stat_cache/stat_cache.hpp"

#include <linux/magic.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/canonical.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::checkpoint::stat_cache {

namespace {

// The header as encode writes it: the magic, version 4, root 8 + 8, two optional digests of 33
// each, time 12 and count 8. All but the magic take 106 bytes, which leaves 8 for the magic. The
// constant must change with the layout, since parse takes the shortest possible file from it: 114
// + 32 = 146 bytes.
constexpr std::size_t kFixedLength = 114;
// Path length 4, status 52 (device 8, inode 8, mode 4, size 8, two times of 12), Blob digest 32,
// frame length 8 and flags 1: 97 bytes beside the path itself.
constexpr std::size_t kEntryFixedLength = 4 + 52 + 32 + 8 + 1;
constexpr std::size_t kDigestLength = 32;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// The file systems whose timestamps come from the kernel's coarse clock
// with nanoseconds (F2FS by its number: older headers lack its name).
constexpr std::uint64_t kF2fsMagic = 0xF2F52010;

std::atomic<bool> cache_ignored{false};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Borrows a second when the nanoseconds fall below zero: 10 s and 1,000,000 ns minus 8,000,000 ns
// gives a total of -7,000,000, hence 9 s and 993,000,000 ns. Whole seconds of the amount are taken
// off separately, so one borrow is enough.
struct timespec minus(const struct timespec& at, std::int64_t nanoseconds) {
  const std::int64_t total = static_cast<std::int64_t>(at.tv_nsec) - nanoseconds % kNanosecondsPerSecond;
  struct timespec out {};
  out.tv_sec = at.tv_sec - nanoseconds / kNanosecondsPerSecond + (total < 0 ? -1 : 0);
  out.tv_nsec = total < 0 ? total + kNanosecondsPerSecond : total;
  return out;
}

void put_time(canonical::Writer& out, const struct timespec& at) {
  out.i64(at.tv_sec).u32(static_cast<std::uint32_t>(at.tv_nsec));
}

// An absent digest still takes 33 bytes, a 0 and 32 zeros, so the header has one length whatever
// the anchor holds.
void put_optional(canonical::Writer& out, const std::optional<digest::Digest>& value) {
  out.u8(value ? 1 : 0).raw(value ? *value : digest::Digest{});
}

// A bounded big-endian cursor: every read past the end fails.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string_view> take(std::size_t count) {
    // Compares with what is left instead of computing at_ + count, which could wrap for a huge
    // count; at_ never passes the end, so the subtraction cannot.
    if (count > bytes_.size() - at_) return std::nullopt;
    const std::string_view out = bytes_.substr(at_, count);
    at_ += count;
    return out;
  }
  std::optional<std::uint64_t> number(std::size_t width) {
    const std::optional<std::string_view> raw = take(width);
    if (!raw) return std::nullopt;
    std::uint64_t value = 0;
    // The cast to an unsigned byte keeps a char of 0x80 or above from being sign-extended over the
    // bits already gathered.
    for (const char c : *raw) value = value << 8 | static_cast<std::uint8_t>(c);
    return value;
  }
  std::optional<digest::Digest> digest() {
    const std::optional<std::string_view> raw = take(kDigestLength);
    if (!raw) return std::nullopt;
    digest::Digest out{};
    std::memcpy(out.data(), raw->data(), out.size());
    return out;
  }
  std::optional<struct timespec> time() {
    const std::optional<std::uint64_t> seconds = number(8);
    const std::optional<std::uint64_t> nanoseconds = number(4);
    if (!seconds || !nanoseconds || *nanoseconds >= static_cast<std::uint64_t>(kNanosecondsPerSecond))
      return std::nullopt;
    struct timespec out {};
    // Seconds are stored as the bits of a signed number, so a time before 1970 comes back
    // negative.
    out.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(*seconds));
    out.tv_nsec = static_cast<long>(*nanoseconds);
    return out;
  }
  // A presence byte and 32 bytes: zeros after a 0.
  std::optional<std::optional<digest::Digest>> optional_digest() {
    // The outer optional is empty for malformed bytes, the inner one for a digest that is validly
    // absent. Refusing nonzero bytes after a 0 leaves a single encoding for an absent value.
    const std::optional<std::uint64_t> present = number(1);
    const std::optional<digest::Digest> value = digest();
    if (!present || !value || *present > 1) return std::nullopt;
    if (*present == 0) {
      if (*value != digest::Digest{}) return std::nullopt;
      return std::optional<digest::Digest>();
    }
    return std::optional<digest::Digest>(*value);
  }
  std::size_t remaining() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::uint64_t big_endian(const char* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

// One entry, its fixed fields taken at their offsets once its whole length
// is known to be there: a cache holds one entry per file of the root, and
// every capture and status reads it whole.
std::optional<Entry> parse_entry(Cursor& in) {
  const std::optional<std::uint64_t> length = in.number(4);
  if (!length || *length == 0 || *length > kMaxPathLength) return std::nullopt;
  // Takes the path and the fixed fields in one bounded step, so the offsets below need no checks
  // of their own. A path of 5 bytes takes 5 + 93, and `at` points to the 93: device at 0, inode at
  // 8, mode at 16, size at 20, the two times at 28 and 40, digest at 52, frame length at 84 and
  // flags at 92.
  const std::optional<std::string_view> fields = in.take(*length + kEntryFixedLength - 4);
  if (!fields) return std::nullopt;
  const char* at = fields->data() + *length;
  const std::uint64_t mode = big_endian(at + 16, 4);
  const std::uint64_t modified_ns = big_endian(at + 36, 4);
  const std::uint64_t changed_ns = big_endian(at + 48, 4);
  const std::uint64_t flags = big_endian(at + 92, 1);
  // A file that is not regular, a nanosecond part of a full second or more, or an unknown flag bit
  // spoils the whole cache, since parse gives up at the first bad entry.
  if (!S_ISREG(mode) || modified_ns >= static_cast<std::uint64_t>(kNanosecondsPerSecond) ||
      changed_ns >= static_cast<std::uint64_t>(kNanosecondsPerSecond) ||
      (flags & ~std::uint64_t{kValidSymlinkTarget}) != 0)
    return std::nullopt;
  Entry entry;
  entry.path.assign(fields->data(), *length);
  entry.device = big_endian(at, 8);
  entry.inode = big_endian(at + 8, 8);
  entry.mode = static_cast<std::uint32_t>(mode);
  entry.size = big_endian(at + 20, 8);
  entry.modified.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(big_endian(at + 28, 8)));
  entry.modified.tv_nsec = static_cast<long>(modified_ns);
  entry.changed.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(big_endian(at + 40, 8)));
  entry.changed.tv_nsec = static_cast<long>(changed_ns);
  std::memcpy(entry.blob.data(), at + 52, entry.blob.size());
  entry.frame_length = big_endian(at + 84, 8);
  entry.valid_symlink_target = (flags & kValidSymlinkTarget) != 0;
  return entry;
}

bool path_before(const Entry& a, const Entry& b) { return a.path < b.path; }

// A walk gathers its files in walk order, which is already path order
// unless a directory's name is a prefix of a sibling's followed by a byte
// below '/': one pass finds that, and spares a whole sort of a tree's paths.
void sort_by_path(std::vector<Entry>& entries) {
  // With a directory `a` and a sibling `a-b`, a walk yields a/x before a-b, yet '-' (0x2D) sorts
  // below '/' (0x2F), so the paths are out of order and the sort runs.
  if (!std::is_sorted(entries.begin(), entries.end(), path_before))
    std::sort(entries.begin(), entries.end(), path_before);
}

}  // namespace

Entry Entry::of(std::string path, const struct stat& status, const digest::Digest& blob,
                std::uint64_t frame_length, bool valid_symlink_target) {
  Entry entry;
  entry.path = std::move(path);
  entry.device = static_cast<std::uint64_t>(status.st_dev);
  entry.inode = static_cast<std::uint64_t>(status.st_ino);
  entry.mode = static_cast<std::uint32_t>(status.st_mode);
  entry.size = static_cast<std::uint64_t>(status.st_size);
  entry.modified = status.st_mtim;
  entry.changed = status.st_ctim;
  entry.blob = blob;
  entry.frame_length = frame_length;
  entry.valid_symlink_target = valid_symlink_target;
  return entry;
}

// The whole mode word is compared, so a change of permission bits alone is a difference. Path,
// Blob and frame length play no part, as a status record cannot show them.
bool Entry::matches(const struct stat& status) const {
  return static_cast<std::uint64_t>(status.st_dev) == device && static_cast<std::uint64_t>(status.st_ino) == inode &&
         static_cast<std::uint32_t>(status.st_mode) == mode && static_cast<std::uint64_t>(status.st_size) == size &&
         same_time(status.st_mtim, modified) && same_time(status.st_ctim, changed);
}

// Rebuilds just the fields that matches compares. The others, such as the link count, stay zero,
// so the record suits a status comparison and nothing that reads further fields.
struct stat Entry::status() const {
  struct stat status {};
  status.st_dev = static_cast<dev_t>(device);
  status.st_ino = static_cast<ino_t>(inode);
  status.st_mode = static_cast<mode_t>(mode);
  status.st_size = static_cast<off_t>(size);
  status.st_mtim = modified;
  status.st_ctim = changed;
  return status;
}

// Unlike matches, this includes what was learned beyond the status: an entry that has since gained
// a frame length differs from its older copy, and kept_by then returns false.
bool operator==(const Entry& a, const Entry& b) {
  return a.path == b.path && a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed) && a.blob == b.blob &&
         a.frame_length == b.frame_length && a.valid_symlink_target == b.valid_symlink_target;
}

bool operator==(const Cache& a, const Cache& b) {
  return a.root == b.root && a.anchor == b.anchor && same_time(a.gathered_at, b.gathered_at) && a.entries == b.entries;
}

// Writes the entries in the order given. The caller must have them sorted and free of duplicate
// paths, because the result would be sealed either way but parse would refuse it.
std::string encode(const Cache& cache) {
  canonical::Writer out;
  std::size_t paths = 0;
  for (const Entry& entry : cache.entries) paths += entry.path.size();
  out.reserve(kFixedLength + cache.entries.size() * kEntryFixedLength + paths + kDigestLength);
  out.raw(kMagic).u32(kLayoutVersion).u64(cache.root.device).u64(cache.root.inode);
  put_optional(out, cache.anchor.checkpoint);
  put_optional(out, cache.anchor.policy);
  put_time(out, cache.gathered_at);
  out.u64(cache.entries.size());
  for (const Entry& entry : cache.entries) {
    out.u32(static_cast<std::uint32_t>(entry.path.size())).raw(entry.path);
    out.u64(entry.device).u64(entry.inode).u32(entry.mode).u64(entry.size);
    put_time(out, entry.modified);
    put_time(out, entry.changed);
    out.raw(entry.blob).u64(entry.frame_length).u8(entry.valid_symlink_target ? kValidSymlinkTarget : 0);
  }
  // The seal covers every byte before it, magic and version included, so it has to be computed
  // after the last entry is written.
  out.raw(digest::domain_hash(kDigestDomain, out.data()));
  return std::move(out).take();
}

std::optional<Cache> parse(std::string_view bytes) {
  if (bytes.size() < kFixedLength + kDigestLength) return std::nullopt;
  // The seal is checked before any field is interpreted, so a truncated or altered file normally
  // ends here and the cursor sees only the bytes the seal covers.
  const std::string_view sealed = bytes.substr(0, bytes.size() - kDigestLength);
  const digest::Digest seal = digest::domain_hash(kDigestDomain, sealed);
  if (std::memcmp(bytes.data() + sealed.size(), seal.data(), seal.size()) != 0) return std::nullopt;
  Cursor in(sealed);
  const std::optional<std::string_view> magic = in.take(kMagic.size());
  const std::optional<std::uint64_t> version = in.number(4);
  if (!magic || *magic != kMagic || !version || *version != kLayoutVersion) return std::nullopt;
  Cache cache;
  const std::optional<std::uint64_t> device = in.number(8);
  const std::optional<std::uint64_t> inode = in.number(8);
  auto checkpoint = in.optional_digest();
  auto policy = in.optional_digest();
  const std::optional<struct timespec> gathered_at = in.time();
  const std::optional<std::uint64_t> count = in.number(8);
  if (!device || !inode || !checkpoint || !policy || !gathered_at || !count) return std::nullopt;
  // Every entry takes at least its fixed bytes and one of path.
  if (*count > in.remaining() / (kEntryFixedLength + 1)) return std::nullopt;
  cache.root = {*device, *inode};
  cache.anchor = {*checkpoint, *policy};
  cache.gathered_at = *gathered_at;
  // The count has been held to what the remaining bytes can carry, so a wrong one cannot reserve a
  // huge block: 980 bytes left admit at most 980 / 98 = 10 entries.
  cache.entries.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::optional<Entry> entry = parse_entry(in);
    // Strict order also refuses a repeated path; the binary search in Known::standing depends on
    // it.
    if (!entry || (!cache.entries.empty() && !(cache.entries.back().path < entry->path))) return std::nullopt;
    cache.entries.push_back(std::move(*entry));
  }
  if (in.remaining() != 0) return std::nullopt;
  return cache;
}

// Relaxed order is enough because the flag publishes no other data.
void set_ignored(bool ignore) { cache_ignored.store(ignore, std::memory_order_relaxed); }
bool ignored() { return cache_ignored.load(std::memory_order_relaxed); }

struct timespec now() {
  struct timespec at {};
  ::clock_gettime(CLOCK_REALTIME, &at);
  return at;
}

// A larger result marks more files racy and costs extra reads; too small a one could accept a file
// that changed again within the same tick. Where the file system type, the root's status or the
// clock resolution gives no usable answer, the default is returned.
std::int64_t timestamp_granularity(const unix_fs::DirFd& root) {
  auto type = root.filesystem_type();
  if (!type) return kDefaultGranularityNanoseconds;
  switch (*type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case kF2fsMagic:
      break;
    default:
      return kDefaultGranularityNanoseconds;
  }
  // A file system of those types may still keep whole seconds (ext2/3
  // with small inodes): the root's own times show which it keeps.
  auto status = root.stat();
  if (!status || (status->st_mtim.tv_nsec == 0 && status->st_ctim.tv_nsec == 0)) return kDefaultGranularityNanoseconds;
  struct timespec resolution {};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0 || resolution.tv_sec != 0 || resolution.tv_nsec <= 0)
    return kDefaultGranularityNanoseconds;
  // Two ticks of the coarse clock: a resolution of 4,000,000 ns gives 8,000,000 ns.
  return 2 * static_cast<std::int64_t>(resolution.tv_nsec);
}

RacyBound::RacyBound(const struct timespec& gathered_at, std::int64_t granularity_nanoseconds)
    : trusted_before_(minus(gathered_at, granularity_nanoseconds)) {}

// A time equal to the bound is racy too. Gathered at 100 s with a granularity of 8 ms, the bound
// is 99.992 s: a file time of 99.991 s is not racy, one of 99.992 s is.
bool RacyBound::racy(const struct timespec& at) const { return !earlier(at, trusted_before_); }

Known::Known(Cache cache, std::int64_t granularity_nanoseconds)
    : Known(std::make_shared<const Cache>(std::move(cache)), granularity_nanoseconds) {}

// The bound reads the member because the parameter has been moved from by then, so cache_ must be
// declared before bound_. The pointer must not be null.
Known::Known(std::shared_ptr<const Cache> cache, std::int64_t granularity_nanoseconds)
    : cache_(std::move(cache)), bound_(cache_->gathered_at, granularity_nanoseconds) {}

bool stands_for(const Entry& entry, const struct stat& status, const RacyBound& bound) {
  return entry.matches(status) && bound.settled(entry.modified, entry.changed);
}

// Returns an entry only if its times are settled and it lies on the root's device: load measures
// the granularity on the root's file system, which says nothing of another one mounted below. The
// file's present status is not compared here. The pointer leads into the shared cache and is valid
// only while that lives.
const Entry* Known::standing(std::string_view path) const {
  const auto found = std::lower_bound(cache_->entries.begin(), cache_->entries.end(), path,
                                      [](const Entry& entry, std::string_view p) { return entry.path < p; });
  if (found == cache_->entries.end() || found->path != path) return nullptr;
  if (found->device != cache_->root.device || !bound_.settled(found->modified, found->changed)) return nullptr;
  return &*found;
}

// Adds the present status to the tests of standing. Null does not prove a change: the path may be
// unknown, racy or on another device.
const Entry* Known::unchanged(std::string_view path, const struct stat& status) const {
  const Entry* found = standing(path);
  return found != nullptr && found->matches(status) ? found : nullptr;
}

// Copies, in path order, the entries that standing would return, so the result does not depend on
// the life of the cache.
std::vector<Entry> Known::settled_entries() const {
  std::vector<Entry> settled;
  for (const Entry& entry : cache_->entries)
    if (entry.device == cache_->root.device && bound_.settled(entry.modified, entry.changed))
      settled.push_back(entry);
  return settled;
}

// Fills in missing frame lengths, where 0 means unknown. Those in `read` are tried first and the
// rest are asked of the store in one call, whose answers are matched by position: frames[k]
// belongs to entries_[unknown[k]]. A length is taken only when the canonical length recorded with
// it equals the file's size; an entry that finds none keeps 0.
void Gathering::prove_frames(const store::ObjectStore& objects, const BlobFrames& read) {
  if (ignored()) return;
  std::vector<std::size_t> unknown;
  std::vector<id::ObjectId> blobs;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.frame_length != 0) continue;
    if (auto found = read.find(entry.blob_id()); found != read.end() && found->second.canonical_length == entry.size) {
      entry.frame_length = found->second.frame_length;
      continue;
    }
    unknown.push_back(i);
    blobs.push_back(entry.blob_id());
  }
  if (blobs.empty()) return;
  const std::vector<std::optional<store::KnownBlobFrame>> frames = objects.blob_frames_by_status(blobs);
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    Entry& entry = entries_[unknown[k]];
    if (frames[k] && frames[k]->canonical_length == entry.size) entry.frame_length = frames[k]->frame_length;
  }
}

// Moves the entries out, so the Gathering is spent afterwards; the rvalue qualifier makes callers
// say so with std::move.
Cache Gathering::into_cache(unix_fs::EntryId root, Anchor anchor) && {
  sort_by_path(entries_);
  return Cache{root, std::move(anchor), gathered_at_, std::move(entries_)};
}

// The comparison goes by position, hence the sort, which reorders this Gathering even when the
// answer is false. Equal entries are not enough: one that is racy under the known cache's bound,
// or on another device, gives false because that cache cannot stand for it. The gathering times
// themselves are not compared.
bool Gathering::kept_by(const Known& known) {
  const Cache& cache = *known.cache_;
  if (entries_.size() != cache.entries.size()) return false;
  sort_by_path(entries_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& kept = cache.entries[i];
    if (!(entries_[i] == kept) || kept.device != cache.root.device ||
        !known.bound_.settled(kept.modified, kept.changed))
      return false;
  }
  return true;
}

namespace {

// Each thread has its own pointer, so a scope opened on one thread is not seen by another and its
// map needs no lock.
thread_local CommandCachesScope* command_caches = nullptr;

// The cache `name` as its file holds it, none when it cannot be read or is
// no cache; once per command inside a scope.
std::shared_ptr<const Cache> read_parsed(const unix_fs::DirFd& control_dir, std::string_view name) {
  // A failed read is kept as a null pointer too, so a missing or damaged file is tried once per
  // scope. The memo is keyed by name alone, so one scope has to serve one control directory.
  CommandCachesScope* const scope = command_caches;
  if (scope != nullptr)
    if (std::optional<std::shared_ptr<const Cache>> read = scope->read(name)) return *read;
  std::shared_ptr<const Cache> parsed;
  if (auto dir = control_dir.open_dir(kDirectoryName))
    if (const std::optional<std::string> bytes = dir->read_whole_regular(name))
      if (std::optional<Cache> cache = parse(*bytes)) parsed = std::make_shared<const Cache>(std::move(*cache));
  if (scope != nullptr) scope->keep(name, parsed);
  return parsed;
}

// The cache `name` when it is one of `root`, gathered no later than now,
// whatever it describes.
std::shared_ptr<const Cache> read_of_root(const unix_fs::DirFd& control_dir, std::string_view name,
                                          const unix_fs::DirFd& root) {
  if (ignored()) return nullptr;
  auto root_status = root.stat();
  if (!root_status) return nullptr;
  // A gathering time later than now means the clock has gone back, and the racy bound would then
  // reach past the present and accept fresh changes. The root's device and inode are compared so
  // that a cache of another directory is not used.
  std::shared_ptr<const Cache> cache = read_parsed(control_dir, name);
  if (!cache || cache->root != unix_fs::EntryId::of(*root_status) || earlier(now(), cache->gathered_at))
    return nullptr;
  return cache;
}

}  // namespace

// Only the outermost scope registers itself and becomes the owner; an inner one leaves everything
// to it. The thread holds a bare pointer to this object, so the scope must stay in place and end
// on the thread that opened it.
CommandCachesScope::CommandCachesScope() {
  if (command_caches != nullptr) return;
  command_caches = this;
  owner_ = true;
}

CommandCachesScope::~CommandCachesScope() {
  if (owner_) command_caches = nullptr;
}

// An empty optional says that the name is not remembered in this scope; a null pointer inside says
// that it was read and gave no cache.
std::optional<std::shared_ptr<const Cache>> CommandCachesScope::read(std::string_view name) const {
  const auto found = read_.find(name);
  if (found == read_.end()) return std::nullopt;
  return found->second;
}

void CommandCachesScope::keep(std::string_view name, std::shared_ptr<const Cache> cache) {
  read_.insert_or_assign(std::string(name), std::move(cache));
}

void CommandCachesScope::drop(std::string_view name) {
  if (const auto found = read_.find(name); found != read_.end()) read_.erase(found);
}

CommandCachesScope* CommandCachesScope::current() { return command_caches; }

// An anchor for another checkpoint or policy gives none, just as an unusable file does. The
// granularity is measured at each load because the file does not store it.
std::optional<Known> load(const unix_fs::DirFd& control_dir, std::string_view name, const unix_fs::DirFd& root,
                          const Anchor& anchor) {
  std::shared_ptr<const Cache> cache = read_of_root(control_dir, name, root);
  if (!cache || cache->anchor != anchor) return std::nullopt;
  return Known(std::move(cache), timestamp_granularity(root));
}

// Leaves out the anchor test of load, because a frame length belongs to a Blob and not to a
// checkpoint or policy. Where several files share a Blob, emplace keeps the first entry's frame.
BlobFrames blob_frames(const unix_fs::DirFd& control_dir, std::string_view name, const unix_fs::DirFd& root) {
  BlobFrames frames;
  const std::shared_ptr<const Cache> cache = read_of_root(control_dir, name, root);
  if (!cache) return frames;
  frames.reserve(cache->entries.size());
  for (const Entry& entry : cache->entries)
    if (entry.frame_length != 0) frames.emplace(entry.blob_id(), store::KnownBlobFrame{entry.size, entry.frame_length});
  return frames;
}

bool write(const unix_fs::DirFd& control_dir, std::string_view name, const Cache& cache) {
  // Dropped before any step that can fail, so the next read in this scope goes back to the file
  // whether or not it was replaced.
  if (command_caches != nullptr) command_caches->drop(name);
  if (ignored()) return false;
  auto dir = control_dir.open_dir(kDirectoryName);
  if (!dir && dir.error().is(ENOENT)) {
    dir = control_dir.create_dir(kDirectoryName, kDirectoryMode);
    // Another process may have created the directory since the open failed; its directory serves
    // as well.
    if (!dir && dir.error().already_exists()) dir = control_dir.open_dir(kDirectoryName);
  }
  if (!dir) return false;
  return unix_fs::replace_derived_file(*dir, kStagingPrefix, *dir, name, {encode(cache)}, kFileMode, false);
}

unix_fs::IoResult<void> forget(const unix_fs::DirFd& control_dir, std::string_view name) {
  if (command_caches != nullptr) command_caches->drop(name);
  auto dir = control_dir.open_dir(kDirectoryName);
  // A missing directory, or a file or symbolic link in its place, holds no cache to forget, so
  // this counts as success.
  if (!dir && (dir.error().is(ENOENT) || dir.error().is(ENOTDIR) || dir.error().is(ELOOP))) return {};
  if (!dir) return std::unexpected(std::move(dir).error());
  if (auto removed = dir->unlink_file(name); !removed) {
    if (removed.error().is(ENOENT) || removed.error().is(EISDIR)) return {};
    return removed;
  }
  // Syncing the directory makes the removal itself durable, so the forgotten cache does not return
  // after a crash.
  return dir->sync();
}

bool write_gathered(const unix_fs::DirFd& control_dir, std::string_view name, const unix_fs::DirFd& root,
                    Gathering gathering, const Anchor& anchor) {
  if (ignored()) return false;
  // The root's present device and inode go into the cache, and read_of_root later requires the
  // same pair.
  auto root_status = root.stat();
  if (!root_status) return false;
  return write(control_dir, name, std::move(gathering).into_cache(unix_fs::EntryId::of(*root_status), anchor));
}

}  // namespace quorl::checkpoint::stat_cache
