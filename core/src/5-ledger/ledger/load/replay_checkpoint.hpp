// The replay checkpoint: a derived file beside `index.db` that holds the
// replayed snapshot after N Events, and what proves that it still stands for
// them. It is never authority: a command starts from it only when every
// proof below holds (load.hpp), and takes the written load otherwise; fsck
// and `index rebuild` never read it. Losing, damaging or deleting it changes
// the cost of a command, never its answer.
//
// Files, under the control directory:
//   replay-checkpoint                          mode 0600, replaced whole by
//                                              one rename
//   tmp/.replay-checkpoint-<pid>-<16 hex>      a checkpoint being written,
//                                              created exclusively 0600
// A refresh writes the staging file's groups first, a run at a time as
// the covered Events are taken, then the body, a window at a time from
// where it begins, as it is encoded (neither is ever held whole), then the
// table of pages and the header into their place before it, then syncs the
// file and renames it over the checkpoint: a stop or a power cut at any
// step leaves the old checkpoint, the new one, or a staging file that no
// reader opens and a later write reclaims.
//
// Layout: a header, the covered Events grouped by Event shard, the table of
// the body's pages, then the body (ledger/replay/snapshot_codec.hpp), with
// integers big-endian.
//   offset   length  field
//        0        8  magic "QZRPCKPT"
//        8        4  layout version (14)
//       12       32  projection tag (below)
//       44        4  repository format
//       48       32  format marker digest: BLAKE3 over
//                    "quorl:replay-checkpoint:format-marker:v1", one zero
//                    byte, then the bytes of `.quorl/format`
//       80        8  N, the number of covered Events
//       88       32  Event-set fingerprint of the covered Events, as its
//                    32 bytes (snapshot.hpp)
//      120        8  body length in bytes
//      128       32  body digest: BLAKE3 over
//                    "quorl:replay-checkpoint:page-table:v1", one zero
//                    byte, then the table of pages (below)
//      160  40 × 256 the table of groups, one per Event shard (the first
//                    byte of an Event ID's digest, which names the shard
//                    directory of its file), in ascending shard order: the
//                    number of covered Events in the shard (8), then the
//                    group digest (32): BLAKE3 over
//                    "quorl:replay-checkpoint:group:v1", one zero byte, the
//                    shard byte, then every byte of the group
//    10400       32  header digest: BLAKE3 over
//                    "quorl:replay-checkpoint:header:v1", one zero byte,
//                    then every byte before this field
//    10432   88 × N  the groups one after another, so every covered Event
//                    in ascending ID order: the 32 digest bytes of its ID,
//                    then its file's identity as the walk of the Event
//                    namespace read it: device (8), inode (8), size (8),
//                    modification time seconds (8, signed) and nanoseconds
//                    (4), status-change time seconds (8, signed) and
//                    nanoseconds (4); then its canonical length (8), the one
//                    its verified frame header declares, which a load
//                    charging Events by their bytes charges without a read.
//                    A shard's group begins after the groups the table
//                    counts before it.
// 10432+88N   32 × P  the table of pages: the body cut into P pages of
//                    kPageLength bytes (the last one shorter; none for an
//                    empty body), each page's digest in page order: BLAKE3
//                    keyed by the page's key over every byte of the page,
//                    the key being BLAKE3 over
//                    "quorl:replay-checkpoint:page-key:v1", one zero byte,
//                    then the page number (8)
//   +32P    256 × W  the table of units: for each of the W whole pages (all
//                    but a shorter last one), in page order, the chaining
//                    values of its eight units of 8 KiB (base/digest.hpp),
//                    which join to its digest
//   +256W    length  the body
// Anything else (another magic or layout version, counts that do not come
// to N, a header digest or a body of another length) is no checkpoint; a
// group whose digest fails, or whose Events are out of order, in another
// shard or other than the body's, is no group, and a load that needs it
// takes the written path.
//
// Why groups. A load needs the identities of the covered Events only in the
// shards it lists (event_namespace.hpp, shard_record.hpp): a shard the
// record of shards proves unchanged holds exactly the covered Events the
// body holds for it and the record's added ones. So a load reads the header
// (about 10 KiB, proved whole when opened), the body, and only the groups
// of the shards it lists (usually the one the last write changed), each
// proved against its table digest when it is read; nothing else of the list
// is read or hashed. A group that is not read cannot mislead: its Events'
// IDs are the body's, whose digest and fingerprint prove them, and the
// table's counts, under the header digest, must match them per shard.
//
// Why pages. A load reads the header, the table of pages (32 bytes per
// 64 KiB of body) and proves it against the body digest, then reads only
// the pages it needs, proving each against its table entry as it reads it:
// a page never read is never hashed. Why units. Most reads in part take a
// few KiB of a page (a record chunk's keys, an Event, a step of a search),
// so a page read in part is read and hashed a unit at a time: its entry of
// the table of units is read (256 bytes), proved by joining its values to
// the page's digest, and then each unit a read takes is read and proved
// against its value alone. The table of units is proved by nothing else:
// an entry that does not join to its page's digest is no entry, and the
// page is read and proved whole, as it is without units
// (QUORL_TEST_IGNORE_PAGE_UNITS). The Events' bytes, most of the body,
// are not read at load at all: a held Event is a place in the file, read
// and proved when it is first decoded (held_bytes.hpp), through the
// descriptor the load opened, which keeps the inode it proved the header of
// (the file is replaced by rename, never written in place; damage in place
// is what a page's digest finds). The page number in each digest keeps a
// page from standing in for another of the same file.
//
// The page digests stand for the hash of each Event the body holds: a load
// decodes the body as it is read and proved, does not hash each Event's
// bytes against the ID listed beside them, and uses nothing it decoded
// unless every page it read matched its digest. The trust rests on
// the writer: a body is encoded from a replayed snapshot, whose every Event
// was read from its object file and verified against its ID (or decoded
// from an earlier checkpoint so proved), so each listed ID is the identity
// of the bytes listed with it; any later change to a byte fails the digest,
// and the written load answers. The same writer took the header's
// Event-set fingerprint from the very Events it encoded, so a load whose
// pages are proved does not hash the covered set again to compare it (it
// still proves that the namespace lists exactly those Events); nothing else
// reads that field. The groups rest on the same writer: each is
// encoded beside the body from the same walk, and any later change to one of
// its bytes fails its digest where it is read. Nothing is stored for either,
// so a crash leaves what it left before (the checkpoint is replaced whole by
// one rename: the old file, the new one, or none); fsck and `index rebuild`
// never read the checkpoint and hash every Event file, so they find whatever
// they found before. QUORL_TEST_IGNORE_BODY_PROOF hashes each Event, and
// the covered set against the fingerprint, all the same.
//
// Beside it, a second derived file records what the query load measured of
// the definition objects the covered Events name, so that it need not read
// their headers again:
//   replay-definitions                         mode 0600, replaced whole by
//                                              one rename
//   tmp/.replay-definitions-<pid>-<16 hex>     one being written
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZRPDEFS"
//        8        4  layout version (1)
//       12        8  M, the number of definitions
//       20   89 × M  per definition, in ascending ID order (kind code, then
//                    digest): its kind code (1) and the 32 digest bytes of
//                    its ID, the identity of the file its header was read
//                    from (48 bytes, laid out as a covered Event's), then
//                    the canonical length (8) that verified header declares
//  20+89M        32  digest: BLAKE3 over
//                    "quorl:replay-checkpoint:definitions:v1", one zero
//                    byte, then every byte before this field
// Each entry stands alone: it is used for its object only while one statx
// finds that object's file with the recorded identity, whichever checkpoint
// it was written with. Anything else (another magic or version, an unknown
// kind, IDs out of order, a digest or a size that does not match) is no
// record, and every header is read as if there were none. Since no entry is
// used unproved, a refresh carries the entries of the record in place over
// as they are (a few of them, spread over it, checked first: one that no
// longer stands has every definition measured again) and measures only the
// definitions it lacks.
//
// A third derived file records the Checkpoint ancestry a walk proved, so
// that a later walk need not read those Checkpoints again:
//   replay-ancestry                            mode 0600, replaced whole by
//                                              one rename
//   tmp/.replay-ancestry-<pid>-<16 hex>        one being written
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZRPANCS"
//        8        4  layout version (1)
//       12        8  M, the number of Checkpoints
//       20        …  per Checkpoint, in ascending digest order: the 32
//                    digest bytes of its ID, the identity of the object
//                    file its parents were read from (48 bytes, laid out
//                    as a covered Event's), its generation (8), its parent
//                    count P (4), then the 32 digest bytes of each parent
//                    in the order the Checkpoint stores them
//    end-32      32  digest: BLAKE3 over "quorl:replay-checkpoint:ancestry:v1",
//                    one zero byte, then every byte before this field
// A record is whole only when every parent is itself recorded, and a
// Checkpoint's generation is 0 without parents and one more than its
// parents' greatest otherwise: so it holds closed ancestries and no cycle.
// Anything else (another magic or version, digests out of order, a length,
// a parent, a generation or a digest that does not match) is no record.
// A recorded Checkpoint is used only while one statx finds its object file
// with the recorded identity and every one of its parents is used, and only
// by a load that started from the replay checkpoint (process_memo.hpp).
//
// A fourth derived file records the frames of the Blobs that a replay
// started from the checkpoint proved by status (store.hpp, "Proof by
// status"), so that a later replay proves each by one statx:
//   replay-blob-frames                         mode 0600, replaced whole by
//                                              one rename
//   tmp/.replay-blob-frames-<pid>-<16 hex>     one being written
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZRPBLOB"
//        8        4  layout version (1)
//       12        8  M, the number of Blobs
//       20   48 × M  per Blob, in ascending digest order: the 32 digest
//                    bytes of its ID, the canonical length its frame header
//                    declared (8) and the size of its file, the frame's (8,
//                    at least 64)
//  20+48M        32  digest: BLAKE3 over
//                    "quorl:replay-checkpoint:blob-frames:v1", one zero
//                    byte, then every byte before this field
// Each entry stands alone: it is used for its Blob only while one statx
// finds a regular file of the recorded frame size under its name, and only
// by a replay that started from the replay checkpoint. Anything else
// (another magic or version, digests out of order, a size or a digest that
// does not match) is no record, and every Blob is proved by its header.
//
// The projection tag is BLAKE3 over "quorl:replay-checkpoint:projection:v1",
// one zero byte, the program version as a 4-byte big-endian length and its
// bytes, then kReplayRevision as 4 bytes. A checkpoint written by a program
// that replays or encodes differently carries another tag and is ignored.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/thread_pool.hpp"
#include "id/id.hpp"
#include "ledger/replay/ascending_ids.hpp"
#include "ledger/replay/held_bytes.hpp"
#include "ledger/replay/process_memo.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::replay_checkpoint {

