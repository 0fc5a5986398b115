// unix_fs::fault: a test-only seam that makes the file layer fail or stop.
//
// Every mutating step of the file layer (creating, writing, truncating,
// syncing a file, a directory or a whole file system, renaming, linking,
// unlinking, making a symbolic link, setting a mode) opens a `Step` with its
// operation right before its system call. A Step always counts the call, so a
// test can run a protocol once to learn how many steps it takes. Armed with a
// plan, the Nth counted call of the planned operation either fails with a
// chosen error number, as if the system call had returned it, or ends the
// process at once with `_exit`, as if the machine had crashed before that
// step: no destructors run, nothing is cleaned up, nothing is flushed.
// Unarmed, the seam costs two atomic increments and one branch.
//
// Steps may come from several threads (a write batch publishes on a few).
// While armed, a Step holds the seam's lock from its count to the end of the
// step's function, its system call and its effect included: steps are then
// counted, planned, recorded and made one at a time, so the Nth step is one
// whole step, and a process stopped at it leaves every earlier step done and
// no later one begun. Which thread's step comes Nth is up to the threads.
//
// Read-side steps (status, opening, listing, reading, and the steps that
// change nothing stored: seeking, locking) open with `before_read`. A test may observe them, to change the file system between
// two of them and so make a race with a concurrent writer happen at an exact
// point. It may also arm a read plan: the read steps are then counted, and
// the Nth step of the plan's set fails with the plan's error number, as if
// its system call had returned it (a process out of descriptors or memory
// at one exact open or listing). Only while a read plan is armed are read
// steps counted (a plan with nth 0 counts and fails none), so that the many
// threads reading a history share no counter otherwise. Read steps are
// counted as they come, without a lock: which thread's step is the Nth is up
// to the threads. With neither an observer nor a read plan, each read step
// costs one branch.
//
// In power-cut mode (unix_fs/power_cut.hpp) every mutating step also records
// what it changed, through the `will_*` hooks below, so that a stopped
// process can be followed by the undo of everything a power cut would lose.
// Outside that mode each hook costs one branch.
//
// The journal that records them makes its own calls through this layer too
// (a status, a listing, the spare link or stand-in it keeps in its
// graveyard), inside the step it records, under a JournalCalls scope. Those
// calls are the seam's own bookkeeping, not steps of the process under
// test: they are not counted, planned, observed, failed by a read plan or
// recorded, so a sweep's Nth step is always one of the process's own and a
// stop never lands inside a half-made record. They still take the layer's
// guards: one component per name, no symbolic link followed. So do its
// set-up (the graveyard's directory, opened and held) and the undo after a
// cut (names moved back, modes and bytes restored, each from its directory
// opened from "/" one component at a time).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace quorl::unix_fs::fault {

enum class Op : std::uint8_t {
  Any,         // every counted step below, in the order they happen
  CreateFile,  // DirFd::create_file
  CreateDir,   // DirFd::create_dir, make_dir
  Write,       // File::write_all
  Truncate,    // File::set_len
  SyncFile,    // File::sync
  SyncDir,     // DirFd::sync
  SyncFs,      // DirFd::sync_filesystem
  Rename,      // DirFd::rename_replace, rename_noreplace, rename_exchange
  Link,        // DirFd::publish_open_file_noreplace, link_noreplace
  Unlink,      // DirFd::unlink_file, unlink_dir
  Symlink,     // DirFd::create_symlink
  SetMode,     // DirFd::set_mode, set_file_mode, set_entry_mode; the exact mode of create_dir, create_file
  SetXattr,    // set_xattr (xattr.hpp)
};
inline constexpr std::size_t kOpCount = 14;

enum class Action : std::uint8_t {
  Fail,  // the step returns the OS error `error` without making its call
  Stop,  // the process ends with `_exit(exit_status)` before the step
};

// The exit status a stopped process ends with unless the plan names another.
inline constexpr int kStoppedStatus = 86;

