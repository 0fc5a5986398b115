// Comparing file status records. Whether an entry is the same file is its
// device and inode; whether it is unchanged across a read, a listing or a
// materialisation is exactly eight fields: device, inode, the whole mode word
// (type and permission bits), size, and modification and status-change times
// (seconds and nanoseconds). Link count, owner, group, block counts and access
// time are left out, so reading a file never makes it look changed.
#pragma once

#include <sys/stat.h>

namespace quorl::unix_fs {

// Same device and inode.
inline bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Same identity, mode word, size, modification time and status-change time.
inline bool same_status(const struct stat& a, const struct stat& b) {
  return same_identity(a, b) && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace quorl::unix_fs
