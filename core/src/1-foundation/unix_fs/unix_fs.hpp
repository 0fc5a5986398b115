// unix_fs: every file-system access of the system, relative to open directories.
//
// A DirFd is a handle on one open directory; each operation names exactly one
// entry of that directory by a single path component, checked by `component`
// before any system call. Only `DirFd::open_ambient` takes a whole path, to get
// the first handle. The invariants every caller builds on:
//   - a symbolic link in the final position is never followed;
//   - every file opened, created or published is a regular file;
//   - creation is exclusive, and publication and no-replace renames never
//     replace an existing entry;
//   - every descriptor carries close-on-exec.
// The layer never retries (beyond EINTR inside the read and write loops),
// never cleans up after a failure, and adds no context to one: each operation
// returns its value or the OS error unchanged, and the caller names the action
// and path. Modes are always the caller's; nothing here chooses one.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/os_error.hpp"

namespace quorl::error {
class Error;
}

namespace quorl::unix_fs {

template <class T>
using IoResult = std::expected<T, error::OsError>;

// The message of every opened, created or published entry that is not a
// regular file.
inline constexpr std::string_view kNotRegularFile = "opened entry is not a regular file";

// Validates one path component (any bytes but "/" and NUL, not empty, not "."
// or "..") and returns it as a NUL-terminated copy for a system call. No length
// limit applies here; the kernel's limit applies at the call.
IoResult<std::string> component(std::string_view bytes);

// A staging name for exclusive creation: `prefix`, the process ID in decimal,
// "-" and 16 lowercase hex digits: a random base drawn once per process plus
// a per-process counter, so names of one process never repeat and names
// of two processes rarely meet. Uniqueness rests on the
// exclusive create that uses it (callers retry a taken name a bounded number
// of times), not on the randomness.
std::string temporary_name(std::string_view prefix);

// Fills `out` from the operating system's random source: getrandom,
// retried when interrupted and continued after a short read, or the system
// random device where the call does not exist.
IoResult<void> fill_random(std::span<std::uint8_t> out);

// The identity of a file-system entry: its device and inode. Two statuses
// with one identity describe the same entry, whatever its names. Ordered by
// device, then inode, so that sets and maps can hold identities.
struct EntryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  static EntryId of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  }
  friend auto operator<=>(const EntryId&, const EntryId&) = default;
};

// True when a resource of the process or the system ran out (EMFILE, ENFILE,
// ENOMEM): a step that fails so says nothing about what it was reading, and
// a retry may well succeed. Such a failure, while opening, listing or
// reading any file or directory of a repository or a source, is reported as
// the I/O failure it is (Io, with its action and path), never as damage of
// what was being read nor as a change of it.
bool is_resource_exhaustion(const error::OsError& error);
// True for an Io error whose cause is resource exhaustion: a caller that
// words another error into its own passes this one on unchanged.
bool is_resource_exhaustion(const error::Error& error);

// True when the storage refused or lost a change (EIO, ENOSPC, EDQUOT,
// EROFS): the device failed, or the file system is full, over quota or
// mounted read-only. Such a failure at a write, sync or rename says nothing
// about the file being written nor about what the repository holds, and a
// retry may well succeed once room is made: it is reported as the I/O
// failure it is (Io, with its action and path), never as damage.
bool is_storage_failure(const error::OsError& error);
// True for an Io error whose cause is such a storage failure: a caller that
// words another error into its own passes this one on unchanged.
bool is_storage_failure(const error::Error& error);

// How many descriptors the process may hold open at once: its soft limit
// (RLIMIT_NOFILE), the largest size where it has none, or 1,024 where it
// cannot be read.
std::size_t descriptor_limit();
// Raises that soft limit to the hard one, where it is lower (a refusal
// leaves it as it was), and grows the process's descriptor table ahead to
// hold a few thousand descriptors, keeping none open. Call first thing,
// before any thread starts: growing the table later makes every thread
// that shares it wait for the kernel's grace period.
void raise_descriptor_limit();

