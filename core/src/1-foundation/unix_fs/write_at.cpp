/*
 * Seeks as a read step of the fault seam, then writes through the file's own write_all; a failed
 * seek writes nothing.
 */
#include "unix_fs/write_at.hpp"

#include <unistd.h>

#include <cerrno>

#include "unix_fs/system_calls.hpp"

namespace quorl::unix_fs {

IoResult<void> write_all_at(File& file, std::string_view bytes, std::uint64_t offset) {
  const sys::Read read(fault::ReadStep::Seek);
  if (int e = read.error()) return std::unexpected(error::OsError::from_errno(e));
  if (sys::lseek(read, file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(error::OsError::from_errno(errno));
  return file.write_all(bytes);
}

}  // namespace quorl::unix_fs
