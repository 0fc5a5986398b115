// unix_fs::sys: the file layer's only system calls, each behind a wrapper
// that asks for the fault seam's step it belongs to. Private to the module.
//
// The rule: a system call of the file layer is written only here, and a
// wrapper takes, as arguments, what the seam needs to see the call
// (unix_fs/fault.hpp):
//   - a call that changes the disk takes its open `fault::Step` and the
//     `fault::Effect` its `will_*` hook answered, and files the effect as
//     happened once the call succeeded (a write: before it, since any part
//     of the buffer may reach the file even if the call fails);
//   - a call that reads, or changes nothing stored (a seek, a lock), takes
//     the `Read` of its read-side step;
//   - the power-cut journal's own calls take its `fault::JournalCalls`
//     scope: they are the seam's bookkeeping, never steps of the process
//     under test.
// So a call that skips the seam cannot be written by accident: there is
// nothing to call without a step in hand. A test reads the module's
// sources and fails on a raw call anywhere else.
//
// Invariants:
//   - every wrapper makes exactly its one call (a loop over short reads or
//     writes, EINTR included, stays with the caller, inside one step),
//     but for the fsync of a deferred sync, which makes none (below);
//   - results and errno are the call's own, untouched;
//   - a step that must fail makes no call, whatever its caller checked:
//     the wrapper returns the call's failure with the step's error number
//     (callers return the step's error first; this is the last guard, so
//     that the seam stops a call even where a caller forgot to ask it);
//   - nothing here follows a symbolic link at the name it is given: opens
//     always carry O_NOFOLLOW, a hard link is never made through a link,
//     and the one path followed (an open descriptor's own /proc entry) is
//     made here, never by a caller.
//
// A few calls take no step, each for the reason given with it below.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <string_view>

#include "unix_fs/fault.hpp"

namespace quorl::unix_fs::sys {

// One read-side step, taken when made: error() is the error number the step
// must fail with (a read plan's), or 0 to let its call proceed.
class Read {
 public:
  explicit Read(fault::ReadStep step, std::string_view name = {}) : error_(fault::before_read(step, name)) {}
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  int error() const { return error_; }