inline constexpr std::string_view kFileName = "replay-checkpoint";
inline constexpr std::uint32_t kFileMode = 0600;
inline constexpr std::string_view kStagingPrefix = ".replay-checkpoint-";
inline constexpr std::string_view kMagic = "QZRPCKPT";
inline constexpr std::uint32_t kLayoutVersion = 14;
// Bump whenever a replay rule, the snapshot codec's encoding, or anything a
// replayed snapshot holds changes: a snapshot replayed by the old rules may
// differ from one replayed by the new, and must not stand in for it.
inline constexpr std::uint32_t kReplayRevision = 4;
inline constexpr std::size_t kFixedHeaderLength = 160;
inline constexpr std::size_t kGroupCount = 256;
inline constexpr std::size_t kGroupEntryLength = 40;
inline constexpr std::size_t kGroupTableLength = kGroupCount * kGroupEntryLength;
inline constexpr std::size_t kHeaderDigestLength = 32;
// The bytes before the groups: the fixed fields, the table and the seal.
inline constexpr std::size_t kHeaderLength = kFixedHeaderLength + kGroupTableLength + kHeaderDigestLength;
inline constexpr std::size_t kCoveredEventLength = 88;
// The body's pages, each proved by its own digest.
inline constexpr std::size_t kPageLength = std::size_t{64} << 10;
inline constexpr std::size_t kPageDigestLength = 32;
static_assert(kPageLength == digest::kPageBytes);
// A whole page's entry of the table of units: its units' values.
inline constexpr std::size_t kUnitEntryLength = digest::kPageUnits * 32;
// The most pages a body keeps for later reads of their bytes (PagedBody):
// 1 MiB, the pages the pool's readers can have under way at once (a read in
// part lies in two pages at most). A kept page is memory of its
// own, touched for the first time, which a short command pays a fault and
// a clearing for; the reads in part that a write makes (the record chunks
// its tail replay reaches) rarely come back to a page after sixteen others,
// and 256 kept pages made a write at a million Events about 5% slower.
inline constexpr std::size_t kKeptPages = 16;
static_assert(kKeptPages >= 2 * thread_pool::kMaxThreads);
constexpr std::uint64_t pages_of(std::uint64_t body_length) { return (body_length + kPageLength - 1) / kPageLength; }
// The pages of a body of `body_length` bytes that are whole (all but a
// shorter last one).
constexpr std::uint64_t whole_pages_of(std::uint64_t body_length) { return body_length / kPageLength; }
// A command that replayed more Events than this that no checkpoint covered
// writes a new one.
inline constexpr std::size_t kRefreshAfter = 256;
// A load's replay past the covered Events, and the write after it, fit in
// the room a decoded order keeps.
static_assert(kRefreshAfter + CausalIndex::kAppendRoom <= kDecodedOrderRoom);
// A write whose Event is stored (write_refresh.hpp) refreshes sooner, once
// the tail is longer than this share of the Events covered: a small history then keeps a checkpoint, and a tail that every
// later command replays (inspecting the Checkpoints its Events name) stays a
// few Events long. A rewrite of N covered Events comes at most once per
// N / kWriterTailShare writes, so what each write spends on it stays flat
// (about kWriterTailShare Events' share of the file) as history grows, and
// past kRefreshAfter * kWriterTailShare Events the bound above rules: a
// checkpoint of a million Events is rewritten once per 256 writes. Loads
// keep the bound alone, so a read of a small history, or a write refused
// after its load, writes nothing.
inline constexpr std::size_t kWriterTailShare = 32;
// Whether a load (writer false) or a stored write (writer true) whose
// checkpoint covers `covered` Events (0: none) and that replayed `replayed`
// more writes a new one; one home for every refresh.
constexpr bool refresh_due(std::size_t covered, std::size_t replayed, bool writer) {
  if (!writer) return replayed > kRefreshAfter;
  const std::size_t share = covered / kWriterTailShare;
  return replayed > (share < kRefreshAfter ? share : kRefreshAfter);
}

