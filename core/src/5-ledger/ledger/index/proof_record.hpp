// The proof record: what a writer that changed `index.db` in place knew of
// the file it left, kept beside it so that the next writer need not read
// and hash every byte of a large index again before it changes it.
//
// A writer that updates the index in place (delta.hpp) keeps the rows of
// the Events before its own unread, and makes the stamp's image digest
// again from the subtree values of the bytes before, hashing only the runs
// its transaction wrote. Both rest on knowing that the file holds exactly
// the image its stamp was set for: proving it by reading every byte costs a
// pass over the whole file (hundreds of MB at 100,000 Events). After each
// commit the writer already holds the subtree values of the new image and
// the rows of every table (the counts it verified inside the transaction),
// so it records them here with the stamp and the file's identity; the next
// writer takes them instead of the pass while the file keeps that identity.
//
// Trust. A record stands for the file only while all of these hold: its
// stamp is byte for byte the file's attribute; its identity (device, inode,
// size, modification and status-change times) is the file's as the writer
// opened it; its subtree values are whole for the stamp's image length and
// join to the stamp's image digest (so they are that digest's own: the
// blocks' at once, each block's runs when a write first holds the block,
// proof_values.hpp); it has
// a count for every table; its digest seals it. Setting the attribute
// moves the status-change time, so the identity is taken after it (and
// after the sync that follows it in a full install), and any later write, truncation, attribute or mode change, or a mtime put
// back, moves it again: what the record cannot see is only a change made
// behind the kernel's back (the raw device, a clock set back).
//
// Even then nothing damaged reaches a stamp. The transaction's file layer
// announces every change before it is made, and the writer proves that each
// run (64 KiB) about to change still hashes to its recorded value before its
// first change (index_stamp::ImageRunGuard): a run that does not fails the
// update, which takes the full build. A run never changed keeps its recorded
// value in the new digest, so damage there stays visible to every reader,
// which proves the digest over the bytes, and its repair rebuilds the file.
//
// The record keeps the subtree values of the stamp's Event-set fingerprint
// too (the IDs' digests ascending, as the meta rows' fingerprint hashes
// them), so that the next writer, whose Events are those the record proves
// with its own put in among them, makes the new fingerprint again from the
// runs its Event's place moved alone (digest::domain_hash_rehashed) instead
// of hashing every ID twice. A writer takes them only where the namespace
// stands for the record (proven_index.hpp: then the Events before its own
// are the stamp's) and they are whole for the stamp's count and join to its
// fingerprint, which makes them that fingerprint's own.
//
// The record also proves the Event namespace the file was built from, so
// that a strict read may answer from the file (proven_index.hpp): the time
// taken before the shard directories' status was read, and for each shard
// directory its identity and the number of Event files the writer knew it
// to hold; for a shard whose times were racy at that moment, the names
// themselves, as the writer listed them after its own rename. A record
// that does not prove the namespace says so (its writer could not) and
// still serves the next writer.
//
// What a read takes (the stamp, the identity and the namespace) comes
// first, as the head, sealed by a digest of its own, so that a read reads
// and hashes only the head and never what follows it. The digest at the
// end seals every byte, the head included: a writer proves the whole.
//
// The subtree values themselves (about 2 MB at a million Events, where the
// rest of the record is a few KB) lie in a file of their own that a write
// patches in place where they changed (proof_values.hpp), so that no write
// rewrites a file that grows with the history; the record names only the
// payload lengths they were taken at. They are taken with the record, and
// stand or fall by the digests they must make up, as they did inside it.
//
// Durability. The record is written without a flush, by a rename over the
// last one, so that a write pays no flush for what only saves time. A power
// cut may then leave under the name the new record, the one before it, an
// empty or short file, or other bytes. The bytes of the file, with its
// size and times, were made durable before its stamp was set (delta.hpp);
// the stamp itself is not flushed. So whatever survives is the new record,
// which stands for the file when the stamp it holds survived too and is
// refused when it did not (the attribute is then the stamp before); the
// old one, whose stamp and identity are no longer the file's (the bytes and
// times it was taken for were changed durably); or bytes that fail the
// digest or the layout: none but the first is ever taken, and the rest
// cost the next writer the pass over the file. The values file may be left
// with any mix of the values before and after; the new record is taken
// only with the values it was written over (a mix makes up neither
// record's digests, and costs the same pass).
//
// Files, under the control directory:
//   index-proof                       mode 0600, replaced whole by one rename
//   tmp/.index-proof-<pid>-<16 hex>   one being written
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZIXPROF"
//        8        4  layout version (5)
//       12        4  H, the length of the head: these bytes from offset 0
//                    through the head's digest
//       16      160  the stamp, as the attribute holds it (stamp.hpp)
//      176       48  the file's identity once the stamp was set, laid
//                    out as the replay checkpoint's
//      224        1  1 when the namespace is proved, else 0 and nothing
//                    more before the head's digest
//        …       12  the time taken before the shards' status was read,
//                    seconds (8, signed) and nanoseconds (4)
//        …        4  S, then S shards strictly ascending by name: the byte
//                    its two hex digits name (1), its directory's identity
//                    (48), its number of Event files N (8), 1 when its
//                    names follow (1), then N × 32: their digests ascending,
//                    each starting with the shard's byte
//     H-32       32  the head's digest: BLAKE3 over
//                    "quorl:index-proof:v5:head", one zero byte, then
//                    every byte before this field
//        H        4  T, the number of tables, then T × 8: each table's rows,
//                    in the order of kTableInserts
//        …        8  the image length the subtree values were taken at
//        …        8  the length of the Event-set fingerprint's payload
//                    its subtree values were taken at (0: none kept)
//   end-32       32  digest: BLAKE3 over "quorl:index-proof:v5", one zero
//                    byte, then every byte before this field
// Anything else (another magic or version, a head length or a count the
// bytes do not hold, bytes left inside the head or after the digest, a
// digest that does not match) is no record; the head alone stands or falls
// by the same rules, its own digest in place of the last, and a file too
// short to hold a body after it is no head. A record of another layout
// version is never taken: the next writer writes this one in its place.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest_streamed.hpp"
#include "id/id.hpp"
#include "ledger/index/stamp.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_proof {

