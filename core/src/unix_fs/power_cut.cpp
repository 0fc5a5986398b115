#include "unix_fs/power_cut.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text_format.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::unix_fs::fault {

namespace {

using error::OsError;

constexpr std::size_t kMaxRoots = 4;
constexpr std::size_t kMaxRecords = std::size_t{1} << 16;
constexpr std::size_t kArenaBytes = std::size_t{48} << 20;
constexpr std::size_t kProblemBytes = 1024;

// Bytes kept in the journal's arena.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

enum class Kind : std::uint8_t {
  Create,  // a new entry: file, directory, symbolic link
  Link,    // a new name for an existing file
  Rename,
  Unlink,
  Data,    // bytes written or a length set
  Mode,
  Sync,    // fsync, or syncfs with `filesystem`
};

enum class State : std::uint8_t { Started, Happened, Dropped };

// One effect. Plain data, zeroed by the mapping, written only by the
// recording process.
struct Record {
  Kind kind;
  State state;
  bool durable;
  // Rename: the destination and the source directory were synced since.
  bool to_synced;
  bool from_synced;
  // The graveyard holds the inode the step removes or replaces: a spare
  // link to a file or link, or the directory itself (swapped for an empty
  // stand-in that the step removes instead).
  bool spare;
  bool spare_is_dir;
  bool replaced;    // Rename: an entry was replaced
  bool filesystem;  // Sync: a syncfs
  bool trusted;     // Sync: a syncfs that makes everything durable
  unsigned flags;   // Rename: renameat2 flags
  std::uint64_t dev;
  // Entry effects: the directory holding `name` (for a rename, the
  // destination), and for a rename the source directory holding `from_name`.
  std::uint64_t dir;
  std::uint64_t from_dir;
  Span dir_path;  // where `dir` was at the step: a hint
  Span from_dir_path;
  Span name;
  Span from_name;
  // The inode the step acted on: made, linked, moved, removed, written,
  // given a mode, synced.
  std::uint64_t ino;
  std::uint32_t mode;  // Mode: the previous st_mode
  Span graveyard;  // the spare's name
  // Data: the file's position and length before the step, and the bytes it
  // overwrote.
  std::uint64_t offset;
  std::uint64_t old_size;
  Span old_bytes;
  Span path;  // Data, Mode: where the inode was at the step: a hint
  // While the step runs: the descriptor of `dir`, to read the made entry or
  // to put a spare directory back.
  int dir_fd;
};

}  // namespace

struct detail::PowerCutShared {
  std::uint32_t root_count;
  char roots[kMaxRoots][PATH_MAX];
  char graveyard[PATH_MAX];
  bool step_open;
  Op open_op;
  char problem[kProblemBytes];
  std::uint64_t record_count;
  std::uint64_t arena_used;
  std::uint64_t spare_count;
  Record records[kMaxRecords];
  char arena[kArenaBytes];
};

