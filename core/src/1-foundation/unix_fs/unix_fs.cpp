#include "unix_fs/unix_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/process_memory.hpp"
#include "base/unfilled_string.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/entry_inodes.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/status.hpp"
#include "unix_fs/system_calls.hpp"

namespace quorl::unix_fs {

namespace {

using error::OsError;

// Directories are opened read-only, as directories, never through a final
// symbolic link.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Files are opened without following a final symbolic link and without
// blocking, so a FIFO or device node is refused after the open, not waited on.
constexpr int kOpenFileFlags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
// Exclusive create: O_EXCL with O_CREAT also refuses an existing symbolic link.
constexpr int kCreateFileFlags = O_RDWR | O_CREAT | O_EXCL | kOpenFileFlags;
// openat2 resolve flags: no mount crossing, no symbolic links, stay beneath.
constexpr std::uint64_t kResolveNoXdevNoSymlinksBeneath =
    RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
static_assert(kResolveNoXdevNoSymlinksBeneath == 0x0d);
static_assert(sizeof(open_how) == 24);

std::unexpected<OsError> os_error(int number) { return std::unexpected(OsError::from_errno(number)); }
std::unexpected<OsError> last_os_error() { return os_error(errno); }
std::unexpected<OsError> not_regular() {
  return std::unexpected(OsError::invalid_data(std::string(kNotRegularFile)));
}

IoResult<struct stat> fstat_fd(int fd, fault::ReadStep step) {
  const sys::Read read(step);
  if (int e = read.error()) return os_error(e);
  struct stat st;
  if (sys::fstat(read, fd, &st) != 0) return last_os_error();
  return st;
}

// fstat the freshly opened descriptor and require a regular file. On failure
// the descriptor is closed (by the File) and the error returned.
IoResult<OpenedFile> require_regular(File file) {
  auto st = file.stat();
  if (!st) return std::unexpected(std::move(st).error());
  if (!S_ISREG(st->st_mode)) return not_regular();
  return OpenedFile{std::move(file), *st};
}

IoResult<OpenedFile> open_file(const DirFd& dir, std::string_view name, int access) {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const sys::Read read(fault::ReadStep::OpenRegular, name);
  if (int e = read.error()) return os_error(e);
  int fd = sys::openat(read, dir.fd(), c->c_str(), access | kOpenFileFlags);
  if (fd < 0) return last_os_error();
  return require_regular(File(fd));
}

IoResult<File> file_of(IoResult<OpenedFile> opened) {
  if (!opened) return std::unexpected(std::move(opened).error());
  return std::move(opened->file);
}

IoResult<void> rename_with(const DirFd& from_dir, std::string_view from, const DirFd& to_dir, std::string_view to,
                           unsigned flags) {
  auto a = component(from);
  if (!a) return std::unexpected(std::move(a).error());
  auto b = component(to);
  if (!b) return std::unexpected(std::move(b).error());
  const fault::Step step(fault::Op::Rename);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_rename(from_dir.fd(), *a, to_dir.fd(), *b, flags);
  if (sys::renameat2(step, effect, from_dir.fd(), a->c_str(), to_dir.fd(), b->c_str(), flags) != 0)
    return last_os_error();
  return {};
}

IoResult<void> unlink_with(const DirFd& dir, std::string_view name, int flags) {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const fault::Step step(fault::Op::Unlink);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_unlink(dir.fd(), *c);
  if (sys::unlinkat(step, effect, dir.fd(), c->c_str(), flags) != 0) return last_os_error();
  return {};
}

IoResult<void> fchmod_fd(int fd, std::uint32_t mode) {
  const fault::Step step(fault::Op::SetMode);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_set_mode(fd);
  if (sys::fchmod(step, effect, fd, static_cast<mode_t>(mode)) != 0) return last_os_error();
  return {};
}

// A lock changes nothing stored: its step is a read-side one, which a test
// may observe (to take the lock from elsewhere at that point) or fail.
IoResult<void> flock_fd(int fd, int operation) {
  const sys::Read read(fault::ReadStep::Lock);
  if (int e = read.error()) return os_error(e);
  if (sys::flock(read, fd, operation) != 0) return last_os_error();
  return {};
}

}  // namespace

IoResult<std::string> component(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(OsError::invalid_input("path component is empty"));
  if (bytes == "." || bytes == "..")
    return std::unexpected(OsError::invalid_input("`.` and `..` are not path components"));
  // The "/" test comes before the NUL test.
  if (bytes.find('/') != std::string_view::npos)
    return std::unexpected(OsError::invalid_input("path component contains `/`"));
  if (bytes.find('\0') != std::string_view::npos)
    return std::unexpected(OsError::invalid_input("path component contains NUL"));
  return std::string(bytes);
}

// ---- File ----

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) sys::close(fd_);
}

