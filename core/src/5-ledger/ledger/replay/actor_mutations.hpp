// ledger::ActorMutations: the recorded write of every (Actor, idempotency
// key), the table a keyed write asks whether its request was made before.
//
// A write asks it a few questions (a lookup of its own key, and the replay
// of its one new Event asking the same before recording it) and adds one
// entry; nothing walks it but the encoder of the next replay checkpoint and
// comparisons in tests. So a snapshot decoded from the replay checkpoint
// does not make a table entry of every recorded write it lists, nor even
// read them: it keeps the chunks of the body's section where they lie, and
// a lookup reads only the chunk that can hold its key.
//
// The table is two parts:
//   - held: the chunks of the body's section, each known by its entry of
//     the body's table (where it lies, its count of entries and its first
//     key) and read the first time a lookup or a walk reaches it (the
//     encoder reads each for its copy alone, pieces()); or, from a body
//     read whole at load, read from the start. A chunk
//     read is its bytes as the body lists them (a u32 count, then each
//     entry: the Actor's digest, the key as a u32 length and its bytes, the
//     Event ID as a kind code and digest, the Event type code and the
//     request digest), entries in key order within and across chunks. Every
//     byte of a chunk is checked by check_chunk when it is read, which
//     refuses any framing, code or order the writer could not have made,
//     exactly as decoding each entry into a table did, and then against its
//     entry of the table: its count, its first key, its last key below the
//     next chunk's first. So a held entry is read later in place, by offsets
//     alone, without a failure to meet.
//   - added: the entries recorded since (by the replay of the Events after
//     the checkpoint, or every entry after a full replay), in a hash table.
//     An added key that a held entry also has stands for it (the replay
//     refuses a key used twice, so none does in practice).
// A lookup asks `added`, then the last held chunk whose first key is not
// above its key, walking that chunk's entries in key order. The first keys
// are whole keys, not digests of them: a lookup finds its chunk by the
// keys' own order (the Actors' digests, then the keys' bytes), which a
// digest of a key would not keep. Whole-table access (size, the entries in
// key order, equality, the encoding) merges the held entries with the
// added ones; the encoder copies a held entry's bytes as they are, which
// are exactly the bytes an entry decoded and written again gives.
//
// Trust: a placed chunk comes only from a body whose table the load proved
// with the header, and its pages are each proved as they are read
// (held_bytes.hpp); only the writer that encoded the chunk from a replayed
// snapshot could have made it. A chunk whose bytes cannot be read or proved,
// or are not the chunk its table entry lists, is never answered from: the
// read throws CheckpointPageUnproved and the command is run again with the
// checkpoint ignored. A chunk of a body read whole at load is checked there
// and kept from a body whose digest the load proves before it uses anything
// decoded from it. Nothing is stored for either: a crash leaves only the
// files it left before; the written load (fsck, `index rebuild`,
// QUORL_TEST_IGNORE_REPLAY_CHECKPOINT) never holds chunks, and finds what it
// found before. QUORL_TEST_IGNORE_HELD_MUTATIONS makes every held entry a
// table entry when the chunks are handed over (set_held_ignored), and no
// chunk is left placed then, so that a test compares the answers with and
// without the held bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/pair_hash.hpp"
#include "base/result.hpp"
#include "history/reader.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/held_bytes.hpp"

namespace quorl::ledger {

// One recorded idempotent write.
struct MutationRecord {
  id::ObjectId event_id;
  // The semantic effect's type code, never the wrapper's 25.
  std::uint8_t event_type = 0;
  digest::Digest request_digest{};

  friend bool operator==(const MutationRecord&, const MutationRecord&) = default;
};

class ActorMutations {
 public:
  using Key = std::pair<history::ActorId, std::string>;
  using Table = std::unordered_map<Key, MutationRecord, PairHash>;
  using value_type = Table::value_type;

