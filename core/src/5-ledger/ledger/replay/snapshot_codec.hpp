// The snapshot codec: a replayed LedgerSnapshot as bytes and back, the body
// of the replay checkpoint, so that a command can start from the state after
// N Events instead of replaying them.
//
// The body holds every member a replay writes and nothing it only caches:
// the Events in causal order (each as its canonical bytes with its ID), the
// frontier, every record map and list, the recorded mutations, canonical
// `main`, and the replay indexes as the replay left them (ReplayIndexes:
// the Leases, Intent Reservations and Workspaces by Run, the depends_on
// antecedents, the unreleased Leases, the Evidence by Run, the acceptances),
// so that a load does not find them
// again from every Event's payload. The memos (the verification cache),
// the causal index and the fingerprint are rebuilt on decoding, by the same
// code a replay builds them with, so a decoded snapshot equals a full replay
// of the same Events member by member and answers every question alike.
// The causal order they are built from is the listed one once it is proved
// to be the order a replay finds (each Event's parents placed by the
// positions its index entry lists, then one walk of that order); otherwise
// it is found from the map as a replay finds it, and its failure is the one
// reported.
//
// Invariants:
//   - decode_snapshot_body(encode_snapshot_body(s)) equals s for every
//     snapshot a replay produced; the bytes depend only on the members, so
//     two replays of the same Events encode to the same bytes;
//   - every field of every record and of the snapshot is written: adding a
//     member to a record or to LedgerSnapshot breaks the build until the
//     codec covers it (each record's fields are bound by one structured
//     binding whose arity must match);
//   - the decoder reads outside bytes: any input is either a whole snapshot
//     that satisfies the snapshot's invariants (each Event's ID is the
//     identity of its bytes, the order is causal, the frontier is the
//     order's) or an error, never a crash, never a partial value, and no
//     allocation is sized by a length before the bytes to back it are
//     known to be there. The caller proves the body's digest before it
//     uses anything decoded (it may decode while the digest is taken); the
//     decoder defends against damage, not against forgery. A source whose
//     digest proves every byte it hands out (BodySource) is spared the hash
//     of each Event against its ID: that digest already finds any damage,
//     and a body the writer made lists each Event under its own ID;
//   - the stored replay indexes are trusted as every stored record is: the
//     writer encoded them from a replayed snapshot and the caller's digest
//     proves each byte. The decoder makes only the checks that cost no
//     more than one walk of each index and of the records it derives from,
//     with no search, so that a damaged index is refused rather than used:
//     every map and set in ascending order without a repeat, no count past
//     the bytes, no empty list, each depends_on list ascending, and each
//     index holding, by count and by a sum of its entries' mixed digests,
//     the entries its records make (each Lease and each Intent Reservation
//     once under its own record's Run, each unreleased Lease at its
//     record's deadline, each Workspace record once under a Run that has a
//     record, each depends_on Relation between Changes once, each Evidence
//     once under its own record's Run, each change_selected acceptance once
//     with its Selection record's target and each other one an Event). What those leave open (the order of
//     each Run's list, an entry damaged so that 64 bits of sum still agree)
//     rests on the digest. Where the Leases or their index by Run are left
//     where they lie (below), the Lease checks are not made at all, and
//     likewise the Evidence checks where the Evidence or their index by Run
//     are, and the acceptance checks where the Selections or the acceptances
//     are, since they would read every chunk of both: they
//     rest wholly on the writer, which encoded the records and the indexes
//     from one replayed snapshot, and on the page digests, which prove every
//     byte of either that is read; a chunk read later that is not its entry
//     of the table, or does not frame, throws there. Stored or rebuilt,
//     the indexes are the same (QUORL_TEST_IGNORE_STORED_REPLAY_INDEXES
//     rebuilds them from the Events, as a replay adds them, and ignores the
//     stored ones). Storing them writes no file of its own: they travel in
//     the checkpoint's body, which is replaced whole by one rename, so a
//     crash leaves the old checkpoint or the new one; fsck and `index
//     rebuild` never read the checkpoint and find what they found before.
//
// Layout (integers big-endian, canonical::Writer):
//   the domain tag "quorl:replay-snapshot:v11";
//   a u32 E, the most entries of one chunk (below), at least 1;
//   a u32 count of sections (28): the Events, then each other member in
//   declaration order, the replay indexes' seven last, in their declaration
//   order;
//   the table: per section, a u32 count of its chunks and each chunk's
//   length as a u64; for a map read on first use (the Changes, Runs,
//   Leases, Evidence and Selections, the recorded mutations, the Leases by
//   Run, the Evidence by Run and the acceptances), each length followed by the chunk's u32 count of entries and,
//   when it has any, its first key as its first entry begins with it (a
//   recorded mutation's whole key: the Actor's digest, then the key's u32
//   length and bytes);
//   the chunks, section after section, each one value read to its end;
//   then, for each of those maps but the recorded mutations (whose keys
//   are of many lengths), in section order, the keys of every entry in
//   ascending order, each as its entry begins with it: a held map answers
//   whether a chunk holds a key from these few bytes instead of reading
//   the chunk (held_map.hpp), where each is told by the table's counts.
// The Events are one chunk: a u32 count, the u32 count of parent links, a
// u8, 1 when the writer found `order` to be the causal order a replay takes
// and 0 otherwise, the directory (per block of kListedBlock positions the
// u64 offset of its first Event's bytes among the Events' bytes and the u32
// offset of its first parent; per block of kIdBlock ranks the digest of its
// first ID in ascending order; per Event shard the u32 rank its IDs begin
// at, and the count after the last), the u32 count and the digests of the
// Events that are no Operation commits, ascending; then the index (each
// Event of `order` as its ID's digest, the u32 length of its canonical
// bytes, its wire code as a u8, its Timestamp and the u32 count of its
// parents), then each Event's parents as u32 positions in `order`
// (0xffffffff for one not listed), Event after Event, then the positions of
// `order` in ascending ID order as u32s, then the digests of the IDs in
// that order, then the canonical bytes, Event after Event: where each lies,
// the causal order and which Events are unwrapped are found from the index
// alone, without a decoding of any payload, and any one of them from the
// directory and one block (paged_listing.hpp). Each entry is what its
// Event's bytes give; a decoder whose source's digest does not prove the
// bytes checks that it is, and that the directory, the IDs in ID order and
// the unwrapped ones are the lists' own. A source whose digest proves them
// and whose pages can be read again has the lists left where they lie and
// read a block at a time when first asked (PagedListing, the writer's mark
// of the walk taken), none of them framed at load.
//
// What the load checks of the Events without a sort or a walk of the
// causal order, and why that is enough:
//   - the positions by ID: the decoder gathers the IDs along them and
//     checks each above the one before, one pass and no sort. A strictly
//     ascending list of N IDs read from N positions below N names every
//     position once and every ID once, so this one check is the sort's
//     proof that no Event is listed twice, and gives the ascending IDs the
//     map and the fingerprint are built from. A list that fails it is
//     sorted as before, so a body listing an ID twice fails as it always
//     did, and any other is refused ("positions by ID are not their order
//     by ID"). QUORL_TEST_IGNORE_STORED_ID_ORDER sorts every time and
//     refuses a body whose list differs from the sort: the same bodies
//     pass, at another cost.
//   - the causal order: every parent listed before its child and listed
//     once is checked in one pass over the parents' positions, whatever
//     the source. That `order` is the one Kahn's walk takes (the earliest
//     Timestamp, then the smallest ID, among the ready Events) is the
//     writer's to prove where the source's digest proves every byte: the
//     writer walks the order it lists (is_walk_order, causal_order.hpp)
//     before writing the byte, and a snapshot a suffix left in another
//     order is written with 0, so that the decoder walks it and refuses
//     it as before. The trust rests where it rests for the Events' IDs
//     (BodySource::digest_proves_event_ids): only that writer could have
//     made a body the digest proves, and a byte changed since fails the
//     digest before anything decoded is used. Any other source, and
//     QUORL_TEST_IGNORE_BODY_PROOF, has the walk taken at load.
//   - the Timestamps: each entry's nanoseconds are checked to be below one
//     second as the index is framed, one comparison over the bytes in the
//     window, so a body that lists a Timestamp no Event can have is refused
//     at load as before. Where the source's digest proves the bytes and
//     they can be read again (held_bytes()), the Timestamps are then not
//     kept: at load only the walk of the causal order reads them, and only
//     where the writer's mark does not stand for it; that walk reads them
//     again from the proved pages, where a page that no longer proves
//     throws CheckpointPageUnproved (held_bytes.hpp), and after the load
//     every reader takes an Event's Timestamp from its decoded Event.
//     QUORL_TEST_IGNORE_DEFERRED_EVENT_STAMPS keeps them as the index is
//     framed: the same bodies pass, at another cost.
//   - the IDs: only `order` lists them by position. The Events left where
//     they lie are listed by the ascending IDs the positions by ID gathered
//     (listed_events.hpp), the very list DecodedEventIds hands on, shared.
//
// A member that is a container (a map, a list, the recorded mutations) is
// written as chunks of E entries each, the last holding the
// rest (at least one; an empty container is one chunk of none), each chunk
// written as the container itself would be: a u32 count and its entries in
// order, maps and the recorded mutations in key order, key order holding
// across chunks too. Every other member is one
// chunk: optionals as a presence byte, records of the object store as
// length-prefixed canonical bytes, identities as a kind code and digest
// (typed ones as the digest alone), Timestamps, envelopes and capture
// figures as their history encodings. The table lets the chunks, and the
// Events inside theirs, be read side by side on the thread pool, then each
// member joined from its chunks into the very container one chunk of every
// entry gives (the same entries, in the same order; the recorded mutations
// kept as their checked chunks' bytes, actor_mutations.hpp; the maps the
// table lists by first keys, from a source that proves each page it reads
// and can read its pages later, left where they lie, each chunk read and
// checked the first time anything reaches into it, held_map.hpp and
// actor_mutations.hpp). The table alone is checked at load: each such
// map's counts against E and its first keys ascending; a chunk that is
// read must then agree with its entry. Where the Leases or their index by
// Run are left so, the stored index's check against the Lease records is
// not made at load (replay_restore.hpp says on what it rests instead). The failure reported is the one reading the table, then the
// chunks in order, meets first: a chunk's own, then its agreement with its
// entry of the table, then its count of entries against E, then the order
// of its first key after the chunk before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ledger/replay/ascending_ids.hpp"
#include "ledger/replay/held_bytes.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

