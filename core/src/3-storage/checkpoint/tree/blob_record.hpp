// The record of Blobs read whole: a derived file under the control directory
// that keeps, for Blobs an inspection read and verified whole, the facts the
// inspection needs of each (its length, whether its bytes are a valid
// symbolic link target) with the identity of the object file they were read
// from. A later inspection that takes the record proves such a Blob by one
// statx of its file instead of opening, reading, decompressing and hashing
// it. It is never authority: fsck and `index rebuild` never read it, and
// losing, damaging or deleting it changes the cost of a command, never its
// answer.
//
// Files, under the control directory:
//   blob-facts                          mode 0600, replaced whole by one rename
//   tmp/.blob-facts-<pid>-<16 hex>      one being written
//
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZBLOBFX"
//        8        4  layout version (1)
//       12        8  M, the number of Blobs
//       20   89 × M  per Blob, in strictly ascending digest order: the 32
//                    digest bytes of its ID, the identity of the object file
//                    it was read and verified from (48 bytes, laid out as
//                    unix_fs/identity.hpp lays it out; its size at least a
//                    frame's 64 bytes), its canonical length (8), then one
//                    byte: 1 when its bytes are a valid symbolic link target
//                    (then 1 to 1,023 bytes long), 0 when not
//  20+89M        32  digest: BLAKE3 over "quorl:blob-facts:v1", one zero
//                    byte, then every byte before this field
// Anything else (another magic or version, digests out of order, a count,
// a size, a flag or a digest that does not match) is no record, and every
// Blob is read as if there were none.
//
// Trust. Objects are immutable and named by their content, so the facts of
// a Blob verified whole are the facts of every later read of the same file.
// An entry stands alone: it is used for its Blob only while one statx finds
// a regular file under the Blob's name with the recorded identity (device,
// inode, size, modification and status-change times with nanoseconds), and
// only by a command that asks for it (the explanations). Rewriting the file,
// even with the same size, truncating, removing or replacing it changes that
// identity, and the Blob is then read whole as without the record, failing
// where that read fails.
//
// Damage contract: the content of an object file changed without any change
// of its identity (a write to the raw device, a clock set back with a forged
// status-change time) may go unseen by a command that takes the record;
// fsck, `index rebuild` and every reader of the Blob's bytes find it.
//
// Written best effort when a command's scope closes, once its inspections
// read at least kRecordAfter Blobs whole that the record did not hold (so a
// command over a small tree writes nothing), through the publication of
// derived files (unix_fs/publish.hpp) without a flush: a file a power cut
// leaves short or zeroed fails its digest and is no record. It keeps the
// entries still standing and the new ones, at most kMaxEntries.
// QUORL_TEST_IGNORE_BLOB_RECORD=1 (set_ignored) makes the program neither
// read nor write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "id/id.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::store {
class ObjectStore;
}

namespace quorl::checkpoint::blob_record {

inline constexpr std::string_view kFileName = "blob-facts";
inline constexpr std::string_view kStagingPrefix = ".blob-facts-";
inline constexpr std::string_view kMagic = "QZBLOBFX";
inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::uint32_t kFileMode = 0600;
inline constexpr std::size_t kFixedLength = 20;
inline constexpr std::size_t kEntryLength = 32 + unix_fs::kIdentityLength + 8 + 1;
inline constexpr std::size_t kDigestLength = 32;
// A command that read this many Blobs whole that no entry stood for writes
// a new record.
inline constexpr std::size_t kRecordAfter = 32;
// The most entries a record keeps (about 23 MiB).
inline constexpr std::size_t kMaxEntries = 262'144;

struct Entry {
  id::Digest digest{};
  unix_fs::FileIdentity identity;
  std::uint64_t length = 0;
  bool valid_symlink_target = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The bytes of a record of `entries`, which must be in strictly ascending
// digest order and each admissible (above).
std::string encode(const std::vector<Entry>& entries);
// The entries `bytes` record when they are a record of the layout above;
// none otherwise.
std::optional<std::vector<Entry>> parse(std::string_view bytes);

// For tests that compare both paths: while set, no command reads or writes
// the record. The program sets it when started with
// QUORL_TEST_IGNORE_BLOB_RECORD=1 in its environment.
void set_ignored(bool ignored);
bool ignored();

// What the facts of a recorded Blob are, as an inspection takes them.
struct Recorded {
  std::uint64_t length = 0;
  bool valid_symlink_target = false;
  std::uint64_t frame_length = 0;  // the size of the file that still holds it
};

// The record as one command takes it and adds to it: read at the first
// inspection of a repository, written (when due) by publish(). Used from the
// thread of the command's walks only.
class Session {
 public:
  // Whether this session serves `repo` now: while taken (below), the first
  // repository asked about is served, and its record read then; any other
  // is not.
  bool serves(const repository::Repository& repo);
  // Whether inspections take the record from now on. A session starts
  // without it, so that a history load inside the command (whose written
  // replay reads every Blob it inspects) never takes it.
  void take(bool taken) { taken_ = taken; }
  // Whether an entry names the Blob `id`.
  bool holds(const id::ObjectId& id) const { return recorded_.contains(id); }
  // The recorded facts of each of `ids` (one statx each, on the thread pool)
  // whose file is still a regular file of the recorded identity, in their
  // order; none for the others, whose entries are then dropped.
  std::vector<std::optional<Recorded>> unchanged(const store::ObjectStore& objects,
                                                 const std::vector<id::ObjectId>& ids);
  // A Blob read and verified whole from the file of `identity`.
  void note_read(const id::ObjectId& id, const unix_fs::FileIdentity& identity, std::uint64_t length,
                 bool valid_symlink_target);
  // Writes the record when due (above); a failure leaves the old one.
  void publish() const;

 private:
  bool taken_ = false;
  bool attached_ = false;
  std::uint64_t store_ = 0;
  std::optional<unix_fs::DirFd> control_;
  std::unordered_map<id::ObjectId, Entry> recorded_;
  std::unordered_map<id::ObjectId, Entry> fresh_;
  std::unordered_set<id::ObjectId> dropped_;
};

}  // namespace quorl::checkpoint::blob_record
