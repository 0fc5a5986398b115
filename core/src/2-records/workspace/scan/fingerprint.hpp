// Entry fingerprints: one named entry, and for a directory its whole
// subtree, condensed into a 32-byte BLAKE3 digest that the same entry held
// in a Checkpoint Tree also has. A path restore proves with it that what lies
// on disk is exactly what it expects before it touches it.
//
// The digest is BLAKE3 over the domain, one zero byte, the kind code (1
// file, 2 directory, 3 symlink) and then
//   file:      permission bits (u32), size (u64), the contents;
//   symlink:   target length (u64), the target bytes;
//   directory: permission bits (u32), the number of children (u64), and per
//              child in byte order of names: name length (u32), the name,
//              the child's 32-byte fingerprint.
// Integers are big-endian. The entry's own name is never hashed. On disk the
// permission bits are the mode's low nine bits and every name counts, `.git`
// included; a symlink's own bits never count.
//
// The on-disk walk never follows a link, never crosses a mount, keeps an
// explicit stack, and proves each entry unchanged across its reading: a file
// by its status before and after its contents and by its name still denoting
// the open file, a symlink by its status around reading the target, a
// directory by its handle's status when its names are done and by its name
// still denoting the handle. Any difference is SourceChanged; nothing read
// is returned then. Bounds: 1,024 levels below the named entry and 999,999
// listed names in all (values, for tests; commands pass the defaults).
// Files are read on a few threads ahead of the walk, each within the
// directory being walked; the answer and the first error are those of the
// walk made alone in order.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::workspace {

inline constexpr std::string_view kEntryFingerprintDomain = "quorl:workspace-restore-entry-fingerprint:v1";
inline constexpr std::uint64_t kMaxFingerprintDepth = 1024;
inline constexpr std::uint64_t kMaxFingerprintNames = 999'999;
// The permission bits an entry restored from a Checkpoint has.
inline constexpr std::uint32_t kExecutableFileBits = 0755;
inline constexpr std::uint32_t kPlainFileBits = 0644;
inline constexpr std::uint32_t kDirectoryBits = 0755;

struct FingerprintLimits {
  std::uint64_t max_depth = kMaxFingerprintDepth;
  std::uint64_t max_names = kMaxFingerprintNames;
};

// Kind codes of the fingerprint and of RestoreIdentity, those of Tree
// entries.
inline constexpr std::uint8_t kFingerprintFile = 1;
inline constexpr std::uint8_t kFingerprintDirectory = 2;
inline constexpr std::uint8_t kFingerprintSymlink = 3;

// What a restore records of an on-disk entry to find it again.
struct RestoreIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint8_t kind = 0;  // 1 file, 2 directory, 3 symlink

  friend bool operator==(const RestoreIdentity&, const RestoreIdentity&) = default;
};

struct EntryFingerprint {
  digest::Digest digest;
  RestoreIdentity identity;  // of the named entry's first inspection
};

// The pieces of the encoding, shared by the on-disk and the Tree side so
// that both feed the very same bytes.
namespace fingerprint_encoding {
digest::Hasher begin(std::uint8_t kind);
void file_header(digest::Hasher& hasher, std::uint32_t permission_bits, std::uint64_t size);
void symlink_target(digest::Hasher& hasher, std::string_view target);
void directory_header(digest::Hasher& hasher, std::uint32_t permission_bits, std::uint64_t children);
void child_name(digest::Hasher& hasher, std::string_view name);
}  // namespace fingerprint_encoding

// Device, inode and kind code of a status read without following a link;
// UnsupportedFileType on `display` for anything but a regular file, a
// directory or a symlink.
Result<RestoreIdentity> restore_identity(const struct stat& status, std::string_view display);

// Feeds `file` from its start to `hasher` through one 64 KiB buffer, reading
// at most `expected_size` + 1 bytes. Io "read Workspace restore fingerprint
// file"; SourceChanged when the file holds another number of bytes.
Result<void> hash_fingerprint_file(const unix_fs::File& file, std::uint64_t expected_size, digest::Hasher& hasher,
                                   std::string_view display);

// The fingerprint of the entry `name` of `parent` (shown as `display`).
// Errors, on the display path of the entry concerned:
//   InvalidWorkspace (no Workspace) "Workspace restore fingerprint exceeds
//     traversal limits";
//   UnsupportedFileType for a FIFO, socket or device anywhere below;
//   SourceChanged for an entry changed while it was read;
//   Io "inspect", "read ... symlink", "reinspect ... symlink", "open ...
//     file", "inspect ... file", "reinspect ... file", "verify ... file",
//     "open ... directory", "inspect ... directory", "list ... directory",
//     "reinspect ... directory", "verify ... directory", each "Workspace
//     restore fingerprint" between the verb and the noun.
Result<EntryFingerprint> fingerprint_named_entry(const unix_fs::DirFd& parent, std::string_view name,
                                                 std::string_view display, const FingerprintLimits& limits = {});

}  // namespace quorl::workspace