struct CoveredEvent {
  id::Digest digest{};
  unix_fs::FileIdentity identity;
  std::uint64_t canonical_length = 0;

  friend bool operator==(const CoveredEvent&, const CoveredEvent&) = default;
};

inline constexpr std::string_view kDefinitionsFileName = "replay-definitions";
inline constexpr std::string_view kDefinitionsStagingPrefix = ".replay-definitions-";
inline constexpr std::string_view kDefinitionsMagic = "QZRPDEFS";
inline constexpr std::uint32_t kDefinitionsLayoutVersion = 1;
inline constexpr std::size_t kDefinitionsFixedLength = 20;
inline constexpr std::size_t kRecordedDefinitionLength = 89;
inline constexpr std::size_t kDefinitionsDigestLength = 32;

// How many entries of the record of definitions in place, spread over it,
// a refresh checks before it carries the record over.
inline constexpr std::size_t kCarriedDefinitionChecks = 64;

struct RecordedDefinition {
  id::ObjectId id{id::ObjectKind::Blob, {}};
  unix_fs::FileIdentity identity;
  std::uint64_t canonical_length = 0;

  friend bool operator==(const RecordedDefinition&, const RecordedDefinition&) = default;
};

inline constexpr std::string_view kAncestryFileName = "replay-ancestry";
inline constexpr std::string_view kAncestryStagingPrefix = ".replay-ancestry-";
inline constexpr std::string_view kAncestryMagic = "QZRPANCS";
inline constexpr std::uint32_t kAncestryLayoutVersion = 1;
inline constexpr std::size_t kAncestryFixedLength = 20;
// One recorded Checkpoint without its parents' digests.
inline constexpr std::size_t kRecordedCheckpointLength = 32 + 48 + 8 + 4;
inline constexpr std::size_t kAncestryDigestLength = 32;
// A load whose walks read and proved this many Checkpoints that no record
// held writes a new record.
inline constexpr std::size_t kRecordAncestryAfter = 64;

using RecordedCheckpoint = ledger::RecordedCheckpoint;

