#include "unix_fs/publish.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "unix_fs/whole_path.hpp"

namespace quorl::unix_fs {

namespace {

std::unexpected<StepError> step_failed(Step step, error::OsError error) {
  return std::unexpected(StepError{step, std::move(error)});
}

bool all_of(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Whether a process of this ID may exist: only "no such process" says it
// does not. One the caller may not signal exists all the same.
bool process_may_exist(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// The coarsest timestamp a file system in use keeps (FAT keeps even
// seconds): a modification time may lie this far before the write.
constexpr std::int64_t kTimestampGranularity = 2 * kNanosecondsPerSecond;

std::int64_t nanoseconds_of(const struct timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * kNanosecondsPerSecond + at.tv_nsec;
}

// What /proc/<pid>/stat says of a process: whether it has ended (a zombie
// its parent has not reaped, or one being torn down) and when it started, in
// clock ticks since boot. The command name, field 2, is in parentheses and
// may hold anything, so the fields are counted from its last ")".
struct ProcessStat {
  bool ended = false;
  std::uint64_t start_ticks = 0;
};

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields 3 (the state) to 22 (the start time), each after one space.
  std::vector<std::string_view> fields;
  while (fields.size() < 20 && rest.starts_with(' ')) {
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (fields.size() < 20 || fields[0].size() != 1 || !all_of(fields[19], "0123456789") || fields[19].size() > 19)
    return std::nullopt;
  ProcessStat stat;
  stat.ended = fields[0] == "Z" || fields[0] == "X";
  for (char digit : fields[19]) stat.start_ticks = stat.start_ticks * 10 + static_cast<std::uint64_t>(digit - '0');
  return stat;
}

std::optional<ProcessStat> read_process_stat(std::uint64_t pid) {
  auto file = open_file_for_reading("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  constexpr std::size_t kStatBytes = 4096;  // 52 numbers and a command name of at most 16 bytes
  auto text = file->read_up_to(kStatBytes);
  if (!text) return std::nullopt;
  return parse_process_stat(*text);
}

// When a process that started `ticks` after boot started, on the wall
// clock as it reads now.
std::optional<std::int64_t> wall_clock_start(std::uint64_t ticks) {
  const long per_second = ::sysconf(_SC_CLK_TCK);
  struct timespec boot {}, wall {};
  if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0)
    return std::nullopt;
  const auto hz = static_cast<std::uint64_t>(per_second);
  if (ticks / hz >= static_cast<std::uint64_t>(INT64_MAX / kNanosecondsPerSecond)) return std::nullopt;
  const auto since_boot = static_cast<std::int64_t>((ticks / hz) * kNanosecondsPerSecond +
                                                    (ticks % hz) * kNanosecondsPerSecond / hz);
  return nanoseconds_of(wall) - (nanoseconds_of(boot) - since_boot);
}

// Whether `name` in `dir` denotes `entry`; none when nothing bears it.
StepResult<std::optional<bool>> names_entry(const DirFd& dir, std::string_view name, EntryId entry, Step step) {
  auto status = dir.lstat(name);
  if (!status) {
    if (status.error().is(ENOENT)) return std::optional<bool>();
    return step_failed(step, std::move(status).error());
  }
  return std::optional<bool>(EntryId::of(*status) == entry);
}

// One private directory found by reclaim_abandoned: removed when nobody
// holds its lock.
bool reclaim_directory(const DirFd& parent, std::string_view name, const EmptyDirectory& empty) {
  auto dir = parent.open_dir(name);
  if (!dir) return false;
  auto locked = dir->try_lock_exclusive();
  if (!locked || !*locked) return false;
  const StepErrors ignored = [](const StepError&) { return error::Error::source_changed(""); };
  auto removed = remove_private_dir(parent, name, *dir, empty, ignored);
  return removed && *removed == Removal::Removed;
}

}  // namespace

bool creator_may_run(std::uint64_t pid, const struct timespec& modified) {
  if (!process_may_exist(pid)) return false;
  const std::optional<ProcessStat> stat = read_process_stat(pid);
  if (!stat) return true;
  if (stat->ended) return false;
  const std::optional<std::int64_t> started = wall_clock_start(stat->start_ticks);
  return !started || *started <= nanoseconds_of(modified) + kTimestampGranularity;
}

std::optional<std::uint64_t> private_name_owner(std::string_view name, std::string_view prefix) {
  if (prefix.empty()) {
    // Whatever precedes "<pid>-<16 hex>", if it has the shape of a prefix.
    constexpr std::size_t kRandomPart = 17;  // "-" and 16 hex digits
    if (name.size() <= kRandomPart + 1 || name[name.size() - kRandomPart] != '-') return std::nullopt;
    const std::size_t dash = name.rfind('-', name.size() - kRandomPart - 1);
    if (dash == std::string_view::npos) return std::nullopt;
    prefix = name.substr(0, dash + 1);
    if (!prefix.starts_with('.') || !all_of(prefix.substr(1), "abcdefghijklmnopqrstuvwxyz0123456789-"))
      return std::nullopt;
  }
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || name[0] == '0') return std::nullopt;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view random = name.substr(dash + 1);
  if (!all_of(pid, "0123456789") || random.size() != 16 || !all_of(random, "0123456789abcdef")) return std::nullopt;
  std::uint64_t owner = 0;
  for (char digit : pid) owner = owner * 10 + static_cast<std::uint64_t>(digit - '0');
  return owner;
}

std::expected<PrivateFile, CreateError> create_private_file(const DirFd& dir, std::string_view prefix,
                                                            std::uint32_t mode) {
  std::string name;
  for (int attempt = 0; attempt < kPrivateNameAttempts; ++attempt) {
    name = temporary_name(prefix);
    auto file = dir.create_file(name, mode);
    if (file) return PrivateFile{std::move(name), std::move(*file)};
    if (!file.error().is(EEXIST)) return std::unexpected(CreateError{std::move(name), std::move(file).error()});
  }
  return std::unexpected(CreateError{std::move(name), error::OsError::from_errno(EEXIST)});
}

std::expected<PrivateDir, CreateError> create_private_dir(const DirFd& parent, std::string_view prefix,
                                                          std::uint32_t mode) {
  std::string name;
  error::OsError last = error::OsError::from_errno(EEXIST);
  for (int attempt = 0; attempt < kPrivateNameAttempts; ++attempt) {
    name = temporary_name(prefix);
    auto dir = parent.create_dir(name, mode);
    if (!dir) {
      // Taken, or removed by a cleaner before it was opened: another name.
      // (A parent that is gone fails every attempt the same way.)
      last = std::move(dir).error();
      if (last.is(EEXIST) || last.is(ENOENT)) continue;
      return std::unexpected(CreateError{std::move(name), std::move(last)});
    }
    // Between its creation and this lock the directory is empty and
    // unlocked: a cleaner may take it then. The lock, then the name, tell.
    auto locked = dir->try_lock_exclusive();
    if (!locked) return std::unexpected(CreateError{std::move(name), std::move(locked).error()});
    if (!*locked) continue;
    auto same = parent.entry_matches_dir(name, *dir);
    if (!same && !same.error().is(ENOENT))
      return std::unexpected(CreateError{std::move(name), std::move(same).error()});
    if (!same || !*same) continue;
    return PrivateDir{std::move(name), std::move(*dir)};
  }
  return std::unexpected(CreateError{std::move(name), std::move(last)});
}

StepResult<MoveEnd> move_noreplace(const DirFd& from_dir, std::string_view from, EntryId entry, const DirFd& to_dir,
                                   std::string_view to) {
  auto before = from_dir.lstat(from);
  if (!before) return step_failed(Step::Inspect, std::move(before).error());
  if (EntryId::of(*before) != entry) return MoveEnd::NotTheEntry;
  if (auto renamed = from_dir.rename_noreplace(from, to_dir, to); !renamed) {
    if (renamed.error().is(EEXIST)) return MoveEnd::NameTaken;
    return step_failed(Step::Rename, std::move(renamed).error());
  }
  auto after = to_dir.lstat(to);
  if (!after) return step_failed(Step::Verify, std::move(after).error());
  return EntryId::of(*after) == entry ? MoveEnd::Moved : MoveEnd::Displaced;
}

StepResult<MoveEnd> publish(const DirFd& from_dir, std::string_view from, EntryId entry, const DirFd& to_dir,
                            std::string_view to, bool sync_source) {
  auto moved = move_noreplace(from_dir, from, entry, to_dir, to);
  if (!moved || *moved != MoveEnd::Moved) return moved;
  // The name entered is made durable before the name left: a power cut
  // between the two syncs must leave the entry under one name at least,
  // never under none.
  if (auto synced = to_dir.sync(); !synced) return step_failed(Step::SyncTarget, std::move(synced).error());
  if (sync_source) {
    if (auto synced = from_dir.sync(); !synced) return step_failed(Step::SyncSource, std::move(synced).error());
  }
  return MoveEnd::Moved;
}

StepResult<Removal> remove_private_file(const DirFd& dir, std::string_view name, EntryId entry) {
  auto status = dir.lstat(name);
  if (!status) {
    if (status.error().is(ENOENT)) return Removal::Absent;
    return step_failed(Step::Inspect, std::move(status).error());
  }
  // Another writer's file under a reused name is never removed.
  if (!S_ISREG(status->st_mode) || EntryId::of(*status) != entry) return Removal::NotTheEntry;
  if (auto removed = dir.unlink_file(name); !removed) {
    if (removed.error().is(ENOENT)) return Removal::Absent;
    return step_failed(Step::Remove, std::move(removed).error());
  }
  return Removal::Removed;
}

Result<Removal> remove_private_dir(const DirFd& parent, std::string_view name, const DirFd& dir,
                                   const EmptyDirectory& empty, const StepErrors& errors) {
  auto own = dir.stat();
  if (!own) return std::unexpected(errors({Step::Status, std::move(own).error()}));
  const EntryId entry = EntryId::of(*own);
  auto named = names_entry(parent, name, entry, Step::Inspect);
  if (!named) return std::unexpected(errors(named.error()));
  if (!*named) return Removal::Absent;
  if (!**named) return Removal::NotTheEntry;
  if (empty) {
    if (auto emptied = empty(dir); !emptied) return std::unexpected(std::move(emptied).error());
  }
  named = names_entry(parent, name, entry, Step::Inspect);
  if (!named) return std::unexpected(errors(named.error()));
  if (!*named) return Removal::Absent;
  if (!**named) return Removal::NotTheEntry;
  if (auto removed = parent.unlink_dir(name); !removed)
    return std::unexpected(errors({Step::Remove, std::move(removed).error()}));
  return Removal::Removed;
}

StepResult<MoveEnd> stage_private_dir(const DirFd& parent, const PrivateDir& entry, std::string_view stage) {
  auto own = entry.dir.stat();
  if (!own) return step_failed(Step::Status, std::move(own).error());
  return publish(parent, entry.name, EntryId::of(*own), parent, stage, false);
}

std::size_t reclaim_abandoned(const DirFd& dir, std::string_view prefix, PrivateKind kind,
                              const EmptyDirectory& empty, std::size_t limit) {
  // The names first, then the removals: a directory is not changed while
  // it is being listed.
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  auto reader = dir.entries();
  if (!reader) return 0;
  for (;;) {
    auto name = reader->next();
    if (!name || !*name) break;
    auto owner = private_name_owner(**name, prefix);
    if (!owner) continue;
    candidates.emplace_back(std::move(**name), *owner);
  }
  std::size_t removed = 0;
  for (const auto& [name, owner] : candidates) {
    if (removed == limit) break;
    bool gone = false;
    if (kind == PrivateKind::Directory) {
      gone = reclaim_directory(dir, name, empty);
    } else if (auto status = dir.lstat(name)) {
      // A file cannot be locked once its creator closed it: the creator's
      // process is what is asked about. A directory's lock answers for it,
      // and for a locked file the lock the caller holds.
      if (kind == PrivateKind::File && creator_may_run(owner, status->st_mtim)) continue;
      auto file = remove_private_file(dir, name, EntryId::of(*status));
      gone = file && *file == Removal::Removed;
    }
    removed += gone ? 1 : 0;
  }
  if (removed > 0) (void)dir.sync();
  return removed;
}

bool replace_derived_file(const DirFd& tmp, std::string_view prefix, const DirFd& dir, std::string_view name,
                          const std::function<bool(File&)>& write, std::uint32_t mode, bool flush) {
  reclaim_abandoned(tmp, prefix, PrivateKind::File);
  auto staging = create_private_file(tmp, prefix, mode);
  if (!staging) return false;
  auto status = staging->file.stat();
  bool written = status && write(staging->file);
  if (flush) written = written && staging->file.sync();
  written = written && tmp.rename_replace(staging->name, dir, name);
  if (written) return true;
  if (status) (void)remove_private_file(tmp, staging->name, EntryId::of(*status));
  return false;
}

bool replace_derived_file(const DirFd& tmp, std::string_view prefix, const DirFd& dir, std::string_view name,
                          std::initializer_list<std::string_view> parts, std::uint32_t mode, bool flush) {
  return replace_derived_file(
      tmp, prefix, dir, name,
      [&](File& file) {
        for (const std::string_view part : parts)
          if (!file.write_all(part)) return false;
        return true;
      },
      mode, flush);
}

}  // namespace quorl::unix_fs
