/*
 * Maps an Actor and idempotency key to the mutation recorded under them, in two layers: held
 * entries, kept as sorted byte chunks, and added entries in a hash map that stand in front of
 * them. A lookup tries the added layer, then finds the one chunk that could hold the key by the
 * chunks' first keys. A chunk is read and checked on first use and then kept. Listing, copying and
 * comparing merge both layers in key order. The offset helpers check no bounds, so they may run
 * only on bytes that check_chunk has accepted.
 */
#include "ledger/replay/actor_mutations.hpp"

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::ledger {

namespace {

// Shared by the whole process and read by of_chunks alone, so switching it leaves existing maps as
// they are.
std::atomic<bool> g_held_ignored{false};

error::Error malformed(std::string reason) { return error::Error::unsupported_object_format(std::move(reason)); }

// An entry's fields at their offsets: the Actor's digest, the key's length
// and bytes, then the record (a kind code and digest, a type code, a digest).
constexpr std::size_t kKeyLengthAt = 32;
// The key starts at byte 36 and the record takes 66 bytes, so an entry with an empty key has 102
// bytes. With a 5-byte key it has 107, and its record starts at 41.
constexpr std::size_t kKeyAt = kKeyLengthAt + 4;
constexpr std::size_t kRecordLength = 1 + 32 + 1 + 32;
// The least bytes of one entry: an empty key.
constexpr std::size_t kLeastEntry = kKeyAt + kRecordLength;
// The entries of a chunk start after its count.
constexpr std::size_t kFirstEntryAt = 4;

// Reads big-endian: the bytes 0, 0, 1, 2 give 258. Going through unsigned char keeps bytes of 128
// and above from being sign-extended.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

digest::Digest digest_at(std::string_view bytes, std::size_t at) {
  digest::Digest out;
  std::memcpy(out.data(), bytes.data() + at, out.size());
  return out;
}

// The bytes of the entry at `at` of a checked chunk, and its key.
std::string_view entry_at(std::string_view chunk, std::size_t at) {
  return chunk.substr(at, kLeastEntry + u32_at(chunk, at + kKeyLengthAt));
}
std::string_view key_of(std::string_view entry) { return entry.substr(kKeyAt, u32_at(entry, kKeyLengthAt)); }

// The order of a held entry's key against (actor, key), as the keys' own
// order: the Actors' digests, then the keys' bytes.
std::strong_ordering compare_key(std::string_view entry, const digest::Digest& actor, std::string_view key) {
  const digest::Digest held = digest_at(entry, 0);
  if (const std::strong_ordering by_actor = digest::compare(held, actor); by_actor != 0) return by_actor;
  // Keys compare bytewise and a prefix comes first, so "ab" sorts before "abc".
  return key_of(entry).compare(key) <=> 0;
}

MutationRecord record_of(std::string_view entry) {
  const std::size_t at = kKeyAt + u32_at(entry, kKeyLengthAt);
  // The kind is dereferenced below without a test because check_chunk has already refused unknown
  // codes. From here the object digest lies at 1, the event type at 33 and the request digest at
  // 34.
  const auto kind = id::kind_from_code(static_cast<std::uint8_t>(entry[at]));
  return MutationRecord{id::ObjectId{*kind, digest_at(entry, at + 1)},
                        static_cast<std::uint8_t>(entry[at + 33]), digest_at(entry, at + 34)};
}

ActorMutations::Key key_and_actor_of(std::string_view entry) {
  return {history::ActorId::from_digest(digest_at(entry, 0)), std::string(key_of(entry))};
}

// Must give the same order as compare_key, since pieces() sorts the added entries with this one
// and merges them with held entries by the other.
bool key_less(const ActorMutations::Key& a, const ActorMutations::Key& b) {
  if (const auto by_actor = digest::compare(a.first.digest(), b.first.digest()); by_actor != 0) return by_actor < 0;
  return a.second < b.second;
}

// The order of key bytes (laid out as an entry begins: the Actor's digest,
// the key's length and bytes; compare_key reads them as it reads an entry)
// against a key, or against other key bytes, as the keys' own order.
std::strong_ordering compare_first(std::string_view first, const ActorMutations::Key& key) {
  return compare_key(first, key.first.digest(), key.second);
}
std::strong_ordering compare_first(std::string_view first, std::string_view second) {
  return compare_key(first, digest_at(second, 0), key_of(second));
}

}  // namespace

void ActorMutations::FirstKeys::push_back(std::string_view key_bytes) {
  // Grown as keys come, never sized ahead by the first key's length: in a
  // damaged body that length times the count of chunks could be any size.
  bytes_.append(key_bytes);
  ends_.push_back(bytes_.size());
}

// Writes the key in the layout an entry begins with, so that compare_key can read it back.
void ActorMutations::FirstKeys::push_back(const Key& key) {
  canonical::Writer out;
  out.raw(key.first.digest());
  out.bytes(key.second);
  push_back(std::string_view(out.data()));
}

// Lets a caller keep the first keys strictly ascending: an equal key answers false, and with no
// keys yet anything may follow.
bool ActorMutations::FirstKeys::last_below(std::string_view key_bytes) const {
  return empty() || compare_first((*this)[size() - 1], key_bytes) < 0;
}

bool ActorMutations::FirstKeys::last_below(const Key& key) const {
  return empty() || compare_first((*this)[size() - 1], key) < 0;
}

ActorMutations::ReadChunks& ActorMutations::ReadChunks::operator=(ReadChunks&& other) noexcept {
  if (this != &other) {
    // Takes over the old chunks so that its destructor frees them. The count of `other` is then
    // set to zero, because its destructor walks that many slots.
    ReadChunks gone(std::move(*this));
    slots_ = std::move(other.slots_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

// Slots of chunks that were not read are null, which delete accepts. No other thread may still be
// using the chunks.
ActorMutations::ReadChunks::~ReadChunks() {
  for (std::size_t at = 0; at < count_; ++at) delete slots_[at].load(std::memory_order_relaxed);
}

void ActorMutations::set_held_ignored(bool ignored) { g_held_ignored.store(ignored, std::memory_order_relaxed); }
bool ActorMutations::held_ignored() { return g_held_ignored.load(std::memory_order_relaxed); }

// A copy shares no chunks: each entry is decoded into the added map. This reads the chunks not
// read so far, so copying can throw CheckpointPageUnproved.
ActorMutations::ActorMutations(const ActorMutations& other) {
  added_.reserve(other.size());
  for (const Listed& listed : other.listed_in_order()) added_.insert(entry_of(listed));
}

ActorMutations& ActorMutations::operator=(const ActorMutations& other) {
  // The copy is complete before anything is replaced, so a throw while copying leaves this map as
  // it was.
  if (this != &other) *this = ActorMutations(other);
  return *this;
}

std::size_t ActorMutations::held_unread() const {
  std::size_t count = 0;
  for (std::size_t at = 0; at < held_.size(); ++at) count += kept(at) == nullptr ? 1 : 0;
  return count;
}

std::optional<MutationRecord> ActorMutations::find(const history::ActorId& actor, std::string_view key) const {
  // The added layer goes first because its entry replaces a held one of the same key. The test for
  // empty spares building a Key for nothing.
  if (!added_.empty()) {
    if (auto found = added_.find(Key{actor, std::string(key)}); found != added_.end()) return found->second;
  }
  return find_held(actor, key);
}

// Reads a chunk once, even when several threads ask together. The acquire load pairs with the
// release store, so whoever sees the pointer also sees the finished chunk. The second load tests
// again under the lock, as another thread may have stored it meanwhile. If the read throws, the
// slot stays null and a later call tries again.
const ActorMutations::HeldChunk& ActorMutations::chunk(std::size_t at) const {
  std::atomic<const HeldChunk*>& slot = read_[at];
  if (const HeldChunk* done = slot.load(std::memory_order_acquire)) return *done;
  std::lock_guard lock(first_use_lock(&slot));
  if (const HeldChunk* done = slot.load(std::memory_order_relaxed)) return *done;
  const HeldChunk* read = read_chunk(at).release();
  slot.store(read, std::memory_order_release);
  return *read;
}

std::unique_ptr<ActorMutations::HeldChunk> ActorMutations::read_chunk(std::size_t at) const {
  const PlacedChunk& placed = held_[at];
  std::string bytes = bytes_->read(placed.offset, placed.length);
  history::HistoryReader in(bytes);
  Result<HeldChunk> checked = check_chunk(in);
  // The chunk the table lists: its count, its first key, every key below
  // the next chunk's first, nothing after its last entry.
  if (!checked || in.remaining() != 0 || checked->count != placed.count || checked->count == 0)
    throw CheckpointPageUnproved();
  // Needs the test for a zero count above, since an empty chunk has no first key to take.
  if (first_key_bytes(bytes) != firsts_[at]) throw CheckpointPageUnproved();
  // Together with the ascending order inside a chunk, this makes the binary search over first keys
  // valid without reading the neighbouring chunk.
  if (at + 1 < held_.size() && compare_first(entry_at(bytes, checked->last), firsts_[at + 1]) >= 0)
    throw CheckpointPageUnproved();
  // Moved in last, because the reader and the checks above still look at `bytes`.
  checked->bytes = std::move(bytes);
  return std::make_unique<HeldChunk>(std::move(*checked));
}

std::optional<MutationRecord> ActorMutations::find_held(const history::ActorId& actor, std::string_view key) const {
  if (held_.empty()) return std::nullopt;
  const digest::Digest& digest = actor.digest();
  // The first chunk whose first key is above the one sought; the chunk
  // before it is the only one that can hold it.
  std::size_t low = 0;
  std::size_t high = firsts_.size();
  // With chunks starting at b, f and m under one Actor, seeking g tests f and then m and ends with
  // low at 2, so chunk 1 is scanned. Seeking a ends with low at 0: it lies below every held key.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (compare_key(firsts_[middle], digest, key) > 0)
      high = middle;
    else
      low = middle + 1;
  }
  if (low == 0) return std::nullopt;
  const HeldChunk& chunk = this->chunk(low - 1);
  std::size_t at = kFirstEntryAt;
  // Entries differ in length, so the chunk is walked from its start; the sorted order allows
  // stopping at the first larger key.
  for (std::uint32_t i = 0; i < chunk.count; ++i) {
    const std::string_view entry = entry_at(chunk.bytes, at);
    const std::strong_ordering order = compare_key(entry, digest, key);
    if (order == 0) return record_of(entry);
    if (order > 0) break;
    at += entry.size();
  }
  return std::nullopt;
}

void ActorMutations::insert_or_assign(Key key, MutationRecord record) {
  const auto [at, inserted] = added_.insert_or_assign(std::move(key), record);
  // Counts a held entry as shadowed when its key is first added. Assigning the same key again must
  // not count it twice.
  if (inserted && find_held(at->first.first, at->first.second)) ++shadowed_;
}

// The result points into the added map and the chunks' bytes, so it must not outlive them. Chunks
// are therefore fetched through chunk(), which keeps them.
std::vector<ActorMutations::Listed> ActorMutations::listed_in_order() const {
  std::vector<Listed> out;
  out.reserve(size());
  for (const Piece& piece : pieces()) {
    if (piece.added != nullptr) {
      out.push_back(Listed{{}, piece.added});
      continue;
    }
    const HeldChunk& chunk = this->chunk(piece.segment);
    std::string_view run = entries(chunk, piece.from, piece.count);
    for (std::uint32_t i = 0; i < piece.count; ++i) {
      const std::string_view entry = entry_at(run, 0);
      out.push_back(Listed{entry, nullptr});
      run.remove_prefix(entry.size());
    }
  }
  return out;
}

// Lays out the merged order as pieces, each one added entry or a run of neighbouring entries of
// one chunk. Held b, d, f with added c, d give the run of b, then c, then d, then the run of f;
// the held d is left out.
std::vector<ActorMutations::Piece> ActorMutations::pieces() const {
  std::vector<const value_type*> added;
  added.reserve(added_.size());
  for (const value_type& entry : added_) added.push_back(&entry);
  std::ranges::sort(added, [](const value_type* a, const value_type* b) { return key_less(a->first, b->first); });
  std::vector<Piece> out;
  // An upper bound: m added keys inside one chunk's span yield at most m pieces of their own and m
  // + 1 runs around them.
  out.reserve(held_.size() + 2 * added.size());
  auto next = added.begin();
  // From the second chunk on, the first inner loop finds nothing, as the chunk before has already
  // taken the added keys below this one's first.
  for (std::size_t k = 0; k < held_.size(); ++k) {
    // The added keys below every held one come first; those of chunk k's
    // span of keys (below the next chunk's first) are merged with its
    // entries, and a chunk none falls in is one run, read by no one.
    while (next != added.end() && compare_first(firsts_[k], (*next)->first) > 0) out.push_back(Piece{*next++});
    auto stop = next;
    while (stop != added.end() && (k + 1 == held_.size() || compare_first(firsts_[k + 1], (*stop)->first) > 0)) ++stop;
    if (stop == next) {
      out.push_back(Piece{nullptr, k, 0, held_[k].count});
      continue;
    }
    // Owns a chunk read just for this merge. It may go at the end of the round because pieces hold
    // indexes into the chunk and no views of its bytes.
    std::unique_ptr<const HeldChunk> read;
    const HeldChunk* chunk = kept(k);
    if (chunk == nullptr) chunk = (read = unkept(k)).get();
    Piece run{nullptr, k, 0, 0};
    // Closes the current run, if it has entries, and starts the next at index `resume`.
    const auto flush = [&](std::uint32_t resume) {
      if (run.count != 0) out.push_back(run);
      run.from = resume;
      run.count = 0;
    };
    std::size_t at = kFirstEntryAt;
    for (std::uint32_t i = 0; i < chunk->count; ++i) {
      const std::string_view entry = entry_at(chunk->bytes, at);
      at += entry.size();
      std::strong_ordering order = std::strong_ordering::less;
      // Puts out the added keys below this held entry. It stops at the first that is equal or
      // larger, leaving `order` for the test after it.
      while (next != stop && (order = compare_key(entry, (*next)->first.first.digest(), (*next)->first.second)) > 0) {
        flush(i);
        out.push_back(Piece{*next++});
      }
      // An added entry stands for the held one of its key.
      if (next != stop && order == 0) {
        flush(i + 1);
        out.push_back(Piece{*next++});
        continue;
      }
      ++run.count;
    }
    // Puts out the last run; the index given here is not used again.
    flush(0);
    while (next != stop) out.push_back(Piece{*next++});
  }
  while (next != added.end()) out.push_back(Piece{*next++});
  return out;
}

// The bytes of `count` entries from index `from`, as one view into the chunk. The two together
// must not pass the chunk's count, which is not checked here.
std::string_view ActorMutations::entries(const HeldChunk& chunk, std::uint32_t from, std::uint32_t count) {
  std::size_t at = kFirstEntryAt;
  for (std::uint32_t i = 0; i < from; ++i) at += entry_at(chunk.bytes, at).size();
  std::size_t end = at;
  for (std::uint32_t i = 0; i < count; ++i) end += entry_at(chunk.bytes, end).size();
  return std::string_view(chunk.bytes).substr(at, end - at);
}

// Returns Actor, key length and key without the record: for a 5-byte key, the 41 bytes after the
// count. The chunk must have an entry.
std::string_view ActorMutations::first_key_bytes(std::string_view chunk) {
  return chunk.substr(kFirstEntryAt, kKeyAt + u32_at(chunk, kFirstEntryAt + kKeyLengthAt));
}

std::pair<ActorMutations::Key, MutationRecord> ActorMutations::entry_of(const Listed& listed) {
  if (listed.added != nullptr) return {listed.added->first, listed.added->second};
  return {key_and_actor_of(listed.held), record_of(listed.held)};
}

// Compares contents in key order, so maps that split the same entries differently between held and
// added are equal. The size test first keeps the index valid for both lists.
bool operator==(const ActorMutations& a, const ActorMutations& b) {
  if (a.size() != b.size()) return false;
  const std::vector<ActorMutations::Listed> left = a.listed_in_order();
  const std::vector<ActorMutations::Listed> right = b.listed_in_order();
  for (std::size_t i = 0; i < left.size(); ++i)
    if (ActorMutations::entry_of(left[i]) != ActorMutations::entry_of(right[i])) return false;
  return true;
}

void ActorMutations::put_entry(canonical::Writer& out, const Key& key, const MutationRecord& record) {
  out.raw(key.first.digest());
  out.bytes(key.second);
  out.u8(id::code(record.event_id.kind));
  out.raw(record.event_id.digest);
  out.u8(record.event_type);
  out.raw(record.request_digest);
}

// A held entry is already in the layout put_entry writes, so its bytes are copied without
// decoding.
void ActorMutations::put_listed(canonical::Writer& out, const Listed& listed) {
  if (listed.added != nullptr)
    put_entry(out, listed.added->first, listed.added->second);
  else
    out.raw(listed.held);
}


// Checks one chunk from the reader's position and returns its count and the offset of its last
// entry; the caller fills in the bytes and deals with whatever follows.
Result<ActorMutations::HeldChunk> ActorMutations::check_chunk(history::HistoryReader& in) {
  const std::size_t start = in.position();
  const std::uint32_t count = QUORL_TRY(in.read_u32("mutation"));
  // Refuses an impossible count before the loop: 1000 bytes left can hold at most 9 entries of 102
  // bytes.
  if (count > in.remaining() / kLeastEntry)
    return fail(malformed(format("{} count {} exceeds the bytes left", "mutation", count)));
  HeldChunk shape;
  shape.count = count;
  digest::Digest before{};
  std::string_view before_key;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = in.position() - start;
    const digest::Digest actor = QUORL_TRY(in.read_digest("identity"));
    const std::uint32_t length = QUORL_TRY(in.read_u32("text length"));
    const std::string_view key = QUORL_TRY(in.read_exact(length, "text"));
    if (i > 0) {
      const std::strong_ordering by_actor = digest::compare(before, actor);
      // Strictly ascending, so a key repeated under the same Actor is refused as well.
      if (by_actor > 0 || (by_actor == 0 && !(before_key < key)))
        return fail(malformed("recorded mutations out of order"));
    }
    QUORL_CHECK(id::kind_from_code(QUORL_TRY(in.read_u8("object kind"))));
    (void)QUORL_TRY(in.read_digest("object digest"));
    (void)QUORL_TRY(in.read_u8("byte"));
    (void)QUORL_TRY(in.read_digest("digest"));
    before = actor;
    before_key = key;
    // Measured from the chunk's own start, so it stays right when the reader began further into a
    // larger body.
    shape.last = at;
  }
  return shape;
}

// Both chunks must have entries and their bytes set. Equal keys answer false, so no key can span
// two chunks.
bool ActorMutations::follows(const HeldChunk& before, const HeldChunk& chunk) {
  const std::string_view last = entry_at(before.bytes, before.last);
  const std::string_view first = entry_at(chunk.bytes, kFirstEntryAt);
  return compare_key(last, digest_at(first, 0), key_of(first)) < 0;
}

// Builds a map from chunks already in memory. They must be checked and in ascending order, as
// nothing here compares them.
ActorMutations ActorMutations::of_chunks(std::vector<HeldChunk> chunks) {
  ActorMutations out;
  std::size_t total = 0;
  for (const HeldChunk& chunk : chunks) total += chunk.count;
  if (g_held_ignored.load(std::memory_order_relaxed)) {
    out.added_.reserve(total);
    for (const HeldChunk& chunk : chunks) {
      std::size_t at = kFirstEntryAt;
      for (std::uint32_t i = 0; i < chunk.count; ++i) {
        const std::string_view entry = entry_at(chunk.bytes, at);
        out.added_.emplace(key_and_actor_of(entry), record_of(entry));
        at += entry.size();
      }
    }
    return out;
  }
  std::size_t held = 0;
  for (const HeldChunk& chunk : chunks) held += chunk.count != 0 ? 1 : 0;
  out.held_.reserve(held);
  out.firsts_.reserve(held);
  out.read_ = ReadChunks(held);
  for (HeldChunk& chunk : chunks) {
    // An empty chunk has no first key and would break the search, so it gets no slot.
    if (chunk.count == 0) continue;
    out.firsts_.push_back(first_key(chunk));
    out.held_.push_back(PlacedChunk{0, 0, chunk.count});
    // Done last because it moves the chunk away. With the slot filled, chunk() does not go to
    // read_chunk, so the zero offset and length above are not used.
    out.read_[out.held_.size() - 1].store(new HeldChunk(std::move(chunk)), std::memory_order_relaxed);
  }
  out.held_count_ = total;
  return out;
}

// Reads no chunk: the counts come from the table and are compared with the bytes when a chunk is
// first read. `placed` and `firsts` must match index by index.
ActorMutations ActorMutations::of_placed(std::vector<PlacedChunk> placed, FirstKeys firsts,
                                         std::shared_ptr<const HeldBytes> bytes) {
  ActorMutations out;
  out.bytes_ = std::move(bytes);
  for (const PlacedChunk& chunk : placed) out.held_count_ += chunk.count;
  // Sized before `placed` is moved away on the next line.
  out.read_ = ReadChunks(placed.size());
  out.held_ = std::move(placed);
  out.firsts_ = std::move(firsts);
  return out;
}

}  // namespace quorl::ledger
