// ledger::ActorMutations: the recorded write of every (Actor, idempotency
// key), the table a keyed write asks whether its request was made before.
//
// A write asks it a few questions (a lookup of its own key, and the replay
// of its one new Event asking the same before recording it) and adds one
// entry; nothing walks it but the encoder of the next replay checkpoint and
// comparisons in tests. So a snapshot decoded from the replay checkpoint
// does not make a table entry of every recorded write it lists: it keeps the
// entries as they lie in the checkpoint's body, and a lookup reads only the
// chunk that can hold its key.
//
// The table is two parts:
//   - held: the chunks of the body's section, each its bytes as the body
//     lists them (a u32 count, then each entry: the Actor's digest, the key
//     as a u32 length and its bytes, the Event ID as a kind code and digest,
//     the Event type code and the request digest), entries in key order
//     within and across chunks. Every byte of every chunk was read by
//     check_chunk when the body was decoded, which refuses any framing,
//     code or order the writer could not have made, exactly as decoding
//     each entry into a table did; so a held entry is read later in place,
//     by offsets alone, without a failure to meet.
//   - added: the entries recorded since (by the replay of the Events after
//     the checkpoint, or every entry after a full replay), in a hash table.
//     An added key that a held entry also has stands for it (the replay
//     refuses a key used twice, so none does in practice).
// A lookup asks `added`, then the last held chunk whose first key is not
// above its key, walking that chunk's entries in key order. Whole-table
// access (size, the entries in key order, equality, the encoding) merges
// the held entries with the added ones; the encoder copies a held entry's
// bytes as they are, which are exactly the bytes an entry decoded and
// written again gives.
//
// Trust: the held bytes are kept from a body whose digest the load proves
// before it uses anything decoded from it, and the snapshot they belong to
// is dropped with them when that proof fails; so a lookup answers from the
// bytes the writer of the checkpoint encoded from a replayed snapshot, as
// a table decoded from them would. Nothing is stored for it: a crash leaves
// only the files it left before; the written load (fsck, `index rebuild`,
// QUORL_TEST_IGNORE_REPLAY_CHECKPOINT) never holds chunks, and finds what it
// found before. QUORL_TEST_IGNORE_HELD_MUTATIONS makes every held entry a
// table entry when the chunks are handed over (set_held_ignored), so that a
// test compares the answers with and without the held bytes.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // One entry in key order, as whole-table access lists it: a held entry's
  // bytes, or an added entry.
  struct Listed {
    std::string_view held;
    const value_type* added = nullptr;
  };

  // The record under (actor, key), if any.
  std::optional<MutationRecord> find(const history::ActorId& actor, std::string_view key) const;
  bool contains(const history::ActorId& actor, std::string_view key) const { return find(actor, key).has_value(); }
  // Records `record` under `key`, in place of any record it had.
  void insert_or_assign(Key key, MutationRecord record);
  // Room in the table of added entries for `count` of them.
  void reserve(std::size_t count) { added_.reserve(count); }
  std::size_t size() const { return held_count_ + added_.size() - shadowed_; }
  bool empty() const { return size() == 0; }

  // Every entry in key order.
  std::vector<Listed> listed_in_order() const;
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
  // A table of exactly the entries of `chunks` (checked by check_chunk, each
  // following the one before), held as they are; every one made an added
  // entry instead while set_held_ignored holds.
  static ActorMutations of_chunks(std::vector<HeldChunk> chunks);

  // Whether chunks handed over are made table entries
  // (QUORL_TEST_IGNORE_HELD_MUTATIONS).
  static void set_held_ignored(bool ignored);

 private:
  // The record of (actor, key) among the held entries.
  std::optional<MutationRecord> find_held(const history::ActorId& actor, std::string_view key) const;

  std::vector<HeldChunk> held_;
  std::size_t held_count_ = 0;
  Table added_;
  // The added keys that a held entry also has.
  std::size_t shadowed_ = 0;
};

}  // namespace quorl::ledger