namespace {

using Shared = detail::PowerCutShared;

// The journal this process records into.
Shared* g_shared = nullptr;

const char* op_name(Op op) {
  switch (op) {
    case Op::Any: return "Any";
    case Op::CreateFile: return "CreateFile";
    case Op::CreateDir: return "CreateDir";
    case Op::Write: return "Write";
    case Op::Truncate: return "Truncate";
    case Op::SyncFile: return "SyncFile";
    case Op::SyncDir: return "SyncDir";
    case Op::SyncFs: return "SyncFs";
    case Op::Rename: return "Rename";
    case Op::Link: return "Link";
    case Op::Unlink: return "Unlink";
    case Op::Symlink: return "Symlink";
    case Op::SetMode: return "SetMode";
  }
  return "?";
}

std::string errno_text(int number) { return OsError::from_errno(number).to_string(); }

// ---- the recording side ----

// Keeps the first problem; a cut reports it instead of undoing anything.
void problem(const std::string& message) {
  if (g_shared->problem[0] != '\0') return;
  const std::size_t n = std::min(message.size(), kProblemBytes - 1);
  std::memcpy(g_shared->problem, message.data(), n);
  g_shared->problem[n] = '\0';
}

Span keep(std::string_view bytes) {
  if (bytes.size() > kArenaBytes - g_shared->arena_used) {
    problem("power-cut journal is out of room for bytes");
    return {};
  }
  const Span span{g_shared->arena_used, bytes.size()};
  std::memcpy(g_shared->arena + span.offset, bytes.data(), bytes.size());
  g_shared->arena_used += bytes.size();
  return span;
}

std::string view(const Shared& shared, const Span& span) {
  return std::string(shared.arena + span.offset, span.length);
}

std::string descriptor_path(int fd) {
  const std::string link = format("/proc/self/fd/{}", fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

bool under(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// The path of an open file or directory the step acts in, which must lie
// under one of the roots; a removed one has no path and is refused too.
Span place_of(int fd) {
  const std::string path = descriptor_path(fd);
  for (std::uint32_t i = 0; i < g_shared->root_count; ++i)
    if (under(path, g_shared->roots[i])) return keep(path);
  problem("power cut: an effect outside the journal's roots, in " + (path.empty() ? std::string("?") : path));
  return {};
}

std::optional<struct stat> status_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    problem("power cut: cannot inspect a descriptor: " + errno_text(errno));
    return std::nullopt;
  }
  return st;
}

// A new record for the step `hit` let proceed; -1 when the journal is full.
int start(Kind kind) {
  g_shared->step_open = false;
  if (g_shared->record_count == kMaxRecords) {
    problem("power-cut journal is out of room for records");
    return -1;
  }
  const auto slot = static_cast<int>(g_shared->record_count++);
  Record& r = g_shared->records[slot];
  r = Record{};
  r.kind = kind;
  r.state = State::Started;
  r.dir_fd = -1;
  return slot;
}

// Records the directory `dir` as the destination (or, with `from`, the
// source) of an entry effect.
void set_directory(Record& r, int dir, bool from) {
  const auto st = status_of(dir);
  if (!st) return;
  r.dev = st->st_dev;
  (from ? r.from_dir : r.dir) = st->st_ino;
  (from ? r.from_dir_path : r.dir_path) = place_of(dir);
}

bool is_empty_directory(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") empty = false;
  }
  ::closedir(listing);
  return empty;
}

// Keeps the inode at `name` in `dir` (status `st`) alive in the graveyard
// through the step that removes or replaces it, so that an undo puts back
// the same inode: a file or link through a spare hard link; an empty
// directory by exchanging it with an empty stand-in of the same mode, which
// the step then removes in its place. A directory that is not empty is kept
// nowhere: the step fails.
void keep_spare(Record& r, int dir, const std::string& name, const struct stat& st) {
  const std::string spare = format("{}/{}", g_shared->graveyard, g_shared->spare_count++);
  r.dir_fd = dir;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(dir, name.c_str(), AT_FDCWD, spare.c_str(), 0) != 0) {
      problem("power cut: cannot keep a spare link to " + name + ": " + errno_text(errno));
      return;
    }
  } else {
    if (!is_empty_directory(dir, name)) return;
    if (::mkdir(spare.c_str(), st.st_mode & 07777) != 0 ||
        ::renameat2(AT_FDCWD, spare.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
      problem("power cut: cannot keep the directory " + name + ": " + errno_text(errno));
      return;
    }
    r.spare_is_dir = true;
  }
  r.spare = true;
  r.graveyard = keep(spare);
}

// The step failed: the graveyard gives back what it kept.
void drop_spare(Record& r) {
  if (!r.spare) return;
  const std::string spare = view(*g_shared, r.graveyard);
  if (r.spare_is_dir) {
    const std::string name = view(*g_shared, r.name);
    if (::renameat2(AT_FDCWD, spare.c_str(), r.dir_fd, name.c_str(), RENAME_EXCHANGE) != 0 ||
        ::rmdir(spare.c_str()) != 0)
      problem("power cut: cannot put back the directory " + name + ": " + errno_text(errno));
  } else {
    (void)::unlink(spare.c_str());
  }
  r.spare = false;
}

Record* recorded(int slot) { return slot < 0 ? nullptr : &g_shared->records[slot]; }