inline constexpr std::string_view kBlobFramesFileName = "replay-blob-frames";
inline constexpr std::string_view kBlobFramesStagingPrefix = ".replay-blob-frames-";
inline constexpr std::string_view kBlobFramesMagic = "QZRPBLOB";
inline constexpr std::uint32_t kBlobFramesLayoutVersion = 1;
inline constexpr std::size_t kBlobFramesFixedLength = 20;
inline constexpr std::size_t kRecordedBlobFrameLength = 48;
inline constexpr std::size_t kBlobFramesDigestLength = 32;

struct RecordedBlobFrame {
  id::Digest digest{};
  std::uint64_t canonical_length = 0;
  std::uint64_t frame_length = 0;

  friend bool operator==(const RecordedBlobFrame&, const RecordedBlobFrame&) = default;
};

struct Header {
  std::uint32_t layout_version = kLayoutVersion;
  digest::Digest projection_tag{};
  std::uint32_t repository_format = 0;
  digest::Digest marker_digest{};
  digest::Digest event_set_fingerprint{};
  std::uint64_t body_length = 0;
  // The digest of `pages`, which every page's digest is proved by.
  digest::Digest body_digest{};
  // N is the size of this list.
  std::vector<CoveredEvent> events;
  // Each page's digest, in page order (pages_of(body_length) of them).
  std::vector<digest::Digest> pages;
  // Each whole page's units' values, in page order
  // (whole_pages_of(body_length) of them).
  std::vector<digest::PageUnits> units;

  friend bool operator==(const Header&, const Header&) = default;
};

// One entry of the table of groups.
struct Group {
  std::uint64_t count = 0;
  digest::Digest digest{};

  friend bool operator==(const Group&, const Group&) = default;
};
using GroupTable = std::array<Group, kGroupCount>;

// A whole checkpoint file split at its header: the header and the body's bytes.
struct Parsed {
  Header header;
  std::string_view body;
  // N, as the header declares it (the size of `header.events` once read).
  std::size_t covered_count = 0;
  // The table of groups, proved by the seal.
  GroupTable groups{};
  // The header's own digest, proved with the fixed fields: what names this
  // very checkpoint (the record of shards is kept against it).
  digest::Digest seal{};
};

// The tag of this program's replay.
const digest::Digest& projection_tag();
// The key of page `page`'s digest.
digest::Digest page_key(std::uint64_t page);
// The digest of page `page` whose bytes are `bytes`, and its units' values
// into `units` when it is whole and `units` is given.
digest::Digest page_digest(std::uint64_t page, std::string_view bytes, digest::PageUnits* units = nullptr);
// The page digests of `body`, and the body digest over them; and its whole
// pages' units.
std::vector<digest::Digest> page_digests(std::string_view body);
std::vector<digest::PageUnits> page_units(std::string_view body);
digest::Digest body_digest(std::string_view body);
// `header` made to cover `body`: its length, its pages, their units and its
// digest.
void cover_body(Header& header, std::string_view body);

// The bytes before the body: the header, its table of groups and digest,
// the groups, the table of pages, then the table of units. `header.events` must be in strictly
// ascending ID order.
std::string encode_header(const Header& header);
// `bytes` split into header and body when they are a checkpoint of the
// layout above (its header digest proved, every group proved against its
// digest and read into `header.events`, the table of pages proved against
// the body digest and read into `header.pages`, the table of units read
// into `header.units`, the body of the length it declares); none
// otherwise. The pages' own digests are left to the caller.
std::optional<Parsed> parse(std::string_view bytes);
// parse in steps: parse_fixed reads and proves the header (its fixed
// fields, its table and its digest) and every length (the groups', the
// pages' and the body's) against the size of `bytes`, leaving
// `header.events` and `header.pages` empty; parse_covered, given the same
// bytes, then reads every group into it and proves each against its
// digest, and the table of pages, false otherwise. parse accepts exactly
// the bytes that pass both.
std::optional<Parsed> parse_fixed(std::string_view bytes);
bool parse_covered(std::string_view bytes, Parsed& parsed);
// The Events of the group of `shard` laid out in `entries` (the group's
// bytes), appended to `events`, when they are the group the table entry
// `group` proves: of its count and digest, ascending, each in that shard.
// False otherwise (`events` then holds what was taken before the failure).
bool take_group(std::string_view entries, std::uint8_t shard, const Group& group, std::vector<CoveredEvent>& events);
// The page digests laid out in `table` into `header.pages` when they are
// pages_of(header.body_length) of them and their digest is the header's
// body digest; false otherwise.
bool take_pages(std::string_view table, Header& header);

// The body of a proved checkpoint, read from its open descriptor a page at
// a time, each page proved against its digest as it is read; what a load
// reads of the body, and where its held Events are read from once it
// returned. The descriptor is held for as long as a held Event may be read.
class PagedBody final : public HeldBytes {
 public:
  // `units_at`: where the table of units lies in the file (0: none, every
  // page proved whole).
  PagedBody(std::shared_ptr<const unix_fs::File> file, std::uint64_t body_at, std::uint64_t body_length,
            std::vector<digest::Digest> pages, std::uint64_t units_at = 0);
  std::uint64_t page_count() const { return pages_.size(); }
  // The bytes of pages [first, first + count) into `into`, which has room
  // for them, each proved; false when one cannot be read whole or fails.
  bool read_pages(std::uint64_t first, std::uint64_t count, char* into) const;
  std::string read(std::uint64_t offset, std::uint32_t length) const override;
  void read_into(std::uint64_t offset, std::size_t length, char* into) const override;
  bool read_unproved(std::uint64_t offset, std::size_t length, char* into) const override;
  // How many pages are kept for later reads.
  std::size_t kept_count() const;
  // How many bytes of the body were read and hashed to prove them.
  std::uint64_t proved_bytes() const { return proved_bytes_.load(std::memory_order_relaxed); }