// The rule behind DirFd::sync_filesystem_is_reliable: the file system type
// (statfs f_type) and the running kernel's release ("6.1.0-18-amd64").
bool syncfs_is_reliable_for(std::uint64_t filesystem_type, std::string_view kernel_release);

// An open file that owns its descriptor and closes it when released.
class File {
 public:
  // Takes ownership of `fd`.
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }

  // Writes every byte at the current position, looping over short writes and
  // EINTR.
  IoResult<void> write_all(std::string_view bytes);
  // Reads from the current position until `max` bytes or the end of the file,
  // whichever comes first. A caller bounding its input passes limit + 1 and
  // treats a longer result as over the limit. A caller that knows how many
  // bytes to expect (from the file's status, read from the start) passes
  // that as `expected`: the buffer then starts one byte larger, and when the
  // first read returns exactly `expected` bytes of the room it was offered,
  // that short read of a regular file is its end and no second read is
  // made. A file that grew fills the spare byte and is read on to its end
  // (or `max`), so the caller still sees the change; 0 means no expectation.
  IoResult<std::string> read_up_to(std::size_t max, std::size_t expected = 0);
  // Fills `buf` from the current position; fails if the file ends first.
  IoResult<void> read_exact(std::span<char> buf);
  // Reads at `offset` until `buf` is full or the file ends; returns the count.
  IoResult<std::size_t> pread(std::span<char> buf, std::uint64_t offset) const;
  // fsync: the contents and status of the file are durable.
  IoResult<void> sync();
  IoResult<struct stat> stat() const;
  // Moves the position back to the start of the file.
  IoResult<void> rewind();
  // ftruncate to `length` bytes.
  IoResult<void> set_len(std::uint64_t length);
  // An advisory exclusive lock on the open file, without waiting: false when
  // another open description holds a lock on it. It lasts until this File
  // is closed.
  IoResult<bool> try_lock_exclusive() const;

 private:
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  int fd_ = -1;
};

// Reads the process's standard input from its current position until `max`
// bytes or its end, as File::read_up_to does; the descriptor stays open.
IoResult<std::string> read_standard_input_up_to(std::size_t max);

// Writes every byte to a descriptor the process was given (its standard
// output or error, a pipe), looping over short writes and EINTR. It is the
// program's output channel, not a step on a repository's files: the fault
// seam neither counts nor journals it.
IoResult<void> write_stream_all(int fd, std::string_view bytes);

// Status of a descriptor its owner keeps open, a file or a directory, as
// File::stat reads it (the power-cut journal's view of the descriptor a
// step acts on).
IoResult<struct stat> descriptor_status(int fd);
// The current position of such a descriptor (where its next write goes).
IoResult<std::uint64_t> descriptor_position(int fd);

// An open regular file with its status, read through the descriptor right
// after it was opened.
struct OpenedFile {
  File file;
  struct stat status;
};

// The type of a directory entry as the directory read reports it. The
// report comes with the name, at no cost, but a file system may decline to
// give it (Unknown): a caller that must know then asks lstat. It describes
// the entry itself: a symbolic link is Symlink, never what it points to.
enum class EntryType : std::uint8_t { Unknown, Regular, Directory, Symlink, Other };

// One name of a directory with its reported type.
struct DirEntry {
  std::string name;
  EntryType type = EntryType::Unknown;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The names of one directory, one at a time in the order the file system
// returns them, without "." and "..". It reads through a descriptor of its
// own, so the handle it was opened from never has its position moved, and it
// holds one buffer of entries however large the directory is.
class EntryReader {
 public:
  // The next name, or none at the end of the directory.
  IoResult<std::optional<std::string>> next();
  // The next name with its reported type, or none at the end.
  IoResult<std::optional<DirEntry>> next_entry();

 private:
  friend class DirFd;
  explicit EntryReader(File file) : file_(std::move(file)) {}