struct Plan {
  Op op = Op::Any;
  std::uint64_t nth = 1;  // 1 is the first call counted after arming
  Action action = Action::Fail;
  int error = EIO;
  int exit_status = kStoppedStatus;
};

// Zeroes the counters and arms the plan. Only the Nth call is affected; later
// calls proceed normally.
void arm(const Plan& plan);
// Disarms; the counters keep their values.
void disarm();
// Zeroes every counter.
void reset_counts();
// The number of calls of `op` counted since the last arm or reset.
std::uint64_t calls(Op op);

namespace detail {
// True while a plan is armed or power-cut effects are recorded: a Step takes
// its slow path.
extern bool armed;
// True on a thread while the power-cut journal makes its own calls (above).
// Read only on the slow paths: the journal runs only while recording, and
// recording keeps every Step on its slow path. Constant-initialised, so that
// a file other than its own reaches it directly rather than through the
// wrapper that first asks for an initialiser the program may not define: in
// the sanitizer build, a file built apart from this one stopped there on a
// store through a null pointer.
extern thread_local constinit bool journal_calls;
extern std::atomic<std::uint64_t> counts[kOpCount];
inline void count(Op op) {
  counts[static_cast<std::size_t>(op)].fetch_add(1, std::memory_order_relaxed);
  counts[static_cast<std::size_t>(Op::Any)].fetch_add(1, std::memory_order_relaxed);
}
// The armed path of a Step: takes the seam's lock, counts, and answers the
// error number to fail with, or 0. May not return.
int begin_armed_step(Op op);
void end_armed_step();
}  // namespace detail