 private:
  // A page read in part: its bytes, of which the units `proved` marks (one
  // bit each; all of them for a page proved whole) are read and proved.
  // Only the one thread reading the page writes its bytes, and only those of
  // units not proved yet, which no reader reads.
  struct PageBytes {
    std::unique_ptr<char[]> bytes;
    std::size_t length = 0;
  };
  struct Kept {
    std::shared_ptr<PageBytes> page;
    std::uint32_t proved = 0;
    std::uint64_t served = 0;
    std::list<std::uint64_t>::iterator place;
  };
  // Page `number` kept with the bytes [from, to) of it proved, read as
  // needed; null when it cannot be read or fails. A thread that asks for a
  // page another is reading waits for that read instead of reading and
  // proving it too (threads sharing out a walk each start at a page the
  // other one ends in).
  std::shared_ptr<const PageBytes> page(std::uint64_t number, std::size_t from, std::size_t to) const;
  // The units' values of whole page `number` as its entry of the table of
  // units gives them, once they are proved to join to its digest; null when
  // there is no table, or they cannot be read or do not join (the page is
  // then proved whole). Under `mutex_`.
  const digest::PageUnits* units_of(std::uint64_t number, std::unique_lock<std::mutex>& lock) const;
  // Counts `length` bytes of kept page `number` as taken, and lets the page
  // go once reads have taken as many bytes as it holds.
  void served(std::uint64_t number, std::uint64_t length) const;

  std::shared_ptr<const unix_fs::File> file_;
  std::uint64_t body_at_;
  std::uint64_t body_length_;
  std::vector<digest::Digest> pages_;
  std::uint64_t units_at_;
  mutable std::atomic<std::uint64_t> proved_bytes_{0};

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::uint64_t, Kept> kept_;
  // The kept pages' numbers, the one used longest ago first.
  mutable std::list<std::uint64_t> recent_;
  // The pages a thread is reading for page(), and where the others wait.
  mutable std::vector<std::uint64_t> reading_;
  mutable std::condition_variable read_;
  // The units' values read so far, by page; none for a page whose entry did
  // not join to its digest.
  mutable std::unordered_map<std::uint64_t, std::optional<digest::PageUnits>> units_;
};

// The covered Events of a proved checkpoint, a group at a time: what a load
// knows of them without reading the groups (their IDs, which the body
// holds, and each shard's count), and each group read and proved against
// the table on first use. Its answers are the same whichever groups were
// read before; one thread at a time or many.
class CoveredGroups {
 public:
  // The Events of a checkpoint held whole (every group already proved), as
  // the writer of one has them.
  CoveredGroups(std::vector<CoveredEvent> events, const digest::Digest& seal);
  // The groups of the checkpoint `file`, sealed `seal`, with the table
  // `groups` and the body's Event IDs `ids` (ascending); none unless the
  // IDs come to each shard's count.
  static std::shared_ptr<const CoveredGroups> of_file(std::shared_ptr<const unix_fs::File> file,
                                                      const GroupTable& groups, const digest::Digest& seal,
                                                      std::shared_ptr<const AscendingIds> ids);
  CoveredGroups(const CoveredGroups&) = delete;
  CoveredGroups& operator=(const CoveredGroups&) = delete;

  // Every covered Event's ID, ascending.
  const AscendingIds& ids() const { return *ids_; }
  // The same list, shared, for a list that names its runs in place.
  const std::shared_ptr<const AscendingIds>& shared_ids() const { return ids_; }
  std::size_t size() const { return ids_->size(); }
  // Where the shard's Events begin in `ids()`, and how many there are.
  std::size_t first(std::uint8_t shard) const { return first_[shard]; }
  std::size_t count(std::uint8_t shard) const { return first_[shard + 1] - first_[shard]; }
  const digest::Digest& seal() const { return seal_; }
  // The shard's Events, in the order of `ids()`; null when its group cannot
  // be read whole, fails its digest or holds other Events than `ids()`.
  const std::vector<CoveredEvent>* group(std::uint8_t shard) const;
  // The covered Event of `digest`; null when it is not covered or its
  // group fails.
  const CoveredEvent* find(const id::Digest& digest) const;
  // The shard's Events as group() gives them (a copy of the group when a
  // use has read it), read and proved for the caller alone and not kept
  // when none has: a refresh takes every covered Event's identity once
  // into the new checkpoint's list, and keeping every group it reads
  // beside that list would hold the identities twice. The group is read
  // again by its next use, and proved as the first read proved it.
  std::optional<std::vector<CoveredEvent>> group_unkept(std::uint8_t shard) const;
  // The covered Event of `digest` among `group` (a group of its shard).
  static const CoveredEvent* find_in(const std::vector<CoveredEvent>& group, const id::Digest& digest);
  // The groups read and kept (or failed) so far.
  std::size_t groups_read() const;
  // Every group read (side by side); false when one fails.
  bool read_all() const;

 private:
  CoveredGroups() = default;
  std::optional<std::vector<CoveredEvent>> read_group(std::uint8_t shard) const;

  std::shared_ptr<const unix_fs::File> file_;
  GroupTable table_{};
  digest::Digest seal_{};
  // Shared with the decoded snapshot's listing of its Events, which holds
  // the same keys.
  std::shared_ptr<const AscendingIds> ids_;
  std::array<std::size_t, kGroupCount + 1> first_{};
  mutable std::mutex mutex_;
  // Per shard: 0 not read, 1 read and proved, 2 failed.
  mutable std::array<std::uint8_t, kGroupCount> state_{};
  mutable std::array<std::vector<CoveredEvent>, kGroupCount> groups_;
};

// The format marker digest of the repository whose control directory is
// `control_dir`; none when the marker cannot be read whole (at most 64 bytes).
std::optional<digest::Digest> marker_digest(const unix_fs::DirFd& control_dir);