// Every replayed member of `snapshot` as bytes: the Events in causal order
// (each as its stored payload bytes, with its ID) and every record map and
// list of LedgerSnapshot, the canonical main and the replay indexes; never
// the memos (verification_cache) nor the causal index.
// Each container is written in chunks of at most `chunk_entries` (at least
// 1) entries; the decoder reads the size from the bytes.
// A keyed lookup in a map left where it lies reads, proves and frames the
// whole chunk that can hold its key, present or not, and the replay of each
// Event past the checkpoint makes such lookups (a Change created checks
// that its ID is new): at 1,024 entries a chunk of Change records is 1 to
// 3 MB, and a write at a million Events read tens of MB of chunks for the
// Events since the last refresh. Smaller chunks make each read smaller at
// the price of a longer table, which every load reads whole (some 50 bytes
// and one held segment per chunk). Keyed writes at a million Events on two
// processors, over whole refresh cycles: 64 entries about 4% faster than
// 256, 32 no faster than 64, 16 slower and larger. A body written with
// another size is read as it is, until its next refresh writes this one.
// A snapshot whose Events are held as the listing of the body it was
// decoded from (a refresh's, the covered Events then the tail it replayed)
// has the covered Events' entries of the index and their bytes copied from
// that body, through its page digests, instead of decoding and encoding
// each: the same bytes (set_events_copy_ignored).
inline constexpr std::uint32_t kSnapshotChunkEntries = 64;
// The Events past those a body lists that the order of the snapshot decoded
// from it has room for: those a load replays after them before it writes a
// new body (the replay checkpoint's refresh bound lies below this) and those
// a write then appends, so that neither moves an order of every Event.
inline constexpr std::size_t kDecodedOrderRoom = 512;
std::string encode_snapshot_body(const LedgerSnapshot& snapshot,
                                 std::uint32_t chunk_entries = kSnapshotChunkEntries);

