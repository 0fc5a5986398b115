/*
 * Sets and reads extended attributes through two helpers that work on a bare descriptor, so the
 * File and DirFd overloads share the same fault steps and error handling. Each helper opens its
 * step first and returns that step's error before any system call is made.
 */
#include "unix_fs/xattr.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <utility>

#include "unix_fs/fault.hpp"
#include "unix_fs/system_calls.hpp"

namespace quorl::unix_fs {

namespace {

IoResult<void> set_on(int fd, std::string_view name, std::string_view value) {
  // The system call needs a NUL-terminated name, which a string_view does not promise.
  const std::string key(name);
  const fault::Step step(fault::Op::SetXattr);
  if (int e = step.error()) return std::unexpected(error::OsError::from_errno(e));
  fault::Effect effect = fault::will_set_xattr(fd, key);
  // The length is passed along, so a value may hold NUL bytes.
  if (sys::fsetxattr(step, effect, fd, key.c_str(), value.data(), value.size()) != 0)
    return std::unexpected(error::OsError::from_errno(errno));
  return {};
}

IoResult<std::optional<std::string>> get_from(int fd, std::string_view name, std::size_t max) {
  const std::string key(name);
  const sys::Read read(fault::ReadStep::Xattr, name);
  if (int e = read.error()) return std::unexpected(error::OsError::from_errno(e));
  // A value longer than the buffer fails with ERANGE rather than being cut.
  std::string value(max, '\0');
  const ssize_t n = sys::fgetxattr(read, fd, key.c_str(), value.data(), value.size());
  if (n < 0) {
    // Absence is a success holding no value, distinct from an attribute whose value is an empty
    // string.
    if (errno == ENODATA || errno == ENOTSUP) return std::optional<std::string>();
    return std::unexpected(error::OsError::from_errno(errno));
  }
  // Drops the unused filler: with max 64 and a 5-byte value, 59 NULs go.
  value.resize(static_cast<std::size_t>(n));
  return std::optional<std::string>(std::move(value));
}

}  // namespace

IoResult<void> set_xattr(File& file, std::string_view name, std::string_view value) {
  return set_on(file.fd(), name, value);
}

IoResult<std::optional<std::string>> get_xattr(const File& file, std::string_view name, std::size_t max) {
  return get_from(file.fd(), name, max);
}

IoResult<void> set_xattr(const DirFd& dir, std::string_view name, std::string_view value) {
  return set_on(dir.fd(), name, value);
}

IoResult<std::optional<std::string>> get_xattr(const DirFd& dir, std::string_view name, std::size_t max) {
  return get_from(dir.fd(), name, max);
}

}  // namespace quorl::unix_fs