  File file_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

// Shared ownership of one open directory descriptor: copies share it, and it
// is closed when the last copy is released. Stores nothing else (no path, no
// identity); callers re-check identities themselves.
class DirFd {
 public:
  // openat(AT_FDCWD, path): intermediate components may be symbolic links, the
  // last may not. A path holding NUL fails with EINVAL.
  static IoResult<DirFd> open_ambient(std::string_view path);
  // An absolute path opened from "/" one component at a time, none followed
  // if it is a symbolic link. A relative path is an invalid-input error
  // "directory anchor must be absolute", a ".." component the
  // invalid-input error "canonical directory contains a non-normal
  // component"; empty and "." components are skipped.
  static IoResult<DirFd> open_absolute(std::string_view path);

  // A handle on a directory descriptor that its owner keeps open and
  // closes (the descriptor a file-layer step acts in, as the power-cut
  // journal sees it): every copy uses it, none closes it. It must outlive
  // them.
  static DirFd borrowed(int fd);

  int fd() const { return owned_->fd; }

  IoResult<DirFd> open_dir(std::string_view name) const;
  // The directory above this one (".."); the root of a file system is its
  // own parent.
  IoResult<DirFd> open_parent() const;
  // As open_dir, but refuses to cross a mount point (EXDEV) or to pass any
  // symbolic link, through openat2 with no fallback.
  IoResult<DirFd> open_dir_no_xdev(std::string_view name) const;
  // mkdirat, open, then fchmod so the mode is exact whatever the umask. A
  // failure after the mkdirat removes the directory again (only while it is
  // empty and, once opened, still the one made), so that no directory with
  // the umask's mode is left behind.
  IoResult<DirFd> create_dir(std::string_view name, std::uint32_t mode) const;
  // mkdirat alone, the mode narrowed by the umask as for any new directory
  // of the user's; nothing is opened. A CreateDir step of the fault seam,
  // whose entry a power cut loses until this directory is synced.
  IoResult<void> make_dir(std::string_view name, std::uint32_t mode) const;
  // Exclusive create (an existing file, directory or symbolic link, dangling
  // or not, fails with EEXIST), opened read-write, then fchmod to the exact
  // mode unless the umask left it so. A failure after the create removes
  // the file again while its name still holds it.
  IoResult<File> create_file(std::string_view name, std::uint32_t mode) const;
  // Opens an existing regular file without following a final symbolic link
  // and without blocking on a FIFO or device.
  IoResult<File> open_regular(std::string_view name) const;
  // As open_regular, with the status that the open reads anyway to refuse
  // every other kind of entry: a caller that needs the opened file's status
  // takes it from here rather than asking again.
  IoResult<OpenedFile> open_regular_with_status(std::string_view name) const;
  // The bytes of the regular file `name`, read whole through one descriptor;
  // none when there is no such file, it cannot be read, or its size changed
  // while it was read. For derived files, whose absence only costs speed.
  std::optional<std::string> read_whole_regular(std::string_view name) const;
  IoResult<File> open_regular_read_write(std::string_view name) const;

  IoResult<void> create_symlink(std::string_view target, std::string_view name) const;
  IoResult<std::string> read_link(std::string_view name) const;

  // Replaces an existing destination entry.
  IoResult<void> rename_replace(std::string_view from, const DirFd& to_dir, std::string_view to) const;
  // Never replaces: fails with EEXIST if the destination name is taken.
  IoResult<void> rename_noreplace(std::string_view from, const DirFd& to_dir, std::string_view to) const;
  // Atomically swaps two entries; both must exist.
  IoResult<void> rename_exchange(std::string_view from, const DirFd& to_dir, std::string_view to) const;
  // Gives an open regular file the name `name` in `to_dir` through a link of
  // "/proc/self/fd/N"; never replaces (EEXIST if the name is taken).
  static IoResult<void> publish_open_file_noreplace(const File& file, const DirFd& to_dir,
                                                    std::string_view name);
  // Gives the entry `name` (a file, or a symbolic link itself, never
  // followed) a second name `to` in `to_dir`; never replaces (EEXIST if the
  // name is taken). A directory cannot be linked (EPERM).
  IoResult<void> link_noreplace(std::string_view name, const DirFd& to_dir, std::string_view to) const;

  IoResult<void> unlink_file(std::string_view name) const;
  // The directory must be empty.
  IoResult<void> unlink_dir(std::string_view name) const;