// Where an encoded body goes, front to back, so that a body of hundreds of
// megabytes need not be held whole (the covered Events' bytes, most of it,
// pass through a window at a time).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once, before any bytes, with the length of the whole body.
  virtual bool begin(std::uint64_t length) = 0;
  // The body's next bytes, valid only for the call; false stops the encoding.
  virtual bool write(std::string_view bytes) = 0;
  // About how many bytes a copy hands on at once.
  virtual std::size_t window() const { return std::size_t{8} << 20; }
};
// encode_snapshot_body into `sink`: the very bytes the string form returns,
// in order, after one begin() with their length; false when the sink
// refused a call (what it took is then to be dropped). Throws as the string
// form does. No chunk is held past the window it is written in: each is
// encoded once for its length (the table comes before the chunks), then
// again as its window of about window() bytes is written, so the snapshot
// must not change during the call; a chunk whose second encoding has
// another length fails the call as a refusal does.
bool encode_snapshot_body(const LedgerSnapshot& snapshot, BodySink& sink,
                          std::uint32_t chunk_entries = kSnapshotChunkEntries);
// The keys a body lists after its chunks for the chunk `chunk` of section
// `section` (the Events are section 0), as the encoder writes them; none
// when the section lists none or the chunk does not frame. For tests that
// take a body apart and put it together again.
std::optional<std::string> snapshot_listed_keys(std::size_t section, std::string_view chunk);