// The bytes of `kFileName` in `control_dir`, read through one descriptor;
// none when there is no such regular file or it cannot be read: a
// checkpoint that cannot be read is no checkpoint.
std::optional<std::string> read_file(const unix_fs::DirFd& control_dir);
// The checkpoint `kFileName` of `control_dir` read through one descriptor:
// the header and the table of pages first, proved whole when opened, then
// the body handed out to the snapshot decoder window by window through one
// buffer that is reused, each window's pages read and proved before it is
// handed out; what the decoder passes over (skip) is not read, and is read
// later through held_bytes(). The groups are left in the file for
// `covered_groups`. A body cut short is no checkpoint (body_proved()).
class StreamedCheckpoint final : public BodySource {
 public:
  // The body's windows past the Events (snapshot_codec.hpp).
  static constexpr std::size_t kBodyWindow = std::size_t{8} << 20;

  // None when there is no such regular file, or its header cannot be read,
  // fails its digest or does not fit the file's size (parse_fixed).
  static std::unique_ptr<StreamedCheckpoint> open(const unix_fs::DirFd& control_dir);
  ~StreamedCheckpoint() override;
  StreamedCheckpoint(const StreamedCheckpoint&) = delete;
  StreamedCheckpoint& operator=(const StreamedCheckpoint&) = delete;

  // The header, proved (`header.events` stays empty, as does `body`).
  Parsed& parsed() { return parsed_; }
  // The file's identity when it was opened.
  const unix_fs::FileIdentity& identity() const { return identity_; }
  // Whether every byte of the body was handed out or passed over and
  // nothing lies past them (each page handed out was proved as it was).
  bool body_proved();
  // The covered Events of this checkpoint, whose body holds the Events
  // `ids` (ascending), read from the same descriptor; none unless the IDs
  // come to the table's counts.
  std::shared_ptr<const CoveredGroups> covered_groups(std::shared_ptr<const AscendingIds> ids) const;
  std::shared_ptr<const CoveredGroups> covered_groups(std::vector<id::ObjectId> ids) const {
    return covered_groups(std::make_shared<const AscendingIds>(std::move(ids)));
  }

  std::uint64_t size() const override;
  std::uint64_t window() const override;
  std::optional<std::string_view> next(std::size_t length) override;
  bool skip(std::size_t length) override;
  bool give_back(std::size_t length) override;
  // The hinted window's pages read and proved on a helper thread, into a
  // second buffer, while the caller works on the window handed out last;
  // next() waits for them when it asks for that window, and reads as
  // without a hint otherwise. Not where the caller has no thread to spare
  // (inside an item of a pool, or one thread in all), nor for a window that
  // leaves a page or less to read.
  void read_ahead(std::uint64_t at, std::size_t length) override;
  std::shared_ptr<const HeldBytes> held_bytes() const override { return body_; }
  // True: every byte handed out is hashed into the body digest, which the
  // load proves before it uses anything decoded, and the body was written
  // from a replayed snapshot, each Event under the ID its bytes were read
  // and verified by. So the decoder does not hash each Event again. False
  // while set_event_ids_rehashed holds.
  bool digest_proves_event_ids() const override;
  // Whether the loader found the record of a checked frontier naming this
  // checkpoint's seal (frontier_record.hpp); false until it says so.
  bool frontier_recorded() const override { return frontier_recorded_; }
  void set_frontier_recorded(bool recorded) { frontier_recorded_ = recorded; }

 private:
  StreamedCheckpoint(std::shared_ptr<const unix_fs::File> file, const struct stat& status, Parsed parsed);

  // Of the pages [first, first + count), where those the buffer holds
  // begin in it and how many there are (none unless it holds `first`).
  std::pair<std::uint64_t, std::uint64_t> kept_pages(std::uint64_t first, std::uint64_t count) const;

  std::shared_ptr<const unix_fs::File> file_;
  unix_fs::FileIdentity identity_;
  std::uint64_t file_size_;
  Parsed parsed_;
  std::shared_ptr<const PagedBody> body_;
  // Where the next window starts in the body, and how many bytes of the
  // window handed out last may be given back.
  std::uint64_t at_ = 0;
  std::size_t given_ = 0;
  // The proved pages [buffer_first_, buffer_first_ + buffer_pages_) of the
  // window last handed out: a window that starts in its last page takes it
  // from here.
  std::string buffer_;
  std::uint64_t buffer_first_ = 0;
  std::uint64_t buffer_pages_ = 0;
  // The window read ahead: the bytes [ahead_at_, ahead_at_ + ahead_length_)
  // of the body, in its pages [ahead_first_, ahead_first_ + ahead_pages_)
  // read into ahead_buffer_ by ahead_ (while ahead_pending_), and whether
  // they were read whole and proved. The buffers trade places when next()
  // takes it.
  std::string ahead_buffer_;
  std::uint64_t ahead_at_ = 0;
  std::size_t ahead_length_ = 0;
  std::uint64_t ahead_first_ = 0;
  std::uint64_t ahead_pages_ = 0;
  bool ahead_read_ = false;
  bool ahead_pending_ = false;
  // Last, so that it is joined before anything it reads or writes goes.
  thread_pool::Helper ahead_;
  bool frontier_recorded_ = false;
};

// Whether the decoding of a streamed checkpoint hashes every Event against
// its listed ID all the same (QUORL_TEST_IGNORE_BODY_PROOF), so that a test
// compares the answers with and without the body digest standing for them.
void set_event_ids_rehashed(bool rehashed);
// Whether a page read in part is proved whole (QUORL_TEST_IGNORE_PAGE_UNITS)
// rather than by the units it needs.
void set_page_units_ignored(bool ignored);