// One mutating step of `op`, from its count to the end of the scope that
// holds it (see above). error() is the error number the step must fail
// with, or 0 to let it proceed.
class Step {
 public:
  explicit Step(Op op) {
    if (!detail::armed) [[likely]] {
      detail::count(op);
      return;
    }
    if (detail::journal_calls) return;
    locked_ = true;
    error_ = detail::begin_armed_step(op);
  }
  ~Step() {
    if (locked_) [[unlikely]]
      detail::end_armed_step();
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  int error() const { return error_; }

 private:
  bool locked_ = false;
  int error_ = 0;
};

// Deferred syncs, for a program that writes a scratch file set it needs
// durable only once, at its end (a benchmark's history of a million
// Events): each sync of a file or a directory is still a step, counted,
// planned and failed as any other, but its fsync is not made, and the
// program makes the whole file system durable by one
// DirFd::sync_filesystem, which is always made, before it reports.
// Only code that links this library and calls defer_syncs can defer;
// nothing reads it from the environment, so no command can be made to skip
// a sync. While power-cut effects are recorded every sync is made, since
// the journal takes a sync it sees as durable: deferring is refused then,
// and recording turns it off.
//
// Answers whether syncs are now deferred: false for a request to defer
// while recording.
bool defer_syncs(bool on);
bool syncs_deferred();

namespace detail {
extern bool recording;
extern std::atomic<bool> deferring_syncs;
// Whether a sync step that proceeds makes no call: deferring, and not
// recording (the last guard, whatever turned either on).
inline bool sync_deferred() { return deferring_syncs.load(std::memory_order_relaxed) && !recording; }
}  // namespace detail

// What DirFd::sync_filesystem_is_reliable answers. Tests choose the answer
// so that both ways of making a tree durable run on whatever file system
// holds their scratch directories.
enum class FilesystemSync : std::uint8_t {
  Detect,      // ask the file system (the default)
  Reliable,    // answer true
  Unreliable,  // answer false
};
void assume_filesystem_sync(FilesystemSync answer);

namespace detail {
extern FilesystemSync filesystem_sync;
}  // namespace detail

// The read-side steps, each seen right before its system call.
enum class ReadStep : std::uint8_t {
  Lstat,        // DirFd::lstat, identify (identity.hpp); the entry's name
  DirStat,      // DirFd::stat
  FileStat,     // File::stat
  OpenRegular,  // DirFd::open_regular, open_regular_read_write, set_entry_mode; the name
  OpenDir,      // DirFd::open_dir, open_dir_no_xdev, open_parent, create_dir (its reopen); the name
  ReadLink,     // DirFd::read_link; the name
  List,         // DirFd::entries, list_names_bounded (opening the listing), list_own_names_bounded (its rewind)
  Read,         // File::read_up_to, read_exact, pread
  Xattr,        // get_xattr (xattr.hpp); the attribute's name
  OpenPath,     // DirFd::open_ambient, open_file_for_reading (whole_path.hpp); the path
  PathStat,     // stat_path, lstat_path, canonicalize_path (whole_path.hpp); the path
  Seek,         // File::rewind, descriptor_position, write_all_at (a descriptor's offset, no stored byte)
  Lock,         // DirFd::lock_exclusive, lock_shared, try_lock_exclusive, File::try_lock_exclusive (no stored byte either)
};
inline constexpr std::size_t kReadStepCount = 13;

// Called with the step and the entry name it names (empty for steps on an
// open descriptor). File-layer calls made inside it are neither observed
// nor counted.
using ReadObserver = std::function<void(ReadStep, std::string_view name)>;

// Installs `observer` for every later read-side step; an empty one removes it.
void observe_reads(ReadObserver observer);

// A set of read steps, one bit each.
using ReadSteps = std::uint32_t;
inline constexpr ReadSteps read_steps(std::initializer_list<ReadStep> steps) {
  ReadSteps set = 0;
  for (ReadStep step : steps) set |= ReadSteps{1} << static_cast<unsigned>(step);
  return set;
}
// Every step that opens a directory or a file, or a directory's listing.
inline constexpr ReadSteps kOpeningSteps =
    read_steps({ReadStep::OpenRegular, ReadStep::OpenDir, ReadStep::List, ReadStep::OpenPath});

struct ReadPlan {
  ReadSteps steps = kOpeningSteps;  // the steps counted towards `nth`
  std::uint64_t nth = 0;            // 1 is the first of them after arming; 0 fails none
  int error = EMFILE;
};

// Zeroes the read counts and arms the plan. Only the Nth step of its set
// fails; later steps proceed normally.
void arm_reads(const ReadPlan& plan);
// Disarms reads; the counts keep their values and no step is counted since.
void disarm_reads();
// The read steps of `step` counted while armed, and those of the armed
// (or last armed) plan's set.
std::uint64_t read_calls(ReadStep step);
std::uint64_t planned_read_calls();

namespace detail {
// True while an observer is installed or a read plan armed.
extern std::atomic<bool> reads_watched;
// The watched path of a read step: observed, counted, and the error number
// to fail with, or 0.
int watched_read(ReadStep step, std::string_view name);
}  // namespace detail

// Opens one read-side step: the error number it must fail with, or 0 to let
// it proceed.
[[nodiscard]] inline int before_read(ReadStep step, std::string_view name = {}) {
  if (detail::reads_watched.load(std::memory_order_relaxed)) [[unlikely]]
    return detail::watched_read(step, name);
  return 0;
}

// ---- Power-cut effects ----
//
// Each mutating step of the file layer, once its Step lets it proceed, calls
// the `will_*` hook of what it is about to change, right before its system
// call, and `happened` on the Effect once the call succeeded. The hook takes
// what an undo needs (the bytes a write overwrites, the mode a chmod
// replaces, a spare link to an entry about to be removed); `happened` files
// the change, and an Effect dropped without it (the call failed) files
// nothing. A step that proceeds without calling a hook is reported by the
// journal rather than silently taken as durable.

namespace detail {
extern bool recording;
// True when a step's effect is to be recorded: recording, and the step not
// one of the journal's own.
inline bool records_effects() { return recording && !journal_calls; }
// Turns recording on or off, keeping a Step on its slow path while needed.
void set_recording(bool on);
// From a Step while recording: a step of `op` is about to proceed (it must
// call a hook before the next step), or the plan refused it after all.
void journal_step(Op op);
void journal_step_refused();
void effect_happened(int slot);
void effect_dropped(int slot);
}  // namespace detail

class Effect {
 public:
  Effect() = default;
  explicit Effect(int slot) : slot_(slot) {}
  Effect(Effect&& other) noexcept : slot_(other.slot_) { other.slot_ = kNone; }
  Effect& operator=(Effect&&) = delete;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  ~Effect() {
    if (slot_ != kNone) [[unlikely]]
      detail::effect_dropped(slot_);
  }