// The snapshot a full replay of the same Events leaves: members and the
// replay indexes decoded (the indexes checked, above), the causal index and
// the replayed flag rebuilt exactly as a replay builds them, memos empty. Bytes encode_snapshot_body could not have
// written are an error, UnsupportedObjectFormat
// "invalid replay snapshot: {reason}" (never a crash, never a partial
// snapshot, never an allocation driven by an unchecked length).
Result<LedgerSnapshot> decode_snapshot_body(std::string_view body);
// The IDs of a decoded snapshot's Events, gathered as its map is built, so
// that a caller that checks them need not walk the map, whose nodes lie far
// apart in a long history.
struct DecodedEventIds {
  // The keys of `events`, in the map's (ascending) order: the very list a
  // map left listed answers its lookups from (listed_events.hpp), shared
  // rather than copied. Null on failure.
  std::shared_ptr<const AscendingIds> ascending;
  // Those of them whose Event is not an Operation commit (the unwrapped
  // legacy Events a format marker's cutoff counts), ascending.
  std::vector<id::ObjectId> unwrapped;
  // Whether the causal index's restore found, by its pass over the parent
  // links, that the frontier stored is the listing's (causal_order.hpp).
  bool frontier_found_standing = false;
};

// Called with the Event map once the Events are decoded and before the
// other members are, when the Events decoded without a failure (the rest of
// the body may still fail): a caller may start work that needs only the
// Events beside the rest of the decoding. The map is moved into the snapshot
// returned afterwards: whatever is to outlive the call is copied out of it.
using EventsDecoded = std::function<void(const EventMap&)>;

// decode_snapshot_body, with those IDs put in `ids`; none (`ascending` null,
// `unwrapped` empty) on failure. With `events_decoded`, the Events are
// decoded first and the other members after the call; the answer is the
// same.
Result<LedgerSnapshot> decode_snapshot_body(std::string_view body, DecodedEventIds& ids,
                                            const EventsDecoded& events_decoded = {});

