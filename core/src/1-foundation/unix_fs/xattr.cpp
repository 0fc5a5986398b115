#include "unix_fs/xattr.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <utility>

#include "unix_fs/fault.hpp"
#include "unix_fs/system_calls.hpp"

namespace quorl::unix_fs {

IoResult<void> set_xattr(File& file, std::string_view name, std::string_view value) {
  const std::string key(name);
  const fault::Step step(fault::Op::SetXattr);
  if (int e = step.error()) return std::unexpected(error::OsError::from_errno(e));
  fault::Effect effect = fault::will_set_xattr(file.fd(), key);
  if (sys::fsetxattr(step, effect, file.fd(), key.c_str(), value.data(), value.size()) != 0)
    return std::unexpected(error::OsError::from_errno(errno));
  return {};
}

IoResult<std::optional<std::string>> get_xattr(const File& file, std::string_view name, std::size_t max) {
  const std::string key(name);
  const sys::Read read(fault::ReadStep::Xattr, name);
  if (int e = read.error()) return std::unexpected(error::OsError::from_errno(e));
  // A value longer than the buffer fails with ERANGE rather than being cut.
  std::string value(max, '\0');
  const ssize_t n = sys::fgetxattr(read, file.fd(), key.c_str(), value.data(), value.size());
  if (n < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return std::optional<std::string>();
    return std::unexpected(error::OsError::from_errno(errno));
  }
  value.resize(static_cast<std::size_t>(n));
  return std::optional<std::string>(std::move(value));
}

}  // namespace quorl::unix_fs