 private:
  int error_;
};

namespace detail {
// Whether the step must fail: then errno holds its error number and the
// wrapper returns without its call.
inline bool stopped(int error) {
  if (error == 0) [[likely]]
    return false;
  errno = error;
  return true;
}
inline bool stopped(const fault::Step& step) { return stopped(step.error()); }
inline bool stopped(const Read& read) { return stopped(read.error()); }
// The call's result, with its effect filed when it succeeded.
template <class Result>
Result filed(Result result, fault::Effect& effect) {
  if (result >= 0) effect.happened();
  return result;
}
// Whether `name` is one entry of its directory: not empty, not "." or
// "..", without "/". Callers check names first (component()); this is the
// last guard, so that a name that would reach outside its directory never
// reaches a call that changes the disk, whoever forgot the first.
inline bool one_entry(const char* name) {
  const std::string_view n(name);
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}
// A refused name fails as the call would fail on bad input, with nothing
// done and the effect not filed.
inline int refused() {
  errno = EINVAL;
  return -1;
}
}  // namespace detail

// ---- calls that change the disk ----

inline int openat(const fault::Step& step, fault::Effect& effect, int dir, const char* name, int flags, mode_t mode) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(name)) return detail::refused();
  return detail::filed(::openat(dir, name, flags | O_NOFOLLOW, mode), effect);
}
inline int mkdirat(const fault::Step& step, fault::Effect& effect, int dir, const char* name, mode_t mode) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(name)) return detail::refused();
  return detail::filed(::mkdirat(dir, name, mode), effect);
}
inline int symlinkat(const fault::Step& step, fault::Effect& effect, const char* target, int dir, const char* name) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(name)) return detail::refused();
  return detail::filed(::symlinkat(target, dir, name), effect);
}
inline int linkat(const fault::Step& step, fault::Effect& effect, int from_dir, const char* from, int to_dir,
                  const char* to, int flags) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(from) || !detail::one_entry(to) || (flags & AT_SYMLINK_FOLLOW) != 0) return detail::refused();
  return detail::filed(::linkat(from_dir, from, to_dir, to, flags), effect);
}
// Gives the open file `fd` the name `to` in `to_dir` (a file made without a
// name, or one whose name may have changed): through the descriptor's own
// /proc entry, the one path this layer follows, made here and never by a
// caller.
inline int link_descriptor(const fault::Step& step, fault::Effect& effect, int fd, int to_dir, const char* to) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(to)) return detail::refused();
  char source[40];
  std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
  return detail::filed(::linkat(AT_FDCWD, source, to_dir, to, AT_SYMLINK_FOLLOW), effect);
}
inline int renameat2(const fault::Step& step, fault::Effect& effect, int from_dir, const char* from, int to_dir,
                     const char* to, unsigned flags) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(from) || !detail::one_entry(to)) return detail::refused();
  return detail::filed(::renameat2(from_dir, from, to_dir, to, flags), effect);
}
inline int unlinkat(const fault::Step& step, fault::Effect& effect, int dir, const char* name, int flags) {
  if (detail::stopped(step)) return -1;
  if (!detail::one_entry(name)) return detail::refused();
  return detail::filed(::unlinkat(dir, name, flags), effect);
}
inline ssize_t write(const fault::Step& step, fault::Effect& effect, int fd, const void* data, std::size_t size) {
  if (detail::stopped(step)) return -1;
  effect.happened();
  return ::write(fd, data, size);
}
inline int ftruncate(const fault::Step& step, fault::Effect& effect, int fd, off_t length) {
  if (detail::stopped(step)) return -1;
  return detail::filed(::ftruncate(fd, length), effect);
}
inline int fchmod(const fault::Step& step, fault::Effect& effect, int fd, mode_t mode) {
  if (detail::stopped(step)) return -1;
  return detail::filed(::fchmod(fd, mode), effect);
}
// The mode of what the open descriptor `fd` names, an O_PATH one included
// (fchmod refuses those): through its own /proc entry, made here.
inline int chmod_descriptor(const fault::Step& step, fault::Effect& effect, int fd, mode_t mode) {
  if (detail::stopped(step)) return -1;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return detail::filed(::chmod(path, mode), effect);
}
inline int fsetxattr(const fault::Step& step, fault::Effect& effect, int fd, const char* name, const void* value,
                     std::size_t size) {
  if (detail::stopped(step)) return -1;
  return detail::filed(::fsetxattr(fd, name, value, size, 0), effect);
}
// Deferred (fault.hpp), a sync that proceeds makes no call: its step
// counted it, and the program's one syncfs at its end makes it durable.
// Never while recording, so the journal files no sync that was not made.
inline int fsync(const fault::Step& step, fault::Effect& effect, int fd) {
  if (detail::stopped(step)) return -1;
  if (fault::detail::sync_deferred()) return 0;
  return detail::filed(::fsync(fd), effect);
}
inline int syncfs(const fault::Step& step, fault::Effect& effect, int fd) {
  if (detail::stopped(step)) return -1;
  return detail::filed(::syncfs(fd), effect);
}

// ---- calls that read, or change nothing stored ----