// A body as the decoder takes it: front to back, each byte once, a window
// at a time: the table, the count and index of the Events, then their bytes
// in windows of whole runs, then the other members' chunks in windows of
// whole chunks; each window the first to reach `window()` bytes (or the
// rest), read before the next is asked for.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length in bytes.
  virtual std::uint64_t size() const = 0;
  // The bytes of a window worth taking at once.
  virtual std::uint64_t window() const = 0;
  // The next `length` bytes (never more than are left), valid until the
  // next call; none, or fewer, when they could not be read.
  virtual std::optional<std::string_view> next(std::size_t length) = 0;
  // Whether every byte handed out is hashed into a digest that the caller
  // proves before it uses anything decoded, and that only a writer who
  // listed each Event under the ID of its own bytes could have made (the
  // replay checkpoint's body digest). Each Event's bytes are then not hashed
  // again against the ID listed for them: a change to any byte fails that
  // proof, and what was decoded is dropped. Any other source has each Event
  // hashed, as a body held whole has.
  virtual bool digest_proves_event_ids() const { return false; }
  // Whether a record proves that the snapshot's frontier is the Events no
  // Event of this very body names as a parent (ledger/load/
  // frontier_record.hpp), so that a listing read in place takes it without
  // a pass over every parent link.
  virtual bool frontier_recorded() const { return false; }
  // Passes over the next `length` bytes (never more than are left) without
  // handing them out; false when it cannot.
  virtual bool skip(std::size_t length) {
    const std::optional<std::string_view> bytes = next(length);
    return bytes && bytes->size() == length;
  }
  // Hands the last `length` bytes of what next() handed out last out again
  // at the next call, as if they had not been taken; false when the source
  // cannot (nothing changes then). give_back(0) tells whether it can.
  virtual bool give_back(std::size_t length) {
    static_cast<void>(length);
    return false;
  }
  // A hint that the next call of next() (after any skip()) is likely to ask
  // for the body's bytes [at, at + length): a source may read them (and
  // prove them) beside the caller's work, so that the call finds them ready.
  // A hint alone: every call answers as it would without it, whatever was
  // hinted, and bytes read ahead that cannot be read or fail their proof
  // fail the call that asks for them, as reading them then would. The
  // bytes handed out last stay valid until the next call of next(), as
  // they do without a hint.
  virtual void read_ahead(std::uint64_t at, std::size_t length) {
    static_cast<void>(at);
    static_cast<void>(length);
  }
  // Where the body's bytes can be read later, each page proved as it is
  // read (held_bytes.hpp), at offsets into the body; null when they cannot.
  // A source that has one and whose digest proves the Events' IDs has the
  // Events' bytes passed over and held as their places in the body.
  virtual std::shared_ptr<const HeldBytes> held_bytes() const { return nullptr; }
};

// decode_snapshot_body of the bytes `body` hands out: the same answer as
// for those bytes held whole, and a failure when the source fails.
Result<LedgerSnapshot> decode_snapshot_body(BodySource& body, DecodedEventIds& ids,
                                            const EventsDecoded& events_decoded = {});

// Makes every later decode rebuild the replay indexes from the Events and
// the records, as a replay adds them, instead of taking the stored ones
// (QUORL_TEST_IGNORE_STORED_REPLAY_INDEXES), so that a test compares the
// two. The stored ones are still read: a body that is no body the writer
// made is refused alike.
void set_stored_replay_indexes_ignored(bool ignored);

// Makes every later decode sort the Events' IDs instead of gathering them
// along the body's positions by ID (QUORL_TEST_IGNORE_STORED_ID_ORDER), so
// that a test compares the two. The stored positions are still compared
// with the sort: a body whose list is not the sorted one is refused alike.
void set_stored_id_order_ignored(bool ignored);

// Makes every later decode keep each Event's Timestamp as it frames the
// index (QUORL_TEST_IGNORE_DEFERRED_EVENT_STAMPS), where a body whose pages
// can be read again otherwise reads them from there only if the walk of the
// causal order needs them, so that a test compares the two.
void set_event_stamps_kept(bool kept);

// Makes every later encode write each Event from its decoding
// (QUORL_TEST_IGNORE_COPIED_EVENTS), where a snapshot decoded from a body
// otherwise has the Events that body held copied as their bytes there, so
// that a test compares the two bodies, which are the same bytes.
void set_events_copy_ignored(bool ignored);

// Makes every later decode read the lists of the Events whole at load
// (QUORL_TEST_IGNORE_PAGED_LISTING), where a body whose pages can be read
// again and whose digest proves them otherwise has them read in place, a
// block at a time, when first asked (paged_listing.hpp), so that a test
// compares the two.
void set_paged_listing_ignored(bool ignored);
// Whether a decode from a source whose pages can be read again and prove
// themselves would still read the lists of the Events whole (one of the
// switches above, or a caller that starts work on the Events beside the
// decoding): so that a load makes ready the memory they fill only then.
bool lists_decoded_whole(bool events_decoded);

}  // namespace quorl::ledger