  // Advisory locks on the open directory; they block without a time limit and
  // last until the last copy of this DirFd is released.
  IoResult<void> lock_exclusive() const;
  IoResult<void> lock_shared() const;
  // The exclusive lock without waiting: false when another open description
  // holds a lock on the directory.
  IoResult<bool> try_lock_exclusive() const;

  // fsync of the directory: its entries are durable.
  IoResult<void> sync() const;
  // syncfs of the directory's whole file system: every write made on it so
  // far is flushed, whoever made it. Whether that makes the writes durable
  // and reports their failures depends on the file system: see
  // sync_filesystem_is_reliable.
  IoResult<void> sync_filesystem() const;
  // True when one sync_filesystem makes every earlier write on this
  // directory's file system durable (data and metadata) and fails when any of
  // them could not be written back since the directory was opened: a local
  // ext2/3/4, XFS, Btrfs or F2FS file system, or tmpfs (nothing to write
  // back), under Linux 5.8 or later (earlier kernels drop write-back errors
  // from syncfs). False for everything else (network, FUSE, overlay,
  // unknown) and when it cannot tell; there each entry must be synced itself.
  bool sync_filesystem_is_reliable() const;
  // The type of the directory's file system (statfs f_type).
  IoResult<std::uint64_t> filesystem_type() const;
  // Status of the directory itself.
  IoResult<struct stat> stat() const;
  // Status of an entry; a symbolic link is described, not followed.
  IoResult<struct stat> lstat(std::string_view name) const;

  // True when the entry is a directory with the same device and inode as
  // `other`; a missing entry is an error, not false.
  IoResult<bool> entry_matches_dir(std::string_view name, const DirFd& other) const;
  // True when the entry is a regular file with the same device and inode as
  // `file`; a missing entry is an error, a symbolic link is false.
  IoResult<bool> entry_matches_file(std::string_view name, const File& file) const;

  // The names of the directory (without "." and ".."), holding at most
  // limit + 1. A complete listing is sorted by unsigned bytes; an overflowing
  // one holds exactly limit + 1 names in read order, unsorted. Reads through a
  // separate descriptor, so this handle's position never moves.
  IoResult<std::vector<std::string>> list_names_bounded(std::size_t limit) const;
  // The same listing read through this handle's own descriptor, rewound
  // first: one open and one close fewer than list_names_bounded. Only for a
  // handle its caller opened and holds alone, so that nothing else reads or
  // moves its position meanwhile; the position is left wherever the reads
  // stopped. The same fault step as every listing. `fresh`: the caller has
  // just opened the handle and nothing has read through it, so it stands at
  // the listing's start already and is not rewound (one call fewer).
  IoResult<std::vector<std::string>> list_own_names_bounded(std::size_t limit, bool fresh = false) const;
  // The same listing with each entry's reported type, from the same reads
  // of the directory: a caller that needs only to tell regular files from
  // the rest need not ask for the status of each (but must for Unknown).
  IoResult<std::vector<DirEntry>> list_entries_bounded(std::size_t limit) const;
  // The names one at a time, for walks that stop at the first bad entry.
  IoResult<EntryReader> entries() const;

  IoResult<void> set_mode(std::uint32_t mode) const;
  static IoResult<void> set_file_mode(const File& file, std::uint32_t mode);
  // The mode of the entry `name`, a file or a directory, whatever its
  // current mode allows (nothing is opened for reading or writing); a
  // symbolic link is refused with ELOOP, never followed.
  IoResult<void> set_entry_mode(std::string_view name, std::uint32_t mode) const;

 private:
  struct Owned {
    explicit Owned(int fd, bool closes = true) : fd(fd), closes(closes) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned();
    const int fd;
    const bool closes;  // false for a borrowed descriptor
  };

  explicit DirFd(int fd) : owned_(std::make_shared<const Owned>(fd)) {}
  explicit DirFd(std::shared_ptr<const Owned> owned) : owned_(std::move(owned)) {}

  std::shared_ptr<const Owned> owned_;
};

}  // namespace quorl::unix_fs
