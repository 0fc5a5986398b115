#include "unix_fs/power_cut.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text_format.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/power_cut_journal.hpp"
#include "unix_fs/system_calls.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs::fault {

namespace detail {

namespace {

// The journal this process records into.
PowerCutShared* g_shared = nullptr;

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
    case Op::SetXattr: return "SetXattr";
  }
  return "?";
}

// ---- the recording side ----
//
// The journal runs inside the step it records, while that step holds the
// seam's lock, and makes its own calls through the file layer under a
// JournalCalls scope (fault.hpp): they take the layer's guards (one
// component per name, relative to a descriptor the step holds or to the
// graveyard's open descriptor, no symbolic link followed), and the seam
// leaves them out of what it counts, plans, observes and records, so that
// none of them is a step of the process under test (a sweep's Nth step
// landing inside the journal would stop it with a record half made). The
// descriptors a step hands over are borrowed, never closed here.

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

std::string descriptor_path(int fd) {
  const std::string link = format("/proc/self/fd/{}", fd);
  char buf[PATH_MAX];
  const JournalCalls own;
  const ssize_t n = sys::readlink(own, link.c_str(), buf, sizeof buf);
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
  const JournalCalls own;
  auto st = descriptor_status(fd);
  if (!st) {
    problem("power cut: cannot inspect a descriptor: " + st.error().to_string());
    return std::nullopt;
  }
  return *st;
}

// The status of the entry `name` in `dir`, a symbolic link described, not
// followed; none when there is none.
std::optional<struct stat> entry_status(int dir, std::string_view name) {
  const JournalCalls own;
  auto st = DirFd::borrowed(dir).lstat(name);
  if (!st) return std::nullopt;
  return *st;
}

// A new record for the step its Step let proceed; -1 when the journal is full.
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
// source) of an entry effect. The status lives only in the branch that
// reads it: after an early return on its absence, g++ 12 at -O3 takes the
// reads for uses past the status's end (-Wdangling-pointer).
void set_directory(Record& r, int dir, bool from) {
  if (const auto st = status_of(dir)) {
    r.dev = st->st_dev;
    (from ? r.from_dir : r.dir) = st->st_ino;
    (from ? r.from_dir_path : r.dir_path) = place_of(dir);
  }
}

bool is_empty_directory(int dir, const std::string& name) {
  const JournalCalls own;
  auto opened = DirFd::borrowed(dir).open_dir(name);
  if (!opened) return false;
  auto names = opened->list_names_bounded(0);
  return names && names->empty();
}

// Keeps the inode at `name` in `dir` (status `st`) alive in the graveyard
// through the step that removes or replaces it, so that an undo puts back
// the same inode: a file or link through a spare hard link; an empty
// directory by exchanging it with an empty stand-in of the same mode, which
// the step then removes in its place. A directory that is not empty is kept
// nowhere: the step fails.
void keep_spare(Record& r, int dir, const std::string& name, const struct stat& st) {
  const JournalCalls own;
  const std::string spare = std::to_string(g_shared->spare_count++);
  const DirFd graveyard = DirFd::borrowed(g_shared->graveyard_fd);
  const DirFd in = DirFd::borrowed(dir);
  r.dir_fd = dir;
  if (!S_ISDIR(st.st_mode)) {
    if (auto linked = in.link_noreplace(name, graveyard, spare); !linked) {
      problem("power cut: cannot keep a spare link to " + name + ": " + linked.error().to_string());
      return;
    }
  } else {
    if (!is_empty_directory(dir, name)) return;
    auto kept = graveyard.make_dir(spare, st.st_mode & 07777);
    if (kept) kept = graveyard.rename_exchange(spare, in, name);
    if (!kept) {
      problem("power cut: cannot keep the directory " + name + ": " + kept.error().to_string());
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
  const JournalCalls own;
  const std::string spare = view(*g_shared, r.graveyard);
  const DirFd graveyard = DirFd::borrowed(g_shared->graveyard_fd);
  if (r.spare_is_dir) {
    const std::string name = view(*g_shared, r.name);
    auto back = graveyard.rename_exchange(spare, DirFd::borrowed(r.dir_fd), name);
    if (back) back = graveyard.unlink_dir(spare);
    if (!back) problem("power cut: cannot put back the directory " + name + ": " + back.error().to_string());
  } else {
    (void)graveyard.unlink_file(spare);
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
      case Kind::Mode:
      case Kind::Xattr: r.durable = r.ino == sync.ino; break;
      case Kind::Create:
      case Kind::Link:
      case Kind::Unlink: r.durable = r.dir == sync.ino; break;
      case Kind::Rename:
        // An exchange moves an entry into each directory: it is whole once
        // both are synced.
        if (r.dir == sync.ino) r.to_synced = true;
        if (r.from_dir == sync.ino) r.from_synced = true;
        r.durable = r.to_synced && (r.flags != RENAME_EXCHANGE || r.from_synced);
        break;
      case Kind::Sync: break;
    }
  }
}

}  // namespace