  // One chunk of the body's section as it lies there: a u32 count, then
  // `count` entries in key order, the last of them at offset `last`.
  struct HeldChunk {
    std::string bytes;
    std::uint32_t count = 0;
    std::size_t last = 0;
  };
  // One chunk as the body's table lists it, besides its first key (held
  // apart, FirstKeys): where its bytes lie among the held bytes and its
  // count of entries.
  struct PlacedChunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
  };
  // The first keys of the held chunks, in chunk order, each as the table
  // lists it and as a chunk's first entry begins with it: the Actor's
  // digest, the key's u32 length and its bytes. They lie side by side in
  // one buffer: at a million Events a table lists some 16,000 chunks, and
  // a key object each (with its own allocation) cost more to make than
  // every lookup of a write.
  class FirstKeys {
   public:
    void reserve(std::size_t chunks) { ends_.reserve(chunks); }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Key `k`'s bytes as laid out above.
    std::string_view operator[](std::size_t k) const {
      const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
      return std::string_view(bytes_).substr(begin, ends_[k] - begin);
    }
    // Appends a key given as its bytes (laid out as above, whole) or as a
    // key.
    void push_back(std::string_view key_bytes);
    void push_back(const Key& key);
    // Whether the last key is below `key` in the keys' order (the Actors'
    // digests, then the keys' bytes): true when there is none.
    bool last_below(std::string_view key_bytes) const;
    bool last_below(const Key& key) const;

   private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
  };

  // One entry in key order, as whole-table access lists it: a held entry's
  // bytes, or an added entry.
  struct Listed {
    std::string_view held;
    const value_type* added = nullptr;
  };

  ActorMutations() = default;
  ActorMutations(ActorMutations&&) = default;
  ActorMutations& operator=(ActorMutations&&) = default;
  // A copy holds every entry as an added one.
  ActorMutations(const ActorMutations& other);
  ActorMutations& operator=(const ActorMutations& other);

  // The record under (actor, key), if any.
  std::optional<MutationRecord> find(const history::ActorId& actor, std::string_view key) const;
  bool contains(const history::ActorId& actor, std::string_view key) const { return find(actor, key).has_value(); }
  // Records `record` under `key`, in place of any record it had.
  void insert_or_assign(Key key, MutationRecord record);
  // Room in the table of added entries for `count` of them.
  void reserve(std::size_t count) { added_.reserve(count); }
  std::size_t size() const { return held_count_ + added_.size() - shadowed_; }
  bool empty() const { return size() == 0; }

  // Every entry in key order (every held chunk read first and kept).
  std::vector<Listed> listed_in_order() const;

  // A run of entries in key order as the encoder copies them: `count`
  // entries of held chunk `segment` from its entry `from`, or, with
  // `added`, that one added entry.
  struct Piece {
    const value_type* added = nullptr;
    std::size_t segment = 0;
    std::uint32_t from = 0;
    std::uint32_t count = 0;
    std::size_t size() const { return added != nullptr ? 1 : count; }
  };
  // Every entry in key order as runs (above), reading only the held chunks
  // whose span of keys (from their first key to the next chunk's) holds an
  // added key, and keeping none of those: a refresh copies every entry of a
  // long table, and reading each chunk for the run it copies and letting it
  // go (unkept, below) holds one chunk at a time rather than the table's
  // bytes whole. Throws CheckpointPageUnproved as a read does (above).
  std::vector<Piece> pieces() const;
  // Held chunk `at` as its first use reads it, or nullptr when no use has.
  const HeldChunk* kept(std::size_t at) const { return read_[at].load(std::memory_order_acquire); }
  // Held chunk `at` read and checked as its first use reads it, handed over
  // rather than kept, so that the table reads it again on its next use and
  // each read proves its pages as the first did. Throws
  // CheckpointPageUnproved when it cannot be (above); one thread or many.
  std::unique_ptr<const HeldChunk> unkept(std::size_t at) const { return read_chunk(at); }
  // The bytes of the `count` entries of a checked chunk from its entry
  // `from`, as they lie.
  static std::string_view entries(const HeldChunk& chunk, std::uint32_t from, std::uint32_t count);
  // The first key of the chunk bytes `chunk` (a count of at least one, then
  // its entries) as its first entry begins with it: the Actor's digest, the
  // key's u32 length and bytes.
  static std::string_view first_key_bytes(std::string_view chunk);
  // The key and record of a listed entry.
  static std::pair<Key, MutationRecord> entry_of(const Listed& listed);
  friend bool operator==(const ActorMutations& a, const ActorMutations& b);

