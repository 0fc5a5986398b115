// Extended attributes of an open file or directory: the two steps the file
// layer offers on them. Setting one is a mutating step of the fault seam (Op::SetXattr,
// with its power-cut effect: durable once the file is synced); reading one
// is a read step (ReadStep::Xattr).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

// fsetxattr: the extended attribute `name` (a full name such as "user.x")
// of `file` set to `value`, created or replaced. A file system that keeps
// no such attributes answers ENOTSUP.
IoResult<void> set_xattr(File& file, std::string_view name, std::string_view value);

// fgetxattr: the value of the extended attribute `name` of `file`, or none
// when the file has no such attribute or its file system keeps none. A value
// longer than `max` bytes is a failure (ERANGE), never a shortened value.
IoResult<std::optional<std::string>> get_xattr(const File& file, std::string_view name, std::size_t max);

// The same two steps on an open directory; a set is durable once the
// directory is synced.
IoResult<void> set_xattr(const DirFd& dir, std::string_view name, std::string_view value);
IoResult<std::optional<std::string>> get_xattr(const DirFd& dir, std::string_view name, std::size_t max);

}  // namespace quorl::unix_fs