// N as the header starting `bytes` declares it, from their first 88 bytes
// alone (the magic, the layout version and the fields up to N); none when
// there are fewer or they are not the start of a checkpoint of this layout.
// Nothing is proved: a caller uses it only to pass over a checkpoint that
// could not serve it without reading the whole file, never to rely on one.
inline constexpr std::size_t kThroughCoveredCount = 88;
std::optional<std::uint64_t> covered_count_of(std::string_view bytes);
// covered_count_of the first bytes of `kFileName` in `control_dir`; none
// when there is no such regular file or they cannot be read.
std::optional<std::uint64_t> read_covered_count(const unix_fs::DirFd& control_dir);

// A file's identity as every derived file lays it out (unix_fs/identity.hpp).
using unix_fs::kIdentityLength;
using unix_fs::put_identity;
using unix_fs::identity_from;

// Writes `parts` one after another as the derived file `name` of
// `control_dir`, mode 0600: reclaims abandoned staging files of `prefix` in
// `tmp`, writes a fresh one there, syncs it and renames it over `name`. On
// any failure the staging file is removed and `name` left as it was. Every
// derived file beside the index is written so.
bool publish_whole(const unix_fs::DirFd& control_dir, std::string_view prefix, std::string_view name,
                   std::initializer_list<std::string_view> parts);
// publish_whole with the staging file's bytes written by `write`, through
// the file's own writes; false from it fails the publication.
bool publish_whole(const unix_fs::DirFd& control_dir, std::string_view prefix, std::string_view name,
                   const std::function<bool(unix_fs::File&)>& write);

// Writes `header` and `body` as `kFileName` of `control_dir`: reclaims
// abandoned staging files of `tmp`, writes a fresh staging file there, syncs
// it and renames it over the checkpoint. False when any step failed: the
// staging file is then removed and the checkpoint left as it was. Concurrent
// writers each rename a whole file, so the name always holds one of them.
// With `seal`, the header's digest is put there.
bool write_file(const unix_fs::DirFd& control_dir, const Header& header, std::string_view body,
                digest::Digest* seal = nullptr);

// The bytes of the body write_streamed holds at a time (a whole number of
// pages).
inline constexpr std::size_t kWriteWindow = std::size_t{2} << 20;
// write_file of the body `encode` hands to the sink it is given
// (encode_snapshot_body), never held whole: the staging file is written
// from where the body begins, a window of `window` bytes (rounded down to
// whole pages, at least one) at a time, each window's pages hashed as it is
// written; then, once the body's length and page digests are known, the
// header, its groups and the table of pages into their place before it,
// and the file synced and renamed over the checkpoint as write_file does.
// The file's bytes are those write_file writes for the same header and
// body. `header` is given its body's length, pages and digest. False when
// any step failed, `encode` included; a throw from `encode` removes the
// staging file and passes on. Either way the checkpoint in place stays.
bool write_streamed(const unix_fs::DirFd& control_dir, Header& header, const std::function<bool(BodySink&)>& encode,
                    digest::Digest* seal = nullptr, std::size_t window = kWriteWindow);
// write_streamed of `covered` Events that `cover` hands, in strictly
// ascending ID order, to the function it is given (false from it ends the
// write), rather than of `header.events`, which is not read. The header's
// fixed fields are read once `cover` and `encode` are done, so `cover` may
// still set them. Each group
// goes into its place in the staging file as its Events come, before the
// body, so that the writer of a checkpoint holds no list of its covered
// Events (at a million, about 100 MB). The file's bytes are those
// write_file writes for the header holding those Events. False as
// write_streamed is, and when `cover` fails or hands out other than
// `covered` Events in that order.
bool write_streamed_covering(const unix_fs::DirFd& control_dir, Header& header, std::size_t covered,
                             const std::function<bool(const std::function<bool(const CoveredEvent&)>&)>& cover,
                             const std::function<bool(BodySink&)>& encode, digest::Digest* seal = nullptr,
                             std::size_t window = kWriteWindow);

// The bytes of the recorded definitions `definitions`, which must be in
// strictly ascending ID order.
std::string encode_definitions(const std::vector<RecordedDefinition>& definitions);
// The definitions `bytes` record when they are of the layout above; none
// otherwise.
std::optional<std::vector<RecordedDefinition>> parse_definitions(std::string_view bytes);
// The entry of `definitions` (in ascending ID order) for `id`; null when
// there is none.
const RecordedDefinition* find_definition(const std::vector<RecordedDefinition>& definitions, const id::ObjectId& id);
// The definitions `kDefinitionsFileName` of `control_dir` records, read
// through one descriptor; none when there is no such regular file or it
// cannot be read and proved whole.
std::vector<RecordedDefinition> read_definitions(const unix_fs::DirFd& control_dir);
// Writes `bytes` as `kDefinitionsFileName` of `control_dir`, as write_file
// writes the checkpoint; false when any step failed.
bool write_definitions(const unix_fs::DirFd& control_dir, std::string_view bytes);

// A record of definitions read where it lies, a window at a time, never
// held whole. A refresh carries most entries of a large record over as
// they are: copying their bytes from a window read for the copy holds
// neither the record (at a million Events, 59 MB) nor its entries decoded.
// Opening proves only the fixed fields (magic, version, and a count the
// length holds exactly); the entries are proved by a pass over them, by the
// rules of parse_definitions (known kinds, IDs strictly ascending, the seal
// over every byte read): nothing a pass hands out may be kept unless that
// pass ends proved.
class DefinitionsInPlace {
 public:
  // Reads `length` bytes at `offset` into `into`: all of them, or false.
  using Read = std::function<bool(std::uint64_t offset, std::size_t length, char* into)>;

