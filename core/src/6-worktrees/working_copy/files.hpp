// The file steps every part of the repository-root working copy builds on.
//
// The working copy never trusts a name in the control directory by itself.
// Each file and directory it relies on is opened through a handle without
// following links or crossing mounts, its type and mode are checked on the
// open handle, and its identity (device and inode) is compared with what was
// recorded or with what a second look at the name reports. An identity or a
// status that changes between two looks is SourceChanged naming the entry;
// the working copy's own inconsistent state is InvalidWorkingCopy with a
// fixed detail text; a failed system call is Io with a fixed action text.
//
// Files the working copy creates get mode 0600 and directories 0700, set
// exactly on creation. Staging names end in the 32 lowercase hex digits of 16
// random bytes; exclusive creation, not the randomness, is what makes a name
// unique between processes. Nothing here removes what it created: a caller
// that fails after a creation leaves the entry behind for its own cleanup.
//
// Paths passed in are for messages only; every step works on handles and
// single name components.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "working_copy/names.hpp"

namespace quorl::error {
class Error;
}

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// The device and inode of an open file or directory, as its status reports
// them. The seven identities a sync journal keeps are of this kind.
using FileIdentity = unix_fs::EntryId;

// How many taken names a random creation tries before it gives up.
inline constexpr int kRandomNameAttempts = 128;

using RandomBytes = std::array<std::uint8_t, 16>;
// Where a random creation draws its bytes: random_bytes of the repository,
// or a fixed sequence in a test that must make every name taken.
using RandomSource = std::function<Result<RandomBytes>()>;

// InvalidWorkingCopy with a fixed detail text.
error::Error invalid(std::string detail);
// A listing's bound when the caller takes every name.
inline constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();
// Syncs the open directory; Io `action` at `path` when that fails.
Result<void> sync_directory(const unix_fs::DirFd& dir, std::string_view action, const std::string& path);

// A failed open, listing or read of one of the working copy's own entries:
// Io `action` at `path` when the process or the system ran out of
// descriptors or memory (unix_fs::is_resource_exhaustion), which a retry may
// cure; otherwise InvalidWorkingCopy `detail`, the entry not being what the
// working copy leaves.
error::Error open_failure(const error::OsError& error, std::string_view action, std::string path, std::string detail);

// The identity of an open directory; Io "inspect working-copy directory
// identity" at `path`.
Result<FileIdentity> fd_identity(const unix_fs::DirFd& dir, std::string_view path);
// The identity of an open file; Io "inspect working-copy file identity".
Result<FileIdentity> file_identity(const unix_fs::File& file, std::string_view path);
// Success when the open directory is `expected`; SourceChanged at `path`
// when it is another, Io as fd_identity when its status cannot be read.
Result<void> require_identity(const unix_fs::DirFd& dir, const FileIdentity& expected, std::string_view path);

// Success when the name `name` of `dir` still denotes the open `file` (a
// regular file of its identity): Io `verify_action` at `path` when the name
// cannot be inspected, SourceChanged at `path` for anything else there.
Result<void> require_entry_is_file(const unix_fs::DirFd& dir, std::string_view name, const unix_fs::File& file,
                                   std::string_view verify_action, const std::string& path);
// The same for the open directory `dir` under the name `name` of `parent`.
Result<void> require_entry_is_dir(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                                  std::string_view verify_action, const std::string& path);

// 16 bytes of the operating system's random source; Io "generate
// working-copy randomness for" the control directory.
Result<RandomBytes> random_bytes(const repository::Repository& repo);

struct RandomFile {
  std::string name;
  unix_fs::File file;
};

// Creates `prefix` + 32 hex digits exclusively in `dir`, mode 0600, drawing
// new bytes for a taken name at most kRandomNameAttempts times in all. Any
// other failure is Io "create working-copy temporary file" at the control
// directory's `tmp`, whatever `dir` is; a failure of the random source
// passes unchanged; every name taken is InvalidWorkingCopy "could not
// allocate a unique working-copy temporary file".
Result<RandomFile> create_random_file(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                      std::string_view prefix);
Result<RandomFile> create_random_file(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                      std::string_view prefix, const RandomSource& random);

struct RandomDirectory {
  std::string name;
  unix_fs::DirFd dir;
};

// The same for a sync operation being prepared: "working-copy-sync-prepare-"
// + 32 hex digits in `tmp`, mode 0700; Io "create working-copy operation
// directory", and "could not allocate a unique working-copy operation
// directory" when every name is taken.
Result<RandomDirectory> create_random_directory(const repository::Repository& repo, const unix_fs::DirFd& tmp);
Result<RandomDirectory> create_random_directory(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                                const RandomSource& random);

// The repository's `tmp`, opened from the control directory without
// following links or crossing a mount (Io "open repository temporary
// directory"), then proved to be the directory the name still holds (Io
// "verify repository temporary directory" when either status cannot be
// read, SourceChanged when they differ). Its mode is not examined: `tmp`
// belongs to the repository, not to the working copy.
Result<unix_fs::DirFd> open_temporary(std::string_view control_path, const unix_fs::DirFd& control);

// The directory `name` of `parent` when it exists: nothing when it does not.
// It must open as a directory without following links or crossing mounts
// (else InvalidWorkingCopy "cannot open optional cleanup directory {}: {}",
// or Io "open cleanup directory" when descriptors or memory ran out),
// have mode 0700, be `expected` and still be the entry of that name (Io
// "verify cleanup directory" when a status cannot be read; SourceChanged at
// `path` for another identity).
Result<std::optional<unix_fs::DirFd>> open_optional_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                              const FileIdentity& expected,
                                                              std::string_view path);

// A directory with permission bits exactly 0700 (set-ID and sticky bits are
// not examined), else InvalidWorkingCopy "directory {} must have mode 0700".
Result<void> require_directory_mode(const unix_fs::DirFd& dir, std::string_view path);
// A regular file with permission bits exactly 0600 and exactly `size`
// bytes, else InvalidWorkingCopy "file {} must have mode 0600 and exactly {}
// bytes".
Result<void> require_file_mode_and_size(const unix_fs::File& file, std::string_view path, std::uint64_t size);
// The same for a sync journal, whose two versions have 316 and 670 bytes:
// "file {} must have mode 0600 and one of the supported lengths [316, 670]".
Result<void> require_file_mode_and_sizes(const unix_fs::File& file, std::string_view path);

}  // namespace quorl::working_copy
