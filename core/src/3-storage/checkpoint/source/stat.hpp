// The comparison of file status records that every check of live source
// uses, the modes of materialised entries, and the one way messages print a
// mode. Before and after a read, a listing or a materialisation, the records
// must agree on exactly the eight fields of unix_fs::same_status.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "unix_fs/status.hpp"

namespace quorl::checkpoint {

// The modes of materialised entries, which the verification of a
// materialised directory expects to read back: entries are created private
// and given their final mode once written.
inline constexpr std::uint32_t kCreatedFileMode = 0600;
inline constexpr std::uint32_t kCreatedDirectoryMode = 0700;
inline constexpr std::uint32_t kPlainFileMode = 0644;
inline constexpr std::uint32_t kExecutableFileMode = 0755;
inline constexpr std::uint32_t kDirectoryMode = 0755;

// The final mode of a materialised file.
constexpr std::uint32_t file_mode(bool executable) { return executable ? kExecutableFileMode : kPlainFileMode; }

// True when device, inode, the whole mode word (type and permission bits),
// size, modification time and status-change time (seconds and nanoseconds)
// are equal.
inline bool same_stat(const struct stat& a, const struct stat& b) { return unix_fs::same_status(a, b); }

// Permission bits as bare octal digits, as messages about modes print them:
// 0755 gives "755", 0 gives "0".
inline std::string octal_mode(std::uint32_t bits) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (bits & 7)));
    bits >>= 3;
  } while (bits != 0);
  return digits;
}

}  // namespace quorl::checkpoint