inline constexpr std::string_view kFileName = "index-proof";
inline constexpr std::string_view kStagingPrefix = ".index-proof-";
inline constexpr std::string_view kMagic = "QZIXPROF";
inline constexpr std::uint32_t kLayoutVersion = 5;
inline constexpr std::string_view kDomain = "quorl:index-proof:v5";
inline constexpr std::string_view kHeadDomain = "quorl:index-proof:v5:head";

// One Event shard directory as the writer left it.
struct ShardProof {
  std::uint8_t name = 0;
  unix_fs::FileIdentity identity;
  std::uint64_t count = 0;
  // Its Event digests, ascending, when its times were racy.
  std::optional<std::vector<id::Digest>> names;

  friend bool operator==(const ShardProof&, const ShardProof&) = default;
};

struct NamespaceProof {
  struct timespec taken_at {};
  std::vector<ShardProof> shards;  // strictly ascending by name

  friend bool operator==(const NamespaceProof& a, const NamespaceProof& b) {
    return a.taken_at.tv_sec == b.taken_at.tv_sec && a.taken_at.tv_nsec == b.taken_at.tv_nsec && a.shards == b.shards;
  }
};

struct Record {
  index_stamp::Stamp stamp;
  unix_fs::FileIdentity identity;
  std::vector<std::uint64_t> table_rows;
  digest::SubtreeValues subtrees;
  std::optional<NamespaceProof> events;
  // The Event-set fingerprint's, as the stamp's Events gave them; empty
  // when none were kept.
  digest::SubtreeValues event_set;
};

// What a read takes of a record: its head.
struct Head {
  index_stamp::Stamp stamp;
  unix_fs::FileIdentity identity;
  std::optional<NamespaceProof> events;
  // The head's own digest, as its bytes hold it: what names this very head.
  digest::Digest seal{};
};

// A namespace whose head would pass 4 GiB is left out (a record that does
// not prove its namespace): nothing that large is ever proved by names.
// The subtree values are not among the bytes: only their lengths.
std::string encode(const Record& record);
// The record `bytes` hold when they are of the layout above, its subtree
// values empty but for their lengths; none otherwise. Nothing is proved
// against a file: see stands_for.
std::optional<Record> parse(std::string_view bytes);
// The head `bytes` begin with: the first bytes of a record, at least its
// head, whatever follows it unread; none when they do not hold a head of
// the layout above.
std::optional<Head> parse_head(std::string_view bytes);

// True when `record` stands for the installed file whose attribute holds
// `stamp` and whose status is `status`, by the rules above.
bool stands_for(const Record& record, const index_stamp::Stamp& stamp, const struct stat& status);

// The record of `control_dir`, with the values its values file holds
// (empty when it holds none: proof_values.hpp); none when there is no
// record, or it cannot be read or parsed.
std::optional<Record> read(const unix_fs::DirFd& control_dir);
// The head of the record of `control_dir`, its bytes read and hashed and
// nothing after them; none when there is none, the file is too short to
// hold a body after it, or it cannot be read or parsed.
std::optional<Head> read_head(const unix_fs::DirFd& control_dir);
// Writes the values of `record` into the values file (write_values), then
// the record by staging and rename; false when any step failed (a staging
// file then removed, the record left as it was unless only the values
// failed).
bool write(const unix_fs::DirFd& control_dir, const Record& record);

}  // namespace quorl::ledger::index_proof
