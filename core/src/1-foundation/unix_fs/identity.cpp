/*
 * Builds a file's identity from a stat or a statx result and carries it to and from its stored
 * byte form. Identities are compared field by field, so both kernel routes must give the same
 * numbers for the same file. The writer and the reader must likewise keep one field order, or a
 * stored identity no longer matches its file.
 */
#include "unix_fs/identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "base/proved_cursor.hpp"
#include "unix_fs/system_calls.hpp"

namespace quorl::unix_fs {

// Reads in the order put_identity writes: five 8-byte and two 4-byte integers, 48 bytes in all.
FileIdentity identity_from(std::string_view bytes) {
  base::ProvedCursor in(bytes);
  FileIdentity identity;
  identity.device = in.u64();
  identity.inode = in.u64();
  identity.size = in.u64();
  identity.mtime_sec = in.i64();
  identity.mtime_nsec = in.u32();
  identity.ctime_sec = in.i64();
  identity.ctime_nsec = in.u32();
  return identity;
}

void put_identity(canonical::Writer& out, const FileIdentity& identity) {
  out.u64(identity.device)
      .u64(identity.inode)
      .u64(identity.size)
      .i64(identity.mtime_sec)
      .u32(identity.mtime_nsec)
      .i64(identity.ctime_sec)
      .u32(identity.ctime_nsec);
}

FileIdentity FileIdentity::of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev),         static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size),        static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::uint32_t>(status.st_mtim.tv_nsec), static_cast<std::int64_t>(status.st_ctim.tv_sec),
          static_cast<std::uint32_t>(status.st_ctim.tv_nsec)};
}

IoResult<IdentifiedEntry> identify(const DirFd& dir, std::string_view name) {
  auto c = component(name);
  if (!c) return std::unexpected(std::move(c).error());
  constexpr unsigned kFields = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  const sys::Read read(fault::ReadStep::Lstat, name);
  if (int e = read.error()) return std::unexpected(error::OsError::from_errno(e));
  struct statx st;
  if (sys::statx(read, dir.fd(), c->c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kFields, &st) != 0)
    return std::unexpected(error::OsError::from_errno(errno));
  // statx can succeed without filling every field asked for; stx_mask tells which ones it gave.
  // Without this test an unfilled field would pass for part of the identity.
  if ((st.stx_mask & kFields) != kFields) return std::unexpected(error::OsError::from_errno(ENOTSUP));
  IdentifiedEntry entry;
  // statx reports the device as two halves; makedev joins them into the st_dev form that
  // FileIdentity::of stores.
  entry.identity = {static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                    st.stx_ino,
                    st.stx_size,
                    st.stx_mtime.tv_sec,
                    st.stx_mtime.tv_nsec,
                    st.stx_ctime.tv_sec,
                    st.stx_ctime.tv_nsec};
  entry.mode = st.stx_mode;
  return entry;
}

}  // namespace quorl::unix_fs