IoResult<void> File::write_all(std::string_view bytes) {
  const fault::Step step(fault::Op::Write);
  if (int e = step.error()) return os_error(e);
  // Any part of the buffer may reach the file, even if a later write fails.
  fault::Effect effect = fault::will_write(fd_, bytes.size());
  while (!bytes.empty()) {
    ssize_t n = sys::write(step, effect, fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) return std::unexpected(OsError::other("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// The read loop of File::read_up_to, for any descriptor the caller holds.
// Reads of a known length from this size on fill memory advised for huge
// pages (two of them).
constexpr std::size_t kAdvisedReadBytes = std::size_t{4} << 20;

IoResult<std::string> read_fd_up_to(int fd, std::size_t max, std::size_t expected) {
  const sys::Read read(fault::ReadStep::Read);
  if (int e = read.error()) return os_error(e);
  // The buffer grows with what is read, never to `max` up front: callers pass
  // limit + 1 for limits far larger than the input usually is. Each read
  // fills the room the buffer already has before it grows, so that a file
  // that fits is read by one read that returns its bytes and one that
  // returns the end, in one allocation.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string out;
  out.reserve(std::min(max, expected > 0 ? expected + 1 : kChunk));
  // A large buffer lies outside the heap a command prepared (the allocator
  // maps it on its own): without the advice its every 4 KiB page would be a
  // fault of its own when the read fills it.
  if (out.capacity() >= kAdvisedReadBytes) process_memory::huge_page_advice(out.data(), out.capacity());
  while (out.size() < max) {
    const std::size_t have = out.size();
    const std::size_t room = out.capacity() > have ? out.capacity() - have : kChunk;
    const std::size_t asked = std::min(room, max - have);
    ssize_t n = 0;
    int read_errno = 0;
    // The room is handed to the read as it is, never cleared first: the
    // read writes what it returns, and the rest is cut off again at once.
    out.resize_and_overwrite(have + asked, [&](char* data, std::size_t) {
      n = sys::read(read, fd, data + have, asked);
      if (n < 0) read_errno = errno;
      return have + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n < 0 && read_errno == EINTR) continue;
    if (n < 0) return os_error(read_errno);
    if (n == 0) break;
    // The expected length, whole, in the first read and short of what was
    // asked: the end of the file, without a read to say so.
    if (have == 0 && expected > 0 && static_cast<std::size_t>(n) == expected && expected < asked) break;
  }
  return out;
}

}  // namespace

IoResult<std::string> File::read_up_to(std::size_t max, std::size_t expected) {
  return read_fd_up_to(fd_, max, expected);
}

IoResult<std::string> read_standard_input_up_to(std::size_t max) { return read_fd_up_to(STDIN_FILENO, max, 0); }

IoResult<void> write_stream_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = sys::write_stream(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // write(2) never answers 0 for a non-empty buffer on a file or pipe; were
    // it to, looping would spin, so report it as the device refusing.
    if (n == 0) return os_error(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> File::read_exact(std::span<char> buf) {
  const sys::Read read(fault::ReadStep::Read);
  if (int e = read.error()) return os_error(e);
  while (!buf.empty()) {
    ssize_t n = sys::read(read, fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) return std::unexpected(OsError::other("failed to fill whole buffer"));
    buf = buf.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<std::size_t> File::pread(std::span<char> buf, std::uint64_t offset) const {
  const sys::Read read(fault::ReadStep::Read);
  if (int e = read.error()) return os_error(e);
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = sys::pread(read, fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

IoResult<void> File::sync() {
  const fault::Step step(fault::Op::SyncFile);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_sync(fd_);
  if (sys::fsync(step, effect, fd_) != 0) return last_os_error();
  return {};
}

IoResult<struct stat> File::stat() const { return fstat_fd(fd_, fault::ReadStep::FileStat); }

IoResult<bool> File::try_lock_exclusive() const {
  const sys::Read read(fault::ReadStep::Lock);
  if (int e = read.error()) return os_error(e);
  if (sys::flock(read, fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return last_os_error();
}

IoResult<struct stat> descriptor_status(int fd) { return fstat_fd(fd, fault::ReadStep::FileStat); }

IoResult<std::uint64_t> descriptor_position(int fd) {
  const sys::Read read(fault::ReadStep::Seek);
  if (int e = read.error()) return os_error(e);
  const off_t position = sys::lseek(read, fd, 0, SEEK_CUR);
  if (position < 0) return last_os_error();
  return static_cast<std::uint64_t>(position);
}

IoResult<void> File::rewind() {
  const sys::Read read(fault::ReadStep::Seek);
  if (int e = read.error()) return os_error(e);
  if (sys::lseek(read, fd_, 0, SEEK_SET) != 0) return last_os_error();
  return {};
}

IoResult<void> File::set_len(std::uint64_t length) {
  const fault::Step step(fault::Op::Truncate);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_truncate(fd_, length);
  if (sys::ftruncate(step, effect, fd_, static_cast<off_t>(length)) != 0) return last_os_error();
  return {};
}

// ---- DirFd ----

DirFd::Owned::~Owned() {
  if (closes) sys::close(fd);
}

DirFd DirFd::borrowed(int fd) { return DirFd(std::make_shared<const Owned>(fd, false)); }

IoResult<DirFd> DirFd::open_ambient(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return os_error(EINVAL);
  const sys::Read read(fault::ReadStep::OpenPath, path);
  if (int e = read.error()) return os_error(e);
  std::string p(path);
  int fd = sys::openat(read, AT_FDCWD, p.c_str(), kDirFlags);
  if (fd < 0) return last_os_error();
  return DirFd(fd);
}

IoResult<DirFd> DirFd::open_absolute(std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(OsError::invalid_input("directory anchor must be absolute"));
  auto dir = open_ambient("/");
  std::size_t pos = 0;
  while (dir && pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..")
      return std::unexpected(OsError::invalid_input("canonical directory contains a non-normal component"));
    dir = dir->open_dir(piece);
  }
  return dir;
}

IoResult<DirFd> DirFd::open_parent() const {
  const sys::Read read(fault::ReadStep::OpenDir, "..");
  if (int e = read.error()) return os_error(e);
  int fd = sys::openat(read, this->fd(), "..", kDirFlags);
  if (fd < 0) return last_os_error();
  return DirFd(fd);
}

IoResult<DirFd> DirFd::open_dir(std::string_view name) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const sys::Read read(fault::ReadStep::OpenDir, name);
  if (int e = read.error()) return os_error(e);
  int fd = sys::openat(read, this->fd(), c->c_str(), kDirFlags);
  if (fd < 0) return last_os_error();
  return DirFd(fd);
}

IoResult<DirFd> DirFd::open_dir_no_xdev(std::string_view name) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const sys::Read read(fault::ReadStep::OpenDir, name);
  if (int e = read.error()) return os_error(e);
  open_how how{};
  how.flags = kDirFlags;
  how.mode = 0;
  how.resolve = kResolveNoXdevNoSymlinksBeneath;
  // No fallback: a kernel without openat2 answers ENOSYS, and that is the result.
  long fd = sys::openat2(read, this->fd(), c->c_str(), &how);
  if (fd < 0) return last_os_error();
  return DirFd(static_cast<int>(fd));
}

IoResult<DirFd> DirFd::create_dir(std::string_view name, std::uint32_t mode) const {
  if (auto made = make_dir(name, mode); !made) return std::unexpected(std::move(made).error());
  // The directory is this call's from here on. A failure to open it or to
  // give it its exact mode removes it again, so that no directory with the
  // umask's mode is left for a later call to take as made. The removal
  // takes only an empty directory, and once it is open only the one made.
  auto dir = open_dir(name);
  if (!dir) {
    (void)unlink_dir(name);
    return dir;
  }
  // The umask narrowed the mkdirat mode; set it exactly.
  if (auto exact = dir->set_mode(mode); !exact) {
    if (auto same = entry_matches_dir(name, *dir); same && *same) (void)unlink_dir(name);
    return std::unexpected(std::move(exact).error());
  }
  return dir;
}

IoResult<void> DirFd::make_dir(std::string_view name, std::uint32_t mode) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const fault::Step step(fault::Op::CreateDir);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_create(this->fd(), *c);
  if (sys::mkdirat(step, effect, this->fd(), c->c_str(), static_cast<mode_t>(mode)) != 0) return last_os_error();
  return {};
}

IoResult<File> DirFd::create_file(std::string_view name, std::uint32_t mode) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  int fd = -1;
  {
    const fault::Step step(fault::Op::CreateFile);
    if (int e = step.error()) return os_error(e);
    fault::Effect effect = fault::will_create(this->fd(), *c);
    fd = sys::openat(step, effect, this->fd(), c->c_str(), kCreateFileFlags, static_cast<mode_t>(mode));
    if (fd < 0) return last_os_error();
  }
  // As for a directory: a failure from here on removes the file again
  // while its name still holds it.
  File file(fd);
  const auto discard = [&](OsError failure) -> IoResult<File> {
    if (auto same = entry_matches_file(name, file); same && *same) (void)unlink_file(name);
    return std::unexpected(std::move(failure));
  };
  auto status = file.stat();
  if (!status) return discard(std::move(status).error());
  if (!S_ISREG(status->st_mode)) return discard(not_regular().error());
  // The umask narrowed the create mode unless it shows exact; set it exactly.
  if ((status->st_mode & 07777) != mode)
    if (auto exact = fchmod_fd(fd, mode); !exact) return discard(std::move(exact).error());
  return file;
}

IoResult<File> DirFd::open_regular(std::string_view name) const { return file_of(open_regular_with_status(name)); }

IoResult<OpenedFile> DirFd::open_regular_with_status(std::string_view name) const {
  return open_file(*this, name, O_RDONLY);
}

std::optional<std::string> DirFd::read_whole_regular(std::string_view name) const {
  auto opened = open_regular_with_status(name);
  if (!opened) return std::nullopt;
  const auto size = static_cast<std::size_t>(opened->status.st_size);
  auto bytes = opened->file.read_up_to(size + 1, size);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

IoResult<File> DirFd::open_regular_read_write(std::string_view name) const {
  return file_of(open_file(*this, name, O_RDWR));
}

IoResult<void> DirFd::create_symlink(std::string_view target, std::string_view name) const {
  // The target is tested before the name and for nothing else.
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(OsError::invalid_input("symlink target contains NUL"));
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const fault::Step step(fault::Op::Symlink);
  if (int e = step.error()) return os_error(e);
  std::string t(target);
  fault::Effect effect = fault::will_create(this->fd(), *c);
  if (sys::symlinkat(step, effect, t.c_str(), this->fd(), c->c_str()) != 0) return last_os_error();
  return {};
}

IoResult<std::string> DirFd::read_link(std::string_view name) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const sys::Read read(fault::ReadStep::ReadLink, name);
  if (int e = read.error()) return os_error(e);
  // readlinkat truncates silently; a result that fills the buffer may have
  // been cut, so grow and read again until it does not.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = sys::readlinkat(read, this->fd(), c->c_str(), buf.data(), buf.size());
    if (n < 0) return last_os_error();
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

IoResult<void> DirFd::rename_replace(std::string_view from, const DirFd& to_dir, std::string_view to) const {
  return rename_with(*this, from, to_dir, to, 0);
}

IoResult<void> DirFd::rename_noreplace(std::string_view from, const DirFd& to_dir, std::string_view to) const {
  return rename_with(*this, from, to_dir, to, RENAME_NOREPLACE);
}

IoResult<void> DirFd::rename_exchange(std::string_view from, const DirFd& to_dir, std::string_view to) const {
  return rename_with(*this, from, to_dir, to, RENAME_EXCHANGE);
}

IoResult<void> DirFd::publish_open_file_noreplace(const File& file, const DirFd& to_dir,
                                                  std::string_view name) {
  auto st = file.stat();
  if (!st) return std::unexpected(std::move(st).error());
  if (!S_ISREG(st->st_mode)) return not_regular();
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const fault::Step step(fault::Op::Link);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_link(file.fd(), to_dir.fd(), *c);
  // linkat never replaces: an existing name fails with EEXIST.
  if (sys::link_descriptor(step, effect, file.fd(), to_dir.fd(), c->c_str()) != 0) return last_os_error();
  return {};
}

IoResult<void> DirFd::link_noreplace(std::string_view name, const DirFd& to_dir, std::string_view to) const {
  auto a = component(name);
  if (!a) return std::unexpected(std::move(a).error());
  auto b = component(to);
  if (!b) return std::unexpected(std::move(b).error());
  const fault::Step step(fault::Op::Link);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_create(to_dir.fd(), *b);
  // Without AT_SYMLINK_FOLLOW a symbolic link is linked itself.
  if (sys::linkat(step, effect, fd(), a->c_str(), to_dir.fd(), b->c_str(), 0) != 0) return last_os_error();
  return {};
}

IoResult<void> DirFd::unlink_file(std::string_view name) const { return unlink_with(*this, name, 0); }

IoResult<void> DirFd::unlink_dir(std::string_view name) const { return unlink_with(*this, name, AT_REMOVEDIR); }

IoResult<void> DirFd::lock_exclusive() const { return flock_fd(fd(), LOCK_EX); }

IoResult<void> DirFd::lock_shared() const { return flock_fd(fd(), LOCK_SH); }

IoResult<bool> DirFd::try_lock_exclusive() const {
  const sys::Read read(fault::ReadStep::Lock);
  if (int e = read.error()) return os_error(e);
  if (sys::flock(read, fd(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return last_os_error();
}

IoResult<void> DirFd::sync() const {
  const fault::Step step(fault::Op::SyncDir);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_sync(fd());
  if (sys::fsync(step, effect, fd()) != 0) return last_os_error();
  return {};
}

IoResult<void> DirFd::sync_filesystem() const {
  const fault::Step step(fault::Op::SyncFs);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_sync_filesystem(fd(), [this] { return sync_filesystem_is_reliable(); });
  if (sys::syncfs(step, effect, fd()) != 0) return last_os_error();
  return {};
}

bool DirFd::sync_filesystem_is_reliable() const {
  switch (fault::detail::filesystem_sync) {
    case fault::FilesystemSync::Reliable: return true;
    case fault::FilesystemSync::Unreliable: return false;
    case fault::FilesystemSync::Detect: break;
  }
  // The kernel does not change under a running process.
  static const std::string release = [] {
    struct utsname name {};
    return ::uname(&name) == 0 ? std::string(name.release) : std::string();
  }();
  struct statfs fs {};
  if (sys::fstatfs(fd(), &fs) != 0) return false;
  return syncfs_is_reliable_for(static_cast<std::uint64_t>(fs.f_type), release);
}

IoResult<std::uint64_t> DirFd::filesystem_type() const {
  struct statfs fs {};
  if (sys::fstatfs(fd(), &fs) != 0) return last_os_error();
  return static_cast<std::uint64_t>(fs.f_type);
}

IoResult<struct stat> DirFd::stat() const { return fstat_fd(fd(), fault::ReadStep::DirStat); }

IoResult<struct stat> DirFd::lstat(std::string_view name) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  const sys::Read read(fault::ReadStep::Lstat, name);
  if (int e = read.error()) return os_error(e);
  struct stat st;
  if (sys::fstatat(read, fd(), c->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
  return st;
}

IoResult<bool> DirFd::entry_matches_dir(std::string_view name, const DirFd& other) const {
  auto entry = lstat(name);
  if (!entry) return std::unexpected(std::move(entry).error());
  auto target = other.stat();
  if (!target) return std::unexpected(std::move(target).error());
  return S_ISDIR(entry->st_mode) && same_identity(*entry, *target);
}

IoResult<bool> DirFd::entry_matches_file(std::string_view name, const File& file) const {
  auto entry = lstat(name);
  if (!entry) return std::unexpected(std::move(entry).error());
  auto target = file.stat();
  if (!target) return std::unexpected(std::move(target).error());
  return S_ISREG(entry->st_mode) && same_identity(*entry, *target);
}

namespace {

// A descriptor of its own on the directory of `dir`, for one listing: the
// handle's read position is never used or moved. Every handle was opened
// with kDirFlags.
IoResult<File> open_listing(int dir) {
  const sys::Read read(fault::ReadStep::List);
  if (int e = read.error()) return os_error(e);
  File listing(sys::openat(read, dir, ".", kDirFlags));
  if (listing.fd() < 0) return last_os_error();
  return listing;
}

EntryType entry_type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::Regular;
    case DT_DIR: return EntryType::Directory;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

// The next record of the listing `fd` past "." and "..", read through
// `buffer` (sized once, never cleared first: the kernel fills it) from
// `offset` up to `filled`; none at the end of the directory.
IoResult<std::optional<NumberedEntry>> next_record(int fd, std::string& buffer, std::size_t& offset,
                                                   std::size_t& filled) {
  constexpr std::size_t kBufferBytes = 32 * 1024;
  for (;;) {
    if (offset >= filled) {
      if (buffer.size() != kBufferBytes) buffer = base::unfilled_string(kBufferBytes);
      const long len = sys::getdents64(fd, buffer.data(), buffer.size());
      if (len < 0) return last_os_error();
      if (len == 0) return std::optional<NumberedEntry>();
      offset = 0;
      filled = static_cast<std::size_t>(len);
    }
    const char* record = buffer.data() + offset;
    unsigned short reclen;
    std::memcpy(&reclen, record + offsetof(struct dirent64, d_reclen), sizeof reclen);
    offset += reclen;
    std::string name(record + offsetof(struct dirent64, d_name));
    if (name == "." || name == "..") continue;
    unsigned char type;
    std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
    ino64_t inode;
    std::memcpy(&inode, record + offsetof(struct dirent64, d_ino), sizeof inode);
    return std::optional<NumberedEntry>(
        NumberedEntry{std::move(name), entry_type_of(type), static_cast<std::uint64_t>(inode)});
  }
}

// The entries `next` gives, sorted by name, or the first `limit` + 1 of
// them in read order.
template <class Entry, class Next>
IoResult<std::vector<Entry>> list_bounded(std::size_t limit, Next&& next) {
  std::vector<Entry> listed;
  for (;;) {
    auto entry = next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    listed.push_back(std::move(**entry));
    if (listed.size() > limit) return listed;  // overflow: read order, unsorted
  }
  // By name, as std::string compares them (unsigned bytes); names in one
  // directory are unique. Each name's first eight bytes, read big-endian
  // (so that they compare as the bytes do, a short name padded with zero
  // bytes, which no name holds), are compared first and the names only
  // where those tie: the large directories listed here (Event shards,
  // object fan-outs) hold names that differ within them, and a sort of
  // thousands of names otherwise spends its time comparing strings.
  struct Keyed {
    std::uint64_t prefix;
    std::size_t at;
  };
  std::vector<Keyed> keys(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string& name = listed[i].name;
    std::uint64_t prefix = 0;
    for (std::size_t k = 0; k < 8; ++k)
      prefix = prefix << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
    keys[i] = Keyed{prefix, i};
  }
  std::sort(keys.begin(), keys.end(), [&listed](const Keyed& a, const Keyed& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : listed[a.at].name < listed[b.at].name;
  });
  std::vector<Entry> sorted;
  sorted.reserve(listed.size());
  for (const Keyed& key : keys) sorted.push_back(std::move(listed[key.at]));
  return sorted;
}

// list_bounded over the raw records read from the open listing `fd`.
IoResult<std::vector<NumberedEntry>> list_records_bounded(int fd, std::size_t limit) {
  std::string buffer;
  std::size_t offset = 0;
  std::size_t filled = 0;
  return list_bounded<NumberedEntry>(limit, [&] { return next_record(fd, buffer, offset, filled); });
}

// The names of a listing, in its order.
template <class Entry>
IoResult<std::vector<std::string>> names_of(IoResult<std::vector<Entry>> listed) {
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (Entry& entry : *listed) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace

IoResult<EntryReader> DirFd::entries() const {
  auto listing = open_listing(fd());
  if (!listing) return std::unexpected(listing.error());
  return EntryReader(std::move(*listing));
}

IoResult<std::vector<DirEntry>> DirFd::list_entries_bounded(std::size_t limit) const {
  auto reader = entries();
  if (!reader) return std::unexpected(reader.error());
  return list_bounded<DirEntry>(limit, [&] { return reader->next_entry(); });
}

IoResult<std::vector<NumberedEntry>> list_numbered_entries_bounded(const DirFd& dir, std::size_t limit) {
  auto listing = open_listing(dir.fd());
  if (!listing) return std::unexpected(listing.error());
  return list_records_bounded(listing->fd(), limit);
}

IoResult<std::vector<std::string>> DirFd::list_names_bounded(std::size_t limit) const {
  return names_of(list_entries_bounded(limit));
}

IoResult<std::vector<std::string>> DirFd::list_own_names_bounded(std::size_t limit, bool fresh) const {
  const sys::Read read(fault::ReadStep::List);
  if (int e = read.error()) return os_error(e);
  if (!fresh && sys::lseek(read, fd(), 0, SEEK_SET) < 0) return last_os_error();
  return names_of(list_records_bounded(fd(), limit));
}

IoResult<std::optional<std::string>> EntryReader::next() {
  auto entry = next_entry();
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*entry)->name));
}

IoResult<std::optional<DirEntry>> EntryReader::next_entry() {
  auto record = next_record(file_.fd(), buffer_, offset_, filled_);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::optional<DirEntry>();
  return std::optional<DirEntry>(DirEntry{std::move((*record)->name), (*record)->type});
}

IoResult<void> DirFd::set_mode(std::uint32_t mode) const { return fchmod_fd(fd(), mode); }

IoResult<void> DirFd::set_file_mode(const File& file, std::uint32_t mode) {
  return fchmod_fd(file.fd(), mode);
}

IoResult<void> DirFd::set_entry_mode(std::string_view name, std::uint32_t mode) const {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  // A path descriptor names the entry itself without opening its contents,
  // so a mode that allows no reading or writing is no obstacle; the change
  // goes through the descriptor's own name in /proc, which resolves to that
  // very inode, never to anything a name could be swapped for.
  const sys::Read read(fault::ReadStep::OpenRegular, name);
  if (int e = read.error()) return os_error(e);
  const int fd = sys::openat(read, this->fd(), c->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  const File held(fd);
  auto st = fstat_fd(fd, fault::ReadStep::FileStat);
  if (!st) return std::unexpected(std::move(st).error());
  if (S_ISLNK(st->st_mode)) return os_error(ELOOP);
  const fault::Step step(fault::Op::SetMode);
  if (int e = step.error()) return os_error(e);
  fault::Effect effect = fault::will_set_mode(fd);
  if (sys::chmod_descriptor(step, effect, fd, static_cast<mode_t>(mode)) != 0) return last_os_error();
  return {};
}

bool is_resource_exhaustion(const OsError& error) {
  return error.is(EMFILE) || error.is(ENFILE) || error.is(ENOMEM);
}

bool is_resource_exhaustion(const error::Error& error) {
  const OsError* cause = error.cause();
  return cause != nullptr && is_resource_exhaustion(*cause);
}

bool is_storage_failure(const OsError& error) {
  return error.is(EIO) || error.is(ENOSPC) || error.is(EDQUOT) || error.is(EROFS);
}

bool is_storage_failure(const error::Error& error) {
  const OsError* cause = error.cause();
  return cause != nullptr && is_storage_failure(*cause);
}

namespace {
// Descriptors the table is grown to hold at start: the store's remembered
// shard directories, an Event namespace's shards and a pool's open files,
// with room to spare.
constexpr std::size_t kDescriptorTableAhead = 4096;
}  // namespace

std::size_t descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

void raise_descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // The kernel grows a process's descriptor table by doubling it, and a
  // process whose threads share the table waits for a whole RCU grace
  // period at each growth: tens of milliseconds on a busy machine, every
  // time a pool of readers crosses 256 or 512 open descriptors. Grown here,
  // while the process has one thread, it costs a small allocation; a table
  // never shrinks, so the descriptor taken for it is closed at once.
  const std::size_t room = std::min<std::size_t>(descriptor_limit(), kDescriptorTableAhead);
  for (int fd = 0; fd <= 2 && room > 3; ++fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(room - 1));
    if (high < 0) continue;
    sys::close(high);
    break;
  }
}

bool syncfs_is_reliable_for(std::uint64_t filesystem_type, std::string_view kernel_release) {
  // Local file systems whose sync_fs writes back every dirty page and
  // commits their metadata (journal, log, transaction or checkpoint), and
  // tmpfs, which keeps nothing anywhere else.
  switch (filesystem_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      break;
    default:
      return false;
  }
  // syncfs reports write-back errors from Linux 5.8 on; before, it answered
  // success whatever was lost.
  unsigned major = 0;
  unsigned minor = 0;
  const char* const end = kernel_release.data() + kernel_release.size();
  auto parsed = std::from_chars(kernel_release.data(), end, major);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '.') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, minor);
  if (parsed.ec != std::errc()) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

IoResult<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSYS) break;
    return n < 0 ? last_os_error() : os_error(EIO);
  }
  if (filled == out.size()) return {};
  // No getrandom: the random device, read to the end of what is needed.
  const int fd = sys::open_random_device();
  if (fd < 0) return last_os_error();
  File device(fd);
  while (filled < out.size()) {
    const ssize_t n = sys::read_random_device(device.fd(), out.data() + filled, out.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? last_os_error() : os_error(EIO);
  }
  return {};
}

namespace {

// The per-process half of every staging name: the process ID and a random
// base, read once (and again in a forked child, which must not repeat its
// parent's names); each name then adds a counter to the base, so that a
// name costs no system call. Two threads that draw the base at once may
// each keep their own: names still differ by the counter, and the
// exclusive create stays the real guard.
std::atomic<std::int64_t> g_name_pid{0};
std::atomic<std::uint64_t> g_name_base{0};
std::atomic<std::uint64_t> g_name_counter{0};

void forget_name_source() { g_name_pid.store(0, std::memory_order_relaxed); }

std::uint64_t draw_random_base() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    // The random source failed; a clock reading still moves on to another name.
    random = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return random;
}

}  // namespace

std::string temporary_name(std::string_view prefix) {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, forget_name_source) == 0;
  std::int64_t pid = g_name_pid.load(std::memory_order_acquire);
  if (pid == 0 || !registered) {
    g_name_base.store(draw_random_base(), std::memory_order_relaxed);
    pid = ::getpid();
    g_name_pid.store(pid, std::memory_order_release);
  }
  const std::uint64_t random =
      g_name_base.load(std::memory_order_relaxed) + g_name_counter.fetch_add(1, std::memory_order_relaxed);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(prefix);
  name += std::to_string(pid);
  name += '-';
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(random >> shift) & 0xf];
  return name;
}

}  // namespace quorl::unix_fs