void journal_step(Op op) {
  if (g_shared->step_open)
    problem(format("power cut: a {} step of the file layer proceeded without recording its effect",
                   op_name(g_shared->open_op)));
  g_shared->step_open = true;
  g_shared->open_op = op;
}

void journal_step_refused() { g_shared->step_open = false; }

int begin_create(int dir, std::string_view name) {
  const int slot = start(Kind::Create);
  if (Record* r = recorded(slot)) {
    set_directory(*r, dir, false);
    r->name = keep(name);
    r->dir_fd = dir;
  }
  return slot;
}

int begin_link(int file, int dir, std::string_view name) {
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
    const JournalCalls own;
    const ssize_t n = sys::pread(own, file, old.data(), old.size(), static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(old.size())) problem("power cut: cannot keep the bytes a write replaces");
    r->old_bytes = keep(old);
  }
  return slot;
}

}  // namespace

int begin_write(int file, std::size_t length) {
  IoResult<std::uint64_t> position = [&] {
    const JournalCalls own;
    return descriptor_position(file);
  }();
  if (!position) {
    const int slot = start(Kind::Data);
    problem("power cut: cannot find a write's position: " + position.error().to_string());
    return slot;
  }
  return begin_data(file, *position, length);
}

int begin_truncate(int file, std::uint64_t length) {
  // Everything from the new length on may go; what lies beyond the old
  // length was never there.
  return begin_data(file, length, UINT64_MAX - length);
}

int begin_rename(int from_dir, std::string_view from, int to_dir, std::string_view to, unsigned flags) {
  const int slot = start(Kind::Rename);
  Record* r = recorded(slot);
  if (r == nullptr) return slot;
  r->flags = flags;
  set_directory(*r, to_dir, false);
  set_directory(*r, from_dir, true);
  r->name = keep(to);
  r->from_name = keep(from);
  const std::string target(to);
  if (const auto moved = entry_status(from_dir, from)) r->ino = moved->st_ino;
  if (flags == RENAME_EXCHANGE)
    if (const auto other = entry_status(to_dir, target)) r->exchanged_ino = other->st_ino;
  if (flags == 0)
    if (const auto replaced = entry_status(to_dir, target)) {
      r->replaced = true;
      keep_spare(*r, to_dir, target, *replaced);
    }
  return slot;
}

int begin_unlink(int dir, std::string_view name) {
  const int slot = start(Kind::Unlink);
  Record* r = recorded(slot);
  if (r == nullptr) return slot;
  set_directory(*r, dir, false);
  r->name = keep(name);
  const std::optional<struct stat> st = entry_status(dir, name);
  if (!st) return slot;  // the unlink fails too
  r->ino = st->st_ino;
  keep_spare(*r, dir, std::string(name), *st);
  return slot;
}

int begin_set_mode(int fd) {
  const auto [slot, st] = start_on(Kind::Mode, fd);
  if (st) {
    recorded(slot)->mode = st->st_mode;
    recorded(slot)->path = place_of(fd);
  }
  return slot;
}

int begin_set_xattr(int fd, std::string_view name) {
  const auto [slot, st] = start_on(Kind::Xattr, fd);
  Record* r = recorded(slot);
  if (!st || r == nullptr) return slot;
  r->path = place_of(fd);
  r->name = keep(name);
  const std::string key(name);
  const JournalCalls own;
  const ssize_t length = sys::fgetxattr(own, fd, key.c_str(), nullptr, 0);
  if (length < 0) return slot;  // no value to put back
  std::string old(static_cast<std::size_t>(length), '\0');
  const ssize_t n = sys::fgetxattr(own, fd, key.c_str(), old.data(), old.size());
  if (n < 0 || n != length) {
    problem("power cut: could not read the extended attribute a step replaces");
    return slot;
  }
  r->replaced = true;
  r->old_bytes = keep(old);
  return slot;
}

int begin_sync(int fd) { return start_on(Kind::Sync, fd).first; }

int begin_sync_filesystem(int fd, bool trusted) {
  const int slot = begin_sync(fd);
  if (Record* r = recorded(slot)) {
    r->filesystem = true;
    r->trusted = trusted;
  }
  return slot;
}

