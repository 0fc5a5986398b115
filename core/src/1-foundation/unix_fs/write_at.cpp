#include "unix_fs/write_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorl::unix_fs {

IoResult<void> write_all_at(File& file, std::string_view bytes, std::uint64_t offset) {
  if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(error::OsError::from_errno(errno));
  return file.write_all(bytes);
}

}  // namespace quorl::unix_fs