  // The encoding of one entry, as a held entry's bytes lie and as the
  // encoder writes an added one.
  static void put_entry(canonical::Writer& out, const Key& key, const MutationRecord& record);
  static void put_listed(canonical::Writer& out, const Listed& listed);
  // The shape of the chunk `in` starts with (its count and where its last
  // entry lies; its bytes left to the caller, who owns the view): the count
  // judged against the bytes left, then every entry's fields read and their
  // key order checked, `in` left after the last entry. The failures are
  // those of decoding the entries one by one into a table.
  static Result<HeldChunk> check_chunk(history::HistoryReader& in);
  // Whether the first entry of `chunk` comes after the last of `before`
  // (both of at least one entry).
  static bool follows(const HeldChunk& before, const HeldChunk& chunk);
  // The first key of a checked chunk of at least one, as FirstKeys lists
  // it.
  static std::string_view first_key(const HeldChunk& chunk) { return first_key_bytes(chunk.bytes); }
  // A table of exactly the entries of `chunks` (checked by check_chunk, each
  // following the one before), held as they are; every one made an added
  // entry instead while set_held_ignored holds.
  static ActorMutations of_chunks(std::vector<HeldChunk> chunks);
  // A table of exactly the entries the chunks `placed` list (each of at
  // least one entry), whose first keys are `firsts` (one each, ascending),
  // read from `bytes` and checked when first reached; nothing is read here.
  static ActorMutations of_placed(std::vector<PlacedChunk> placed, FirstKeys firsts,
                                  std::shared_ptr<const HeldBytes> bytes);

  // The held chunks not read yet.
  std::size_t held_unread() const;

  // Whether chunks handed over are made table entries
  // (QUORL_TEST_IGNORE_HELD_MUTATIONS).
  static void set_held_ignored(bool ignored);
  static bool held_ignored();

 private:
  // Each held chunk once read, set once and kept to the end: the slots
  // start empty (a table of 16,000 chunks makes no object per chunk), and
  // a first read is made under one of a few locks shared by every table.
  class ReadChunks {
   public:
    ReadChunks() = default;
    explicit ReadChunks(std::size_t count) : slots_(std::make_unique<std::atomic<const HeldChunk*>[]>(count)), count_(count) {}
    ReadChunks(ReadChunks&& other) noexcept
        : slots_(std::move(other.slots_)), count_(std::exchange(other.count_, 0)) {}
    ReadChunks& operator=(ReadChunks&& other) noexcept;
    ~ReadChunks();
    std::atomic<const HeldChunk*>& operator[](std::size_t at) const { return slots_[at]; }

   private:
    std::unique_ptr<std::atomic<const HeldChunk*>[]> slots_;
    std::size_t count_ = 0;
  };

  // Held chunk `at`, read and checked on first use; throws
  // CheckpointPageUnproved when it cannot be (above).
  const HeldChunk& chunk(std::size_t at) const;
  // The same, read and checked anew, kept by no one yet.
  std::unique_ptr<HeldChunk> read_chunk(std::size_t at) const;
  // The record of (actor, key) among the held entries.
  std::optional<MutationRecord> find_held(const history::ActorId& actor, std::string_view key) const;

  // The held chunks: where each lies and its count of entries, its first
  // key, and its bytes once read.
  std::vector<PlacedChunk> held_;
  FirstKeys firsts_;
  ReadChunks read_;
  std::shared_ptr<const HeldBytes> bytes_;
  std::size_t held_count_ = 0;
  Table added_;
  // The added keys that a held entry also has.
  std::size_t shadowed_ = 0;
};

}  // namespace quorl::ledger
