// Stable reads of live source: a regular file's bytes or a symbolic link's
// target exactly as the entry held them during one interval in which it did
// not change. Each read is bracketed by status records (same_stat): of the
// name before, of the file once open (the same inode), and of the name after
// (still that inode, unchanged); any difference, or a byte count that disagrees
// with the size, is SourceChanged rather than a mixture of two versions.
//
// Operating-system failures are classified: "not found", "not a directory" and
// the file layer's refusal of an entry of the wrong kind mean the source moved
// under the reader (SourceChanged); everything else, a refused symbolic link
// or mount crossing included, is a genuine Io failure.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::object {
class Object;
}

namespace quorl::store {
class WriteBatch;
}

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// The largest regular file a capture reads: the object store's Blob limit.
inline constexpr std::uint64_t kMaxSourceFileBytes = 67'108'864;

// SourceChanged at `display_path` for ENOENT, ENOTDIR and the file layer's
// invalid-data refusal; otherwise Io with `action`, the path and the error.
error::Error capture_error(std::string_view action, std::string_view display_path, error::OsError source);

// A regular file's bytes and whether any execute bit (0111) is set.
struct StableFile {
  std::string bytes;
  bool executable = false;
};

// Reads the regular file `name` of `parent`, whose status the caller took
// with lstat as `expected`. A size above 64 MiB fails with PayloadTooLarge
// before anything is opened; at most 64 MiB + 1 bytes are ever read.
Result<StableFile> read_stable_regular_file(const unix_fs::DirFd& parent, std::string_view name,
                                            std::string_view display_path, const struct stat& expected);

// The same read into `buffer`, whose capacity is reused from file to file;
// on success it holds exactly the file's bytes. Returns the executable flag.
Result<bool> read_stable_regular_file_into(const unix_fs::DirFd& parent, std::string_view name,
                                           std::string_view display_path, const struct stat& expected,
                                           std::string& buffer);

// Reads the target of the symbolic link `name` (lstat record `expected`),
// checks it with validate_symlink_target, and requires the link unchanged.
Result<std::string> read_stable_symlink(const unix_fs::DirFd& parent, std::string_view name,
                                        std::string_view display_path, const struct stat& expected);

// The identity of a Blob's bytes or of a typed object. With `identify_only`
// the identity is only computed: nothing is stored, no counter moves, and
// Blob bytes are left in place (a caller may reuse the buffer). Otherwise
// the object is stored (consumed), through `batch` when one is given, and
// counted in `objects_written` or `objects_reused`; the store's limits,
// format gate and failures apply.
Result<id::ObjectId> identify_object(const repository::Repository& repo, std::string&& blob_bytes,
                                     bool identify_only, CaptureStats& stats, store::WriteBatch* batch = nullptr);
Result<id::ObjectId> identify_object(const repository::Repository& repo, object::Object&& object,
                                     bool identify_only, CaptureStats& stats, store::WriteBatch* batch = nullptr);

}  // namespace quorl::checkpoint
