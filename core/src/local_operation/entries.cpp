/*
 * Lists a directory through raw getdents64 calls: open makes an independent descriptor, and next
 * hands out names from a buffer that it refills once all its records are used.
 */
#include "local_operation/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quorl::local_operation::detail {

namespace {

constexpr std::size_t kBufferBytes = 32 * 1024;

std::unexpected<error::OsError> last_os_error() { return std::unexpected(error::OsError::from_errno(errno)); }

}  // namespace

unix_fs::IoResult<EntryReader> EntryReader::open(const unix_fs::DirFd& dir) {
  const int flags = ::fcntl(dir.fd(), F_GETFL);
  if (flags < 0) return last_os_error();
  // Opening "." creates a new file description with its own offset; dup would share the offset
  // with `dir`.
  unix_fs::File listing(::openat(dir.fd(), ".", flags | O_CLOEXEC, 0));
  if (listing.fd() < 0) return last_os_error();
  return EntryReader(std::move(listing));
}

unix_fs::IoResult<std::optional<std::string>> EntryReader::next() {
  for (;;) {
    if (offset_ >= filled_) {
      buffer_.resize(kBufferBytes);
      const long len = ::getdents64(file_.fd(), buffer_.data(), buffer_.size());
      if (len < 0) return last_os_error();
      if (len == 0) return std::optional<std::string>();
      offset_ = 0;
      filled_ = static_cast<std::size_t>(len);
    }
    const char* record = buffer_.data() + offset_;
    unsigned short reclen;
    std::memcpy(&reclen, record + offsetof(struct dirent64, d_reclen), sizeof reclen);
    // Advances before the name is examined, so that skipping "." or ".." moves on to the next
    // record instead of meeting the same one again.
    offset_ += reclen;
    std::string name(record + offsetof(struct dirent64, d_name));
    if (name == "." || name == "..") continue;
    return std::optional<std::string>(std::move(name));
  }
}

}  // namespace quorl::local_operation::detail
