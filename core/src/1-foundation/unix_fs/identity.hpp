// File identity: what says that a regular file is the very one seen before,
// unchanged, without reading it. It is its device and inode, its size, and
// its modification and status-change times (seconds and nanoseconds).
// Writing or truncating the file, replacing it by a rename, changing its
// mode, its links or its owner, and restoring its modification time all
// change at least one of them; only a change made behind the kernel's back
// (the raw device, a clock set back and a forged status-change time) does
// not. Derived files use it to prove what they were computed from.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/canonical.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::uint32_t ctime_nsec = 0;

  static FileIdentity of(const struct stat& status);
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file's identity as every derived file lays it out (48 bytes, integers
// big-endian): device, inode, size, modification time seconds (signed) and
// nanoseconds, status-change time seconds (signed) and nanoseconds.
inline constexpr std::size_t kIdentityLength = 48;
void put_identity(canonical::Writer& out, const FileIdentity& identity);
// The identity laid out so in `bytes`, which must be kIdentityLength long.
FileIdentity identity_from(std::string_view bytes);

// An entry's identity with its mode word (type and permission bits).
struct IdentifiedEntry {
  FileIdentity identity;
  std::uint32_t mode = 0;
};

// The identity and mode of the entry `name` of `dir`, a symbolic link
// described, not followed: one statx asking only for those fields. A file
// system that cannot give one of them fails with ENOTSUP. The fault seam
// does not see this step: a caller treats a failure as "no identity", which
// only ever costs it a proof.
IoResult<IdentifiedEntry> identify(const DirFd& dir, std::string_view name);

}  // namespace quorl::unix_fs