  // The step's system call succeeded (or, for a write, may have changed
  // some of the file).
  void happened() {
    if (slot_ != kNone) [[unlikely]] {
      detail::effect_happened(slot_);
      slot_ = kNone;
    }
  }

 private:
  static constexpr int kNone = -1;
  int slot_ = kNone;
};

namespace detail {
int begin_create(int dir, std::string_view name);
int begin_link(int file, int dir, std::string_view name);
int begin_write(int file, std::size_t length);
int begin_truncate(int file, std::uint64_t length);
int begin_rename(int from_dir, std::string_view from, int to_dir, std::string_view to, unsigned flags);
int begin_unlink(int dir, std::string_view name);
int begin_set_mode(int fd);
int begin_set_xattr(int fd, std::string_view name);
int begin_sync(int fd);
int begin_sync_filesystem(int fd, bool trusted);
}  // namespace detail

// A new entry `name` in `dir`: a file, a directory or a symbolic link.
inline Effect will_create(int dir, std::string_view name) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_create(dir, name));
}
// A new name `name` in `dir` for the open file `file`.
inline Effect will_link(int file, int dir, std::string_view name) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_link(file, dir, name));
}
// `length` bytes written at the current position of `file`.
inline Effect will_write(int file, std::size_t length) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_write(file, length));
}
inline Effect will_truncate(int file, std::uint64_t length) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_truncate(file, length));
}
// renameat2 with `flags` (0, RENAME_NOREPLACE or RENAME_EXCHANGE).
inline Effect will_rename(int from_dir, std::string_view from, int to_dir, std::string_view to, unsigned flags) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_rename(from_dir, from, to_dir, to, flags));
}
// The removal of `name` from `dir`: a file, a link or an empty directory.
inline Effect will_unlink(int dir, std::string_view name) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_unlink(dir, name));
}
// A new mode for the open file or directory `fd`.
inline Effect will_set_mode(int fd) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_set_mode(fd));
}
// A new value of the extended attribute `name` of the open file `fd`.
inline Effect will_set_xattr(int fd, std::string_view name) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_set_xattr(fd, name));
}
// fsync of the open file or directory `fd`.
inline Effect will_sync(int fd) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_sync(fd));
}
// syncfs of the file system holding `fd`; `trusted()` answers whether one
// such flush makes every earlier write durable, and is asked only here.
template <class Trusted>
Effect will_sync_filesystem(int fd, Trusted&& trusted) {
  if (!detail::records_effects()) [[likely]]
    return {};
  return Effect(detail::begin_sync_filesystem(fd, trusted()));
}

// Marks this thread's file-layer calls as the power-cut journal's own (see
// above) for the life of the value; nests.
class JournalCalls {
 public:
  JournalCalls() : outer_(detail::journal_calls) { detail::journal_calls = true; }
  ~JournalCalls() { detail::journal_calls = outer_; }
  JournalCalls(const JournalCalls&) = delete;
  JournalCalls& operator=(const JournalCalls&) = delete;

 private:
  bool outer_;
};

}  // namespace quorl::unix_fs::fault