inline int openat(const Read& read, int dir, const char* name, int flags) {
  if (detail::stopped(read)) return -1;
  return ::openat(dir, name, flags | O_NOFOLLOW, 0);
}
inline long openat2(const Read& read, int dir, const char* name, open_how* how) {
  if (detail::stopped(read)) return -1;
  return ::syscall(SYS_openat2, dir, name, how, sizeof *how);
}
inline int open(const Read& read, const char* path, int flags) {
  if (detail::stopped(read)) return -1;
  return ::open(path, flags | O_NOFOLLOW);
}
inline int fstat(const Read& read, int fd, struct stat* out) {
  if (detail::stopped(read)) return -1;
  return ::fstat(fd, out);
}
inline int fstatat(const Read& read, int dir, const char* name, struct stat* out, int flags) {
  if (detail::stopped(read)) return -1;
  return ::fstatat(dir, name, out, flags);
}
inline int statx(const Read& read, int dir, const char* name, int flags, unsigned mask, struct statx* out) {
  if (detail::stopped(read)) return -1;
  return ::statx(dir, name, flags, mask, out);
}
inline int stat(const Read& read, const char* path, struct stat* out) {
  if (detail::stopped(read)) return -1;
  return ::stat(path, out);
}
inline int lstat(const Read& read, const char* path, struct stat* out) {
  if (detail::stopped(read)) return -1;
  return ::lstat(path, out);
}
// The caller frees the answer.
inline char* realpath(const Read& read, const char* path) {
  if (detail::stopped(read)) return nullptr;
  return ::realpath(path, nullptr);
}
inline ssize_t readlinkat(const Read& read, int dir, const char* name, char* out, std::size_t size) {
  if (detail::stopped(read)) return -1;
  return ::readlinkat(dir, name, out, size);
}
inline ssize_t readlink(const Read& read, const char* path, char* out, std::size_t size) {
  if (detail::stopped(read)) return -1;
  return ::readlink(path, out, size);
}
inline ssize_t read(const Read& read, int fd, void* out, std::size_t size) {
  if (detail::stopped(read)) return -1;
  return ::read(fd, out, size);
}
inline ssize_t pread(const Read& read, int fd, void* out, std::size_t size, off_t offset) {
  if (detail::stopped(read)) return -1;
  return ::pread(fd, out, size, offset);
}
inline ssize_t fgetxattr(const Read& read, int fd, const char* name, void* out, std::size_t size) {
  if (detail::stopped(read)) return -1;
  return ::fgetxattr(fd, name, out, size);
}
inline off_t lseek(const Read& read, int fd, off_t offset, int whence) {
  if (detail::stopped(read)) return -1;
  return ::lseek(fd, offset, whence);
}
inline int flock(const Read& read, int fd, int operation) {
  if (detail::stopped(read)) return -1;
  return ::flock(fd, operation);
}

// ---- the power-cut journal's own calls ----

inline ssize_t readlink(const fault::JournalCalls&, const char* path, char* out, std::size_t size) {
  return ::readlink(path, out, size);
}
inline ssize_t pread(const fault::JournalCalls&, int fd, void* out, std::size_t size, off_t offset) {
  return ::pread(fd, out, size, offset);
}
inline ssize_t fgetxattr(const fault::JournalCalls&, int fd, const char* name, void* out, std::size_t size) {
  return ::fgetxattr(fd, name, out, size);
}
inline int lsetxattr(const fault::JournalCalls&, const char* path, const char* name, const void* value,
                     std::size_t size) {
  return ::lsetxattr(path, name, value, size, 0);
}
inline int lremovexattr(const fault::JournalCalls&, const char* path, const char* name) {
  return ::lremovexattr(path, name);
}
inline char* realpath(const fault::JournalCalls&, const char* path, char* out) { return ::realpath(path, out); }
inline char* mkdtemp(const fault::JournalCalls&, char* path_template) { return ::mkdtemp(path_template); }
inline int rmdir(const fault::JournalCalls&, const char* path) { return ::rmdir(path); }

// ---- calls that take no step ----

// Closing: its answer is never acted on, and a process stopped right before
// it leaves what one stopped right after the step before it does.
inline void close(int fd) { (void)::close(fd); }
// The next batch of a listing's entries: the listing's step, taken when it
// was opened (DirFd::entries), covers every batch it reads.
inline long getdents64(int fd, void* out, std::size_t size) { return ::getdents64(fd, out, size); }
// The command's own output streams, never a stored file.
inline ssize_t write_stream(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
// The random device, read only where the random call is missing.
inline int open_random_device() { return ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY); }
inline ssize_t read_random_device(int fd, void* out, std::size_t size) { return ::read(fd, out, size); }
// The file system's kind and the process's working directory: neither is
// stored state a step could change or a crash could lose.
inline int fstatfs(int fd, struct statfs* out) { return ::fstatfs(fd, out); }
inline char* getcwd() { return ::getcwd(nullptr, 0); }
inline int chdir(const char* path) { return ::chdir(path); }

}  // namespace quorl::unix_fs::sys