// A new record of `kind` for a step on the open file or directory `fd`,
// with its identity, and fd's status; no status when the journal is full or
// `fd` cannot be inspected.
std::pair<int, std::optional<struct stat>> start_on(Kind kind, int fd) {
  const int slot = start(kind);
  Record* r = recorded(slot);
  if (r == nullptr) return {slot, std::nullopt};
  auto st = status_of(fd);
  if (st) {
    r->dev = st->st_dev;
    r->ino = st->st_ino;
  }
  return {slot, st};
}

// What a sync that succeeded makes durable.
void cover(const Record& sync, std::uint64_t last) {
  for (std::uint64_t i = 0; i < last; ++i) {
    Record& r = g_shared->records[i];
    if (r.state != State::Happened || r.durable || r.kind == Kind::Sync || r.dev != sync.dev) continue;
    if (sync.filesystem) {
      if (!sync.trusted) continue;
      r.durable = r.to_synced = r.from_synced = true;
      continue;
    }
    switch (r.kind) {
      case Kind::Data:
      case Kind::Mode: r.durable = r.ino == sync.ino; break;
      case Kind::Create:
      case Kind::Link:
      case Kind::Unlink: r.durable = r.dir == sync.ino; break;
      case Kind::Rename:
        if (r.dir == sync.ino) r.to_synced = true;
        if (r.from_dir == sync.ino) r.from_synced = true;
        r.durable = r.to_synced && (r.flags != RENAME_EXCHANGE || r.from_synced);
        break;
      case Kind::Sync: break;
    }
  }
}

}  // namespace

void detail::journal_step(Op op) {
  if (g_shared->step_open)
    problem(format("power cut: a {} step of the file layer proceeded without recording its effect",
                   op_name(g_shared->open_op)));
  g_shared->step_open = true;
  g_shared->open_op = op;
}

void detail::journal_step_refused() { g_shared->step_open = false; }

int detail::begin_create(int dir, std::string_view name) {
  const int slot = start(Kind::Create);
  if (Record* r = recorded(slot)) {
    set_directory(*r, dir, false);
    r->name = keep(name);
    r->dir_fd = dir;
  }
  return slot;
}

int detail::begin_link(int file, int dir, std::string_view name) {
  const auto [slot, st] = start_on(Kind::Link, file);
  if (Record* r = recorded(slot)) {
    set_directory(*r, dir, false);
    r->name = keep(name);
  }
  return slot;
}

namespace {

// A Data record for a change of `file` from `offset` on that keeps what the
// file held in [offset, offset + length) and its length.
int begin_data(int file, std::uint64_t offset, std::uint64_t length) {
  const auto [slot, st] = start_on(Kind::Data, file);
  if (!st) return slot;
  Record* r = recorded(slot);
  r->path = place_of(file);
  r->offset = offset;
  r->old_size = static_cast<std::uint64_t>(st->st_size);
  if (offset < r->old_size) {
    std::string old(static_cast<std::size_t>(std::min(length, r->old_size - offset)), '\0');
    const ssize_t n = ::pread(file, old.data(), old.size(), static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(old.size())) problem("power cut: cannot keep the bytes a write replaces");
    r->old_bytes = keep(old);
  }
  return slot;
}

}  // namespace

int detail::begin_write(int file, std::size_t length) {
  const off_t position = ::lseek(file, 0, SEEK_CUR);
  if (position < 0) {
    const int slot = start(Kind::Data);
    problem("power cut: cannot find a write's position: " + errno_text(errno));
    return slot;
  }
  return begin_data(file, static_cast<std::uint64_t>(position), length);
}

int detail::begin_truncate(int file, std::uint64_t length) {
  // Everything from the new length on may go; what lies beyond the old
  // length was never there.
  return begin_data(file, length, UINT64_MAX - length);
}

