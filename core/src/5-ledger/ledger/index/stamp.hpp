// The stamp of an installed index: what proves, without reading a row, that
// `index.db` holds exactly the image this program built and verified for one
// set of Events.
//
// The installer sets the stamp as the extended attribute
// "user.quorl.index-v1" of the staging file before the file is synced and
// renamed, so the rename publishes bytes and stamp together and a crash
// leaves both or neither. A writer that changes the file in place
// (delta.hpp) sets it again after its COMMIT has made those bytes durable,
// from the bytes it reads back, without a flush of its own; a crash in
// between, or a power cut that takes the attribute, leaves the old stamp on
// new bytes, which proves nothing to a reader. The attribute is never trusted by itself: a reader
// uses it only when the BLAKE3 of the bytes it reads through its own checked
// descriptor equals the stamp's, and only for the Events its replay gave.
// A file without the attribute, with one of another form, or on a file
// system that keeps no user attributes simply takes the full path.
//
// Layout: exactly 160 bytes, integers big-endian.
//   offset  length  field
//        0       8  magic "QZIXSTMP"
//        8       4  index schema version (11)
//       12       4  repository format the index was built for
//       16      32  projection tag (below)
//       48       8  Event count
//       56      32  Event-set fingerprint (meta.hpp), as its 32 bytes
//       88      32  image digest: BLAKE3 over "quorl:index:image:v1", one
//                   zero byte, then every byte of the file
//      120       8  image length in bytes
//      128       8  device of the file           }
//      136       8  inode of the file            } its identity when the
//      144       8  mtime, seconds (two's c.)    } stamp was set
//      152       4  mtime, nanoseconds           }
//      156       4  zero
// Any other length or magic is no stamp.
//
// The identity (with the image length as the size) is what lets a writer
// update the installed file in place without reading it (delta.hpp): a file
// whose device, inode, size and mtime are the ones recorded was last changed
// by the writer that stamped it. It cannot include the ctime: setting the
// attribute is itself a change of the inode's status and moves the ctime
// past any value the attribute could hold. So an edit of the same inode
// that keeps its size and then puts its mtime back (utimensat) is not seen
// by the identity; readers never rely on it (they prove the image digest).
//
// The projection tag is BLAKE3 over "quorl:index:projection:v1", one zero
// byte, then the schema text, the program version and the projection
// revision, each as a 4-byte big-endian length and its bytes (the revision
// as its 4 bytes). An index built by a program that projects differently
// carries another tag and is rebuilt in full. Bump kProjectionRevision
// whenever a row any table holds would change for the same history.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/digest_streamed.hpp"
#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_stamp {

inline constexpr std::string_view kAttributeName = "user.quorl.index-v1";
inline constexpr std::string_view kMagic = "QZIXSTMP";
inline constexpr std::size_t kStampLength = 160;
inline constexpr std::uint32_t kProjectionRevision = 1;
inline constexpr std::string_view kProjectionDomain = "quorl:index:projection:v1";
inline constexpr std::string_view kImageDomain = "quorl:index:image:v1";

// What the stamp records of the file it was set on.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanoseconds = 0;

  static FileIdentity of(const struct stat& status);
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct Stamp {
  std::uint32_t schema_version = 0;
  std::uint32_t repository_format = 0;
  digest::Digest projection_tag{};
  std::uint64_t event_count = 0;
  digest::Digest event_set_fingerprint{};
  digest::Digest image_digest{};
  std::uint64_t image_length = 0;
  FileIdentity identity;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::string encode(const Stamp& stamp);
// The stamp of `bytes`, or none when they are not one (length, magic).
std::optional<Stamp> decode(std::string_view bytes);

// The tag of this program's projection.
const digest::Digest& projection_tag();

// The running image digest.
digest::Hasher image_hasher();

// The stamp this program would write for an image of `image_length` bytes
// with digest `image_digest`, describing `event_count` Events of the
// fingerprint `fingerprint_hex` (64 lower-case hex digits), built for
// repository format `repository_format`, on the file of `identity`; none if
// the fingerprint is not of that form.
std::optional<Stamp> make(std::uint32_t repository_format, std::uint64_t event_count, std::string_view fingerprint_hex,
                          const digest::Digest& image_digest, std::uint64_t image_length,
                          const FileIdentity& identity);

// True when the file of status `status` is, by its identity and size, the
// one `stamp` was set on.
bool identifies(const Stamp& stamp, const struct stat& status);

// The image digest of the first `size` bytes of `file`, read in pieces;
// none when the file holds fewer or more bytes or cannot be read. With
// `kept`, the subtree values of the digest are kept there.
std::optional<digest::Digest> image_digest_of(const unix_fs::File& file, std::uint64_t size,
                                              digest::SubtreeValues* kept = nullptr);

// True when `values` are subtree values of an image whose digest is
// `image_digest` (digest::values_make_up: the blocks' join to it, and each
// held block's runs to the block; a block not held is proved when held).
bool values_make_up(const digest::SubtreeValues& values, const digest::Digest& image_digest);

// digest::RunGuard over the image subtree values `kept`, the runs read
// from the file about to change (and a block of them held, read again from
// it when its held values do not stand for it).
class ImageRunGuard {
 public:
  explicit ImageRunGuard(digest::SubtreeValues& kept);
  bool before_change(const unix_fs::File& file, digest::ChangedRange range);
  bool intact() const { return guard_.intact(); }

 private:
  digest::RunGuard guard_;
};

// The same digest of `file` after the byte ranges `changed` of it were
// written, made from the subtree values `before` that the proof of the
// bytes before kept (proven): only the subtrees the changes fall in are
// read and hashed again. Exact only when no other byte of the file moved
// since those values were taken; `before` then holds the new values.
std::optional<digest::Digest> image_digest_after(const unix_fs::File& file, std::uint64_t size,
                                                 digest::SubtreeValues& before,
                                                 std::span<const digest::ChangedRange> changed);

// True when `stamp` is of this program (schema version and projection tag)
// and describes `event_count` Events of `fingerprint_hex` for
// `repository_format`.
bool describes(const Stamp& stamp, std::uint32_t repository_format, std::uint64_t event_count,
               std::string_view fingerprint_hex);

// The stamp of the open file `file`, read through the file layer; none
// without an attribute of the stamp's form. A failure to read it is none:
// the caller takes the full path.
std::optional<Stamp> read(const unix_fs::File& file);

// The stamp of `file`, whose status gave `size` bytes, when the stamp's
// image length is `size` and its image digest is that of every byte read
// through `file` from its start; none otherwise. With `image` (of `size`
// bytes), the bytes read are kept there: the writer's delta build starts
// from them. None as well once `stop` is set: it is looked at between
// pieces of the file. With `subtrees`, the subtree values of the digest are
// kept there (for image_digest_after).
std::optional<Stamp> proven(const unix_fs::File& file, std::uint64_t size, char* image = nullptr,
                            const std::atomic<bool>* stop = nullptr, digest::SubtreeValues* subtrees = nullptr);

// Sets the stamp on `file`. A file system that keeps no user attributes
// (ENOTSUP) is not a failure: the file is left without a stamp.
unix_fs::IoResult<void> write(unix_fs::File& file, const Stamp& stamp);

}  // namespace quorl::ledger::index_stamp