  // The record of `length` bytes `read` reads, when its fixed fields hold;
  // none otherwise. A pass reads `window` bytes of entries at a time.
  static std::optional<DefinitionsInPlace> open(std::uint64_t length, Read read, std::size_t window = kWriteWindow);
  // The record `bytes` hold, read from memory.
  static std::optional<DefinitionsInPlace> of(std::string bytes, std::size_t window = kWriteWindow);

  std::size_t size() const { return count_; }
  // Entry `i` read alone, not proved: a sample, for deciding whether the
  // record is worth a pass. None when it cannot be read or names an
  // unknown kind.
  std::optional<RecordedDefinition> sample(std::size_t i) const;

  // One pass over the entries, in order.
  class Pass {
   public:
    explicit Pass(const DefinitionsInPlace& record);
    // Moves to the next entry: false at the end, and at the first read
    // that fails or entry out of order or of an unknown kind.
    bool next();
    const id::ObjectId& id() const { return id_; }
    // The entry as the layout holds it (kRecordedDefinitionLength bytes).
    std::string_view entry() const;
    RecordedDefinition at() const;
    // Once next() returned false: whether every entry was read, each of a
    // known kind and above the one before, and the seal holds for them.
    bool proved() const { return proved_; }

   private:
    const DefinitionsInPlace& record_;
    digest::Hasher hasher_;
    std::string window_;
    // The entry at hand and where the window begins, in entries.
    std::size_t at_ = 0;
    std::size_t first_ = 0;
    bool started_ = false;
    bool done_ = false;
    bool proved_ = false;
    id::ObjectId id_{};
  };
  Pass pass() const { return Pass(*this); }
  // Whether a whole pass proves the record: exactly what parse_definitions
  // accepts.
  bool proved() const;

 private:
  DefinitionsInPlace(Read read, std::size_t count, std::string fixed, std::size_t window)
      : read_(std::move(read)), count_(count), fixed_(std::move(fixed)), window_(window) {}
  Read read_;
  std::size_t count_ = 0;
  // The fixed fields, the first of the bytes the seal covers.
  std::string fixed_;
  // Entries a pass reads at a time.
  std::size_t window_ = 1;
};
// The record `kDefinitionsFileName` of `control_dir` so, read through one
// descriptor; none when there is no such regular file, its fixed fields do
// not hold, or it holds no entry.
std::optional<DefinitionsInPlace> read_definitions_in_place(const unix_fs::DirFd& control_dir);

// The bytes of a record of definitions, entry after entry in strictly
// ascending ID order, each given decoded or as a proved record holds it
// (the same bytes either way: the layout of an entry is one to one).
// Where the entries of a record of definitions go, one after another in
// strictly ascending ID order, each given decoded or as a proved record
// holds it (the same bytes either way: the layout of an entry is one to
// one).
class DefinitionsSink {
 public:
  virtual ~DefinitionsSink() = default;
  virtual void add(const RecordedDefinition& definition) = 0;
  virtual void add_entry(std::string_view entry) = 0;
};

class DefinitionsEncoder final : public DefinitionsSink {
 public:
  explicit DefinitionsEncoder(std::size_t expected = 0);
  void add(const RecordedDefinition& definition) override;
  void add_entry(std::string_view entry) override;
  // The record of the entries added, sealed.
  std::string finish() &&;

 private:
  canonical::Writer out_;
  std::uint64_t count_ = 0;
};

// Writes the record of the `count` entries `lay_out` hands to the sink it
// is given as `kDefinitionsFileName` of `control_dir`, as write_definitions
// writes one, but straight into the staging file a run of at most `window`
// bytes at a time, hashed as it goes, never held whole (at a million
// Events the record is about 60 MB). The file's bytes are those
// write_definitions writes for the same entries. False when any step
// failed, when `lay_out` returns false or hands other than `count` entries;
// the record in place then stays.
bool write_definitions_streamed(const unix_fs::DirFd& control_dir, std::size_t count,
                                const std::function<bool(DefinitionsSink&)>& lay_out,
                                std::size_t window = kWriteWindow);

// The bytes of the recorded Checkpoints `checkpoints`, which must be in
// strictly ascending digest order and whole (above).
std::string encode_ancestry(const std::vector<RecordedCheckpoint>& checkpoints);
// The Checkpoints `bytes` record when they are a whole record of the layout
// above; none otherwise.
std::optional<std::vector<RecordedCheckpoint>> parse_ancestry(std::string_view bytes);
// The Checkpoints `kAncestryFileName` of `control_dir` records, read through
// one descriptor; none when there is no such regular file or it cannot be
// read and proved whole.
std::vector<RecordedCheckpoint> read_ancestry(const unix_fs::DirFd& control_dir);
// Writes `bytes` as `kAncestryFileName` of `control_dir`, as write_file
// writes the checkpoint; false when any step failed.
bool write_ancestry(const unix_fs::DirFd& control_dir, std::string_view bytes);

// The bytes of the recorded Blob frames `frames`, which must be in strictly
// ascending digest order.
std::string encode_blob_frames(const std::vector<RecordedBlobFrame>& frames);
// The frames `bytes` record when they are of the layout above; none otherwise.
std::optional<std::vector<RecordedBlobFrame>> parse_blob_frames(std::string_view bytes);
// The frames `kBlobFramesFileName` of `control_dir` records, read through
// one descriptor; none when there is no such regular file or it cannot be
// read and proved whole.
std::vector<RecordedBlobFrame> read_blob_frames(const unix_fs::DirFd& control_dir);
// Writes `bytes` as `kBlobFramesFileName` of `control_dir`, as write_file
// writes the checkpoint; false when any step failed.
bool write_blob_frames(const unix_fs::DirFd& control_dir, std::string_view bytes);

}  // namespace quorl::ledger::replay_checkpoint