int detail::begin_rename(int from_dir, std::string_view from, int to_dir, std::string_view to, unsigned flags) {
  const int slot = start(Kind::Rename);
  Record* r = recorded(slot);
  if (r == nullptr) return slot;
  r->flags = flags;
  set_directory(*r, to_dir, false);
  set_directory(*r, from_dir, true);
  r->name = keep(to);
  r->from_name = keep(from);
  const std::string source(from);
  const std::string target(to);
  struct stat st;
  if (::fstatat(from_dir, source.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) r->ino = st.st_ino;
  if (flags == 0 && ::fstatat(to_dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    r->replaced = true;
    keep_spare(*r, to_dir, target, st);
  }
  return slot;
}

int detail::begin_unlink(int dir, std::string_view name) {
  const int slot = start(Kind::Unlink);
  Record* r = recorded(slot);
  if (r == nullptr) return slot;
  set_directory(*r, dir, false);
  r->name = keep(name);
  const std::string entry(name);
  struct stat st;
  if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return slot;  // the unlink fails too
  r->ino = st.st_ino;
  keep_spare(*r, dir, entry, st);
  return slot;
}

int detail::begin_set_mode(int fd) {
  const auto [slot, st] = start_on(Kind::Mode, fd);
  if (st) {
    recorded(slot)->mode = st->st_mode;
    recorded(slot)->path = place_of(fd);
  }
  return slot;
}

int detail::begin_sync(int fd) { return start_on(Kind::Sync, fd).first; }

int detail::begin_sync_filesystem(int fd, bool trusted) {
  const int slot = begin_sync(fd);
  if (Record* r = recorded(slot)) {
    r->filesystem = true;
    r->trusted = trusted;
  }
  return slot;
}

void detail::effect_happened(int slot) {
  Record& r = g_shared->records[slot];
  r.state = State::Happened;
  if (r.kind == Kind::Create) {
    struct stat st;
    const std::string name = view(*g_shared, r.name);
    if (::fstatat(r.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) r.ino = st.st_ino;
    else problem("power cut: cannot inspect the new entry " + name + ": " + errno_text(errno));
  }
  r.dir_fd = -1;
  if (r.kind == Kind::Sync) cover(r, static_cast<std::uint64_t>(slot));
}

void detail::effect_dropped(int slot) {
  Record& r = g_shared->records[slot];
  r.state = State::Dropped;
  drop_spare(r);
  r.dir_fd = -1;
}

// ---- the undoing side ----

namespace {

std::unexpected<OsError> cut_failure(const std::string& message) {
  return std::unexpected(OsError::other("power cut: " + message));
}

std::unexpected<OsError> cut_failure(std::string_view action, const std::string& path) {
  return cut_failure(format("cannot {} {}: {}", action, path, errno_text(errno)));
}

std::optional<struct stat> lstat_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Removes `path` and, for a directory, everything below it.
IoResult<void> remove_tree(const std::string& path) {
  const auto st = lstat_path(path);
  if (!st) return cut_failure("inspect", path);
  if (S_ISDIR(st->st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return cut_failure("list", path);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
      if (auto removed = remove_tree(path + "/" + name); !removed) return removed;
    if (::rmdir(path.c_str()) != 0) return cut_failure("remove", path);
    return {};
  }
  if (::unlink(path.c_str()) != 0) return cut_failure("remove", path);
  return {};
}

// Finds files and directories by identity among the roots and the
// graveyard, however they have moved since the step that named them.
class Locator {
 public:
  Locator(const std::vector<std::string>& roots, const std::string& graveyard) : places_(roots) {
    places_.push_back(graveyard);
  }

  // The path of (dev, ino) now, trying `hint` first; none when unreachable.
  std::optional<std::string> find(std::uint64_t dev, std::uint64_t ino, const std::string& hint) {
    if (const auto st = lstat_path(hint); st && st->st_dev == dev && st->st_ino == ino) return hint;
    if (!fresh_) {
      index_.clear();
      for (const std::string& place : places_) index(place);
      fresh_ = true;
    }
    const auto found = index_.find({dev, ino});
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  // The tree changed: the next search reads it again.
  void changed() { fresh_ = false; }

 private:
  void index(const std::string& path) {
    const auto st = lstat_path(path);
    if (!st) return;
    index_.try_emplace({st->st_dev, st->st_ino}, path);
    if (!S_ISDIR(st->st_mode)) return;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) index(path + "/" + name);
  }

  std::vector<std::string> places_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> index_;
  bool fresh_ = false;
};

class Undo {
 public:
  Undo(const Shared& shared, const std::vector<std::string>& roots, const std::string& graveyard)
      : shared_(shared), locator_(roots, graveyard) {}

  // The entry effects: names made, removed and moved.
  IoResult<void> entry(const Record& r) {
    switch (r.kind) {
      case Kind::Create:
      case Kind::Link: return unmake(r);
      case Kind::Unlink: return unremove(r);
      case Kind::Rename: return unrename(r);
      default: return {};
    }
  }

  // The inode effects: data and modes.
  IoResult<void> inode(const Record& r) {
    if (r.kind != Kind::Data && r.kind != Kind::Mode) return {};
    const auto path = locator_.find(r.dev, r.ino, text(r.path));
    if (!path) return {};  // no name left: nothing to see
    if (r.kind == Kind::Mode) {
      if (::chmod(path->c_str(), r.mode & 07777) != 0) return cut_failure("restore the mode of", *path);
      return {};
    }
    const int fd = ::open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return cut_failure("open", *path);
    const std::string old = text(r.old_bytes);
    const bool restored = ::pwrite(fd, old.data(), old.size(), static_cast<off_t>(r.offset)) ==
                              static_cast<ssize_t>(old.size()) &&
                          ::ftruncate(fd, static_cast<off_t>(r.old_size)) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!restored) return cut_failure("restore the data of", *path);
    return {};
  }

 private:
  std::string text(const Span& span) const { return view(shared_, span); }

  // The path of `name` in the entry's directory, or none when the directory
  // is gone for good.
  std::optional<std::string> entry_path(const Record& r, bool from) {
    const auto dir = locator_.find(r.dev, from ? r.from_dir : r.dir, text(from ? r.from_dir_path : r.dir_path));
    if (!dir) return std::nullopt;
    return *dir + "/" + text(from ? r.from_name : r.name);
  }

  // The entry at `path` must be the inode the journal saw there; false when
  // it has gone (moved on or removed for good, durably).
  IoResult<bool> still_there(const std::string& path, std::uint64_t ino) {
    const auto st = lstat_path(path);
    if (!st) return false;
    if (st->st_ino != ino) return cut_failure(path + " is not the entry the journal recorded there");
    return true;
  }

  IoResult<void> remove(const std::string& path) {
    locator_.changed();
    return remove_tree(path);
  }

  // Moves the spare the graveyard kept back to `path`.
  IoResult<void> bring_back(const Record& r, const std::string& path) {
    locator_.changed();
    if (lstat_path(path)) return cut_failure(path + " is taken where a lost removal must put its entry back");
    if (!r.spare) return cut_failure("no spare kept for " + path);
    if (::renameat2(AT_FDCWD, text(r.graveyard).c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
      return cut_failure("put back", path);
    return {};
  }

  IoResult<void> unmake(const Record& r) {
    const auto path = entry_path(r, false);
    if (!path) return {};
    auto there = still_there(*path, r.ino);
    if (!there) return std::unexpected(there.error());
    if (!*there) return {};
    return remove(*path);
  }

  IoResult<void> unremove(const Record& r) {
    const auto path = entry_path(r, false);
    if (!path) return {};
    return bring_back(r, *path);
  }

  IoResult<void> unrename(const Record& r) {
    const auto to = entry_path(r, false);
    if (!to) return {};
    if (r.flags == RENAME_EXCHANGE) {
      const auto from = entry_path(r, true);
      if (!from) return cut_failure("the source of a lost exchange is gone: " + *to);
      locator_.changed();
      if (::renameat2(AT_FDCWD, to->c_str(), AT_FDCWD, from->c_str(), RENAME_EXCHANGE) != 0)
        return cut_failure("exchange back", *to);
      return {};
    }
    auto there = still_there(*to, r.ino);
    if (!there) return std::unexpected(there.error());
    if (*there) {
      // Its old name is gone for good once the source directory was synced.
      const auto from = r.from_synced ? std::nullopt : entry_path(r, true);
      if (from) {
        locator_.changed();
        if (::renameat2(AT_FDCWD, to->c_str(), AT_FDCWD, from->c_str(), RENAME_NOREPLACE) != 0)
          return cut_failure("move back", *to);
      } else if (auto removed = remove(*to); !removed) {
        return removed;
      }
    }
    if (r.replaced) return bring_back(r, *to);
    return {};
  }

  const Shared& shared_;
  Locator locator_;
};

bool is_entry(Kind kind) {
  return kind == Kind::Create || kind == Kind::Link || kind == Kind::Unlink || kind == Kind::Rename;
}

}  // namespace

// ---- the journal ----

IoResult<PowerCutJournal> PowerCutJournal::create(const std::vector<std::string>& roots) {
  if (roots.empty() || roots.size() > kMaxRoots) return cut_failure("a journal takes one to four roots");
  std::vector<std::string> canonical;
  for (const std::string& root : roots) {
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) return cut_failure("resolve the root", root);
    canonical.emplace_back(resolved);
  }
  const auto first = lstat_path(canonical.front());
  if (!first) return cut_failure("inspect", canonical.front());
  const std::size_t slash = canonical.front().rfind('/');
  std::string graveyard = (slash == 0 ? std::string() : canonical.front().substr(0, slash)) + "/.power-cut-XXXXXX";
  if (::mkdtemp(graveyard.data()) == nullptr) return cut_failure("make a graveyard beside", canonical.front());
  const auto grave = lstat_path(graveyard);
  if (!grave || grave->st_dev != first->st_dev) {
    (void)::rmdir(graveyard.c_str());
    return cut_failure("the graveyard is not on the file system of " + canonical.front());
  }
  void* mapped = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
  if (mapped == MAP_FAILED) {
    (void)::rmdir(graveyard.c_str());
    return cut_failure("map", std::string("a power-cut journal"));
  }
  // The mapping starts zeroed: every field of Shared is plain data.
  auto* shared = static_cast<Shared*>(mapped);
  shared->root_count = static_cast<std::uint32_t>(canonical.size());
  for (std::size_t i = 0; i < canonical.size(); ++i)
    std::snprintf(shared->roots[i], PATH_MAX, "%s", canonical[i].c_str());
  std::snprintf(shared->graveyard, PATH_MAX, "%s", graveyard.c_str());
  return PowerCutJournal(shared, std::move(canonical), std::move(graveyard));
}

PowerCutJournal::PowerCutJournal(PowerCutJournal&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)),
      roots_(std::move(other.roots_)),
      graveyard_(std::move(other.graveyard_)) {}

PowerCutJournal::~PowerCutJournal() {
  if (shared_ == nullptr) return;
  if (g_shared == shared_) stop_recording();
  ::munmap(shared_, sizeof(Shared));
  if (lstat_path(graveyard_)) (void)remove_tree(graveyard_);
}

void PowerCutJournal::record() {
  g_shared = shared_;
  detail::set_recording(true);
}

void PowerCutJournal::stop_recording() { detail::set_recording(false); }

IoResult<PowerCutReport> PowerCutJournal::cut_power() {
  if (shared_->problem[0] != '\0') return std::unexpected(OsError::other(shared_->problem));
  if (shared_->step_open)
    return cut_failure(format("the last {} step of the file layer recorded nothing", op_name(shared_->open_op)));
  PowerCutReport report;
  Undo undo(*shared_, roots_, graveyard_);
  const auto lost = [](const Record& r) { return r.state == State::Happened && !r.durable && r.kind != Kind::Sync; };
  // Names first, newest first, so that each is undone in the tree it was
  // made in; then the contents and modes of whatever is reachable.
  for (std::uint64_t i = shared_->record_count; i-- > 0;) {
    const Record& r = shared_->records[i];
    if (r.state == State::Happened && r.kind != Kind::Sync) ++report.effects;
    if (!lost(r) || !is_entry(r.kind)) continue;
    ++report.lost;
    if (auto undone = undo.entry(r); !undone) return std::unexpected(undone.error());
  }
  for (std::uint64_t i = shared_->record_count; i-- > 0;) {
    const Record& r = shared_->records[i];
    if (!lost(r) || is_entry(r.kind)) continue;
    ++report.lost;
    if (auto undone = undo.inode(r); !undone) return std::unexpected(undone.error());
  }
  return report;
}

}  // namespace quorl::unix_fs::fault
