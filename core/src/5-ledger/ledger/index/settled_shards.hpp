// The record of settled shards: what the reads of a proven index learned of
// the shards the proof record (proof_record.hpp) keeps names for, so that the
// next read need not list them again.
//
// A writer records the shard its own Event went into with its names: its
// times are racy at that moment, and it does not wait. Every read after it
// then lists that shard and compares the names, a listing whose cost grows
// with the history (thousands of names at a million Events), to learn what
// the first of them already knew. So a read that listed such a shard, found
// exactly the recorded names, and found the shard's times settled before the
// time it took ahead of the listing, records the shard here: its directory's
// identity and that time. A later read takes the shard from this record as
// it takes a settled shard from the proof record itself: its directory's
// status, by one statx, equal to the recorded identity, and both its times
// settled before the recorded time (the stat cache's racy rule, one home:
// checkpoint/stat_cache/stat_cache.hpp). Adding, removing or renaming an
// entry moves the directory's times, and a directory put in its place has
// another inode; so the shard holds the names it held at that listing, which
// were the proof record's names for it.
//
// Trust. This record only ever stands in for a listing that the proof
// record's head asks for: it names that head by the head's own digest, and a
// read takes it only beside that very head, itself taken only while it
// stands for the opened `index.db` (proven_index.hpp). A record of another
// head (any write since leaves a new one), of another layout, or one that
// fails its digest is no record, and the read lists as it would without it.
// Nothing here is ever authority: fsck, `index rebuild`, the writers and the
// written load never read it.
//
// Who writes it: a proven read, under the shared history lock it holds for
// its page, when it listed a shard of the head's names and can now record it
// settled; the record then also keeps the shards this record proved for it.
// A read of at most replay_checkpoint::kRefreshAfter Events writes nothing,
// as a load of that few writes no record of its shards: a listing there is
// of a few names.
// Readers racing under the shared lock each write a whole record of their
// own staging name; the last rename stands, and every one of them is true.
//
// What a crash leaves: the record is replaced whole by a rename, written
// without a flush. A stop or a power cut leaves the old record, the new one,
// or bytes that fail the digest (no record): at most one listing more.
//
// Damage contract: that of the proof record's namespace (proven_index.hpp):
// an Event file rewritten in place, its directory untouched, goes unseen by
// a proven read.
//
// Files, under the control directory:
//   index-shards                       mode 0600, replaced whole by one rename
//   tmp/.index-shards-<pid>-<16 hex>   one being written
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZIXSETL"
//        8        4  layout version (1)
//       12       32  the digest of the proof record's head it extends
//       44        4  S, then S shards strictly ascending by name: the byte
//                    its two hex digits name (1), its directory's identity
//                    (48, laid out as a covered Event's), the time taken
//                    before it was listed, seconds (8, signed) and
//                    nanoseconds (4)
//   end-32       32  digest: BLAKE3 over "quorl:index-shards:v1", one zero
//                    byte, then every byte before this field
// Anything else (another magic or layout version, a count the bytes do not
// hold, names out of order, a nanosecond field past 999,999,999, a digest
// that does not match) is no record.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_proof {

inline constexpr std::string_view kSettledFileName = "index-shards";
inline constexpr std::string_view kSettledStagingPrefix = ".index-shards-";
inline constexpr std::string_view kSettledMagic = "QZIXSETL";
inline constexpr std::uint32_t kSettledLayoutVersion = 1;
inline constexpr std::string_view kSettledDomain = "quorl:index-shards:v1";
inline constexpr std::size_t kSettledFixedLength = 48;
inline constexpr std::size_t kSettledShardLength = 61;

struct SettledShard {
  std::uint8_t name = 0;
  unix_fs::FileIdentity identity;
  struct timespec listed_at {};

  friend bool operator==(const SettledShard& a, const SettledShard& b);
};

struct SettledShards {
  digest::Digest head{};
  std::vector<SettledShard> shards;  // strictly ascending by name

  friend bool operator==(const SettledShards&, const SettledShards&) = default;
};

std::string encode_settled(const SettledShards& record);
// The record `bytes` hold when they are of the layout above; none otherwise.
std::optional<SettledShards> parse_settled(std::string_view bytes);

// The record of `control_dir`; none when there is none, it cannot be read
// or parsed, and while the record is ignored.
std::optional<SettledShards> read_settled(const unix_fs::DirFd& control_dir);
// Writes `record` by staging and rename, without a flush; false when any
// step failed (the staging file then removed, the record left as it was)
// and while the record is ignored.
bool write_settled(const unix_fs::DirFd& control_dir, const SettledShards& record);

// For tests that compare both paths: while set, no record is read or
// written and every shard the proof record keeps names for is listed. The
// program sets it when started with QUORL_TEST_IGNORE_INDEX_SHARDS=1 in its
// environment.
void set_settled_shards_ignored(bool ignored);
bool settled_shards_ignored();

}  // namespace quorl::ledger::index_proof
