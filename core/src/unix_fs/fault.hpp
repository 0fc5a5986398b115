// unix_fs::fault: a test-only seam that makes the file layer fail or stop.
//
// Every mutating step of the file layer (creating, writing, truncating,
// syncing a file, a directory or a whole file system, renaming, linking,
// unlinking, making a symbolic link, setting a mode) calls `hit` with its
// operation right before its system call. `hit` always counts the call, so a
// test can run a protocol once to learn how many steps it takes. Armed with a
// plan, the Nth counted call of the planned operation either fails with a
// chosen error number, as if the system call had returned it, or ends the
// process at once with `_exit`, as if the machine had crashed before that
// step: no destructors run, nothing is cleaned up, nothing is flushed.
// Unarmed, the seam costs two increments and one branch.
//
// Read-side steps (status, opening, listing, reading) are neither counted nor
// failed; a test may observe them instead, to change the file system between
// two of them and so make a race with a concurrent writer happen at an exact
// point. Without an observer each costs one branch.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quorl::unix_fs::fault {

enum class Op : std::uint8_t {
  Any,         // every counted step below, in the order they happen
  CreateFile,  // DirFd::create_file
  CreateDir,   // DirFd::create_dir
  Write,       // File::write_all
  Truncate,    // File::set_len
  SyncFile,    // File::sync
  SyncDir,     // DirFd::sync
  SyncFs,      // DirFd::sync_filesystem
  Rename,      // DirFd::rename_replace, rename_noreplace, rename_exchange
  Link,        // DirFd::publish_open_file_noreplace
  Unlink,      // DirFd::unlink_file, unlink_dir
  Symlink,     // DirFd::create_symlink
  SetMode,     // DirFd::set_mode, set_file_mode
};
inline constexpr std::size_t kOpCount = 13;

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
extern bool armed;
extern std::uint64_t counts[kOpCount];
// The armed path of `hit`: the error number to fail with, or 0. May not return.
int trigger(Op op);
}  // namespace detail

// Counts one call of `op`; returns the error number the step must fail with,
// or 0 to let it proceed.
inline int hit(Op op) {
  ++detail::counts[static_cast<std::size_t>(op)];
  ++detail::counts[static_cast<std::size_t>(Op::Any)];
  if (!detail::armed) [[likely]]
    return 0;
  return detail::trigger(op);
}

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

// The read-side steps an observer sees, each right before its system call.
enum class ReadStep : std::uint8_t {
  Lstat,        // DirFd::lstat; the entry's name
  DirStat,      // DirFd::stat
  FileStat,     // File::stat
  OpenRegular,  // DirFd::open_regular, open_regular_read_write; the name
  OpenDir,      // DirFd::open_dir, open_dir_no_xdev; the name
  ReadLink,     // DirFd::read_link; the name
  List,         // DirFd::entries, list_names_bounded
  Read,         // File::read_up_to, read_exact, pread
};

// Called with the step and the entry name it names (empty for steps on an
// open descriptor). File-layer calls made inside it are not observed.
using ReadObserver = std::function<void(ReadStep, std::string_view name)>;

// Installs `observer` for every later read-side step; an empty one removes it.
void observe_reads(ReadObserver observer);

namespace detail {
extern bool observing;
void notify(ReadStep step, std::string_view name);
}  // namespace detail

inline void before_read(ReadStep step, std::string_view name = {}) {
  if (detail::observing) [[unlikely]]
    detail::notify(step, name);
}

}  // namespace quorl::unix_fs::fault