void effect_happened(int slot) {
  Record& r = g_shared->records[slot];
  r.state = State::Happened;
  if (r.kind == Kind::Create) {
    const std::string name = view(*g_shared, r.name);
    const JournalCalls own;
    auto st = DirFd::borrowed(r.dir_fd).lstat(name);
    if (st) r.ino = st->st_ino;
    else problem("power cut: cannot inspect the new entry " + name + ": " + st.error().to_string());
  }
  r.dir_fd = -1;
  if (r.kind == Kind::Sync) cover(r, static_cast<std::uint64_t>(slot));
}

void effect_dropped(int slot) {
  Record& r = g_shared->records[slot];
  r.state = State::Dropped;
  drop_spare(r);
  r.dir_fd = -1;
}

}  // namespace detail

// ---- the journal ----

using detail::cut_failure;
using detail::lstat_path;

IoResult<PowerCutJournal> PowerCutJournal::create(const std::vector<std::string>& roots) {
  if (roots.empty() || roots.size() > detail::kMaxRoots) return cut_failure("a journal takes one to four roots");
  // Its set-up is the journal's own, never a step of a process under test.
  const JournalCalls own;
  std::vector<std::string> canonical;
  for (const std::string& root : roots) {
    char resolved[PATH_MAX];
    if (sys::realpath(own, root.c_str(), resolved) == nullptr) return cut_failure("resolve the root", root);
    canonical.emplace_back(resolved);
  }
  const auto first = lstat_path(canonical.front());
  if (!first) return cut_failure("inspect", canonical.front());
  const std::size_t slash = canonical.front().rfind('/');
  std::string graveyard = (slash == 0 ? std::string() : canonical.front().substr(0, slash)) + "/.power-cut-XXXXXX";
  if (sys::mkdtemp(own, graveyard.data()) == nullptr) return cut_failure("make a graveyard beside", canonical.front());
  const auto grave = lstat_path(graveyard);
  if (!grave || grave->st_dev != first->st_dev) {
    (void)sys::rmdir(own, graveyard.c_str());
    return cut_failure("the graveyard is not on the file system of " + canonical.front());
  }
  // Held open from here on, and proved the directory just made: a path
  // replaced meanwhile (by a link, say) is never where a spare goes. Opened
  // one component at a time, none followed, outside any step of the seam.
  IoResult<DirFd> graveyard_dir = DirFd::open_absolute(graveyard);
  const auto held = graveyard_dir ? graveyard_dir->stat() : std::unexpected(graveyard_dir.error());
  if (!held || held->st_dev != grave->st_dev || held->st_ino != grave->st_ino) {
    (void)sys::rmdir(own, graveyard.c_str());
    return cut_failure("open the graveyard", graveyard);
  }
  void* mapped = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
  if (mapped == MAP_FAILED) {
    (void)sys::rmdir(own, graveyard.c_str());
    return cut_failure("map", std::string("a power-cut journal"));
  }
  // The mapping starts zeroed: every field of Shared is plain data.
  auto* shared = static_cast<Shared*>(mapped);
  shared->root_count = static_cast<std::uint32_t>(canonical.size());
  for (std::size_t i = 0; i < canonical.size(); ++i)
    std::snprintf(shared->roots[i], PATH_MAX, "%s", canonical[i].c_str());
  std::snprintf(shared->graveyard, PATH_MAX, "%s", graveyard.c_str());
  shared->graveyard_fd = graveyard_dir->fd();
  return PowerCutJournal(shared, std::move(canonical), std::move(graveyard), std::move(*graveyard_dir));
}

PowerCutJournal::PowerCutJournal(PowerCutJournal&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)),
      roots_(std::move(other.roots_)),
      graveyard_(std::move(other.graveyard_)),
      graveyard_dir_(std::move(other.graveyard_dir_)) {}

PowerCutJournal::~PowerCutJournal() {
  if (shared_ == nullptr) return;
  if (detail::g_shared == shared_) stop_recording();
  graveyard_dir_.reset();
  ::munmap(shared_, sizeof(Shared));
  if (lstat_path(graveyard_)) (void)detail::remove_tree(graveyard_);
}

void PowerCutJournal::record() {
  detail::g_shared = shared_;
  detail::set_recording(true);
}

void PowerCutJournal::stop_recording() { detail::set_recording(false); }

IoResult<PowerCutReport> PowerCutJournal::cut_power() {
  if (shared_->problem[0] != '\0') return std::unexpected(error::OsError::other(shared_->problem));
  if (shared_->step_open)
    return cut_failure(format("the last {} step of the file layer recorded nothing", detail::op_name(shared_->open_op)));
  return detail::undo_lost_effects(*shared_, roots_, graveyard_);
}

}  // namespace quorl::unix_fs::fault
