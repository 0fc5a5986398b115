// The file-system steps of `object get`, every one relative to an open
// directory and none following a symbolic link in its last component.
//
// Statuses are compared by device and inode ("identity"); a file that must
// be unchanged across a read is compared by unix_fs::same_status. Whatever
// is missing, has another identity, type or mode where a precise one is
// expected is SourceChanged at the path concerned.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::local_commands {

// A file opened for verification with its status at opening.
struct OpenFile {
  unix_fs::File file;
  struct stat status;
};

bool same_identity(const struct stat& status, std::uint64_t device, std::uint64_t inode);

// An absolute path opened from "/" one component at a time, none followed if
// it is a symbolic link. A relative path or a ".." component is an
// invalid-input error; "." and empty components are skipped.
unix_fs::IoResult<unix_fs::DirFd> open_absolute_directory(std::string_view path);

// Whether `candidate` is `ancestor` or lies below it, found by walking ".."
// up from the candidate to the root of the file system.
unix_fs::IoResult<bool> directory_is_within(const unix_fs::DirFd& candidate, const unix_fs::DirFd& ancestor);

// Io "inspect local-command entry at" on anything but present or absent.
Result<bool> entry_exists(const unix_fs::DirFd& dir, std::string_view name, std::string_view path);

// The entry's status, none when absent, else the system error.
unix_fs::IoResult<std::optional<struct stat>> lstat_optional(const unix_fs::DirFd& dir, std::string_view name);

unix_fs::IoResult<unix_fs::DirFd> open_directory_at(const unix_fs::DirFd& dir, std::string_view name);

// The entry names, sorted by bytes. Only small directories are listed here;
// one with more than kListNamesBound entries answers an unsorted
// kListNamesBound + 1 of them, which no caller takes for its expected few.
inline constexpr std::size_t kListNamesBound = 1024;
Result<std::vector<std::string>> list_names(const unix_fs::DirFd& dir, std::string_view path);

// Whether `name` in `parent` is currently the directory `dir`; absent is no.
Result<bool> directory_name_matches_fd(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir);

// A new regular file of mode exactly 0600, opened read-write; never an
// existing entry.
Result<unix_fs::File> create_regular_file(const unix_fs::DirFd& dir, std::string_view name, std::string_view path);

// An existing regular file of mode exactly 0600, opened read-only; anything
// else, a missing file included, is SourceChanged at `path`. An open that
// ran out of descriptors or memory is Io "open local-command file at".
Result<OpenFile> open_exact_regular_file(const unix_fs::DirFd& dir, std::string_view name, std::string_view path);

// The file holds exactly `expected` and did not change while it was read.
Result<void> verify_file_bytes(unix_fs::File& file, const struct stat& status, std::string_view expected,
                               std::string_view path);

}  // namespace quorl::local_commands
