// The recorded writes kept as the bytes of their chunks: every lookup, the
// size, the entries in key order and their encoding answer as a table of
// every entry does, for chunks of any size, with entries added beside the
// held ones and with the held bytes ignored; a chunk the writer could not
// have made is refused as decoding its entries one by one refused it. Left
// where they lie in the body, the chunks are read only where a lookup
// reaches one, and a chunk that is not its entry of the table is never
// answered from.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "ledger/replay/actor_mutations.hpp"
#include "support/bytes.hpp"
#include "support/counted_bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace actor_mutations_test {

namespace h = quorl::history;
using quorl::test::typed;
using Key = ActorMutations::Key;
using Entries = std::map<Key, MutationRecord>;

MutationRecord record(std::uint8_t byte) {
  digest::Digest request;
  request.fill(static_cast<std::uint8_t>(byte ^ 0x5a));
  return MutationRecord{quorl::test::oid(id::ObjectKind::Event, byte), static_cast<std::uint8_t>(byte % 24 + 1),
                        request};
}

// Keys of three Actors that sort apart by a prefix, a length and a high
// byte, so that a comparison of signed bytes or of lengths first would
// misplace them.
Entries entries() {
  Entries out;
  std::uint8_t n = 1;
  for (const std::uint8_t actor : {0x10, 0x20, 0x30})
    for (const char* key : {"a", "ab", "abc", "b", "key-10", "key-9", "\x7f", "\xc3\xa9t\xc3\xa9"})
      out.emplace(Key{typed<h::ActorId>(actor), key}, record(n++));
  return out;
}

// A chunk of the table's encoding: its count, then its entries.
std::string chunk_bytes(Entries::const_iterator begin, Entries::const_iterator end) {
  canonical::Writer out;
  out.u32(static_cast<std::uint32_t>(std::distance(begin, end)));
  for (auto it = begin; it != end; ++it) ActorMutations::put_entry(out, it->first, it->second);
  return std::move(out).take();
}

ActorMutations::HeldChunk checked(std::string bytes) {
  h::HistoryReader in(bytes);
  Result<ActorMutations::HeldChunk> chunk = ActorMutations::check_chunk(in);
  EXPECT_TRUE(chunk) << chunk.error().message();
  EXPECT_EQ(in.remaining(), 0u);
  chunk->bytes = std::move(bytes);
  return std::move(*chunk);
}

// `all` in chunks of `per_chunk` entries, checked as a decoder checks them.
std::vector<ActorMutations::HeldChunk> chunks_of(const Entries& all, std::size_t per_chunk) {
  std::vector<ActorMutations::HeldChunk> chunks;
  auto begin = all.begin();
  while (begin != all.end()) {
    auto end = begin;
    for (std::size_t i = 0; i < per_chunk && end != all.end(); ++i) ++end;
    chunks.push_back(checked(chunk_bytes(begin, end)));
    begin = end;
  }
  if (chunks.empty()) chunks.push_back(checked(chunk_bytes(all.end(), all.end())));
  return chunks;
}

// Sets the switch that makes handed-over chunks table entries, for a scope.
struct HeldIgnored {
  explicit HeldIgnored(bool ignored) { ActorMutations::set_held_ignored(ignored); }
  ~HeldIgnored() { ActorMutations::set_held_ignored(false); }
};

// Keys no entry has: before the first, between entries, past a prefix,
// after the last, of an Actor before, between and after the three.
std::vector<Key> absent_keys() {
  std::vector<Key> keys;
  for (const std::uint8_t actor : {0x00, 0x10, 0x18, 0x20, 0x30, 0xff})
    for (const char* key : {"", "A", "aa", "abcd", "b\x01", "key-1", "key-99", "\x80", "\xff"})
      keys.push_back(Key{typed<h::ActorId>(actor), key});
  return keys;
}

// `table` holds exactly `expected`: every lookup, the size, the entries in
// key order, equality with a table of added entries, and the encoding of
// the entries in order.
void expect_table_of(const ActorMutations& table, const Entries& expected) {
  EXPECT_EQ(table.size(), expected.size());
  EXPECT_EQ(table.empty(), expected.empty());
  for (const auto& [key, value] : expected) EXPECT_EQ(table.find(key.first, key.second), std::optional(value)) << key.second;
  for (const Key& key : absent_keys())
    if (!expected.contains(key)) {
      EXPECT_EQ(table.find(key.first, key.second), std::nullopt) << key.second;
    }
  const std::vector<ActorMutations::Listed> listed = table.listed_in_order();
  ASSERT_EQ(listed.size(), expected.size());
  canonical::Writer written;
  written.u32(static_cast<std::uint32_t>(listed.size()));
  auto it = expected.begin();
  for (const ActorMutations::Listed& entry : listed) {
    EXPECT_EQ(ActorMutations::entry_of(entry), (std::pair<Key, MutationRecord>(it->first, it->second)));
    ActorMutations::put_listed(written, entry);
    ++it;
  }
  EXPECT_EQ(std::move(written).take(), chunk_bytes(expected.begin(), expected.end()));
  ActorMutations added;
  for (const auto& [key, value] : expected) added.insert_or_assign(key, value);
  EXPECT_TRUE(table == added);
  EXPECT_TRUE(added == table);
}

TEST(HeldMutations, LookupsAnswerAsATableOfEveryEntryForChunksOfAnySize) {
  const Entries all = entries();
  for (const bool ignored : {false, true}) {
    for (const std::size_t per_chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, all.size() - 1, all.size()}) {
      SCOPED_TRACE(std::to_string(per_chunk) + (ignored ? " ignored" : " held"));
      const HeldIgnored scope(ignored);
      expect_table_of(ActorMutations::of_chunks(chunks_of(all, per_chunk)), all);
    }
    SCOPED_TRACE("no entries");
    const HeldIgnored scope(ignored);
    expect_table_of(ActorMutations::of_chunks(chunks_of({}, 3)), {});
  }
}

TEST(HeldMutations, AddedEntriesStandBesideAndForTheHeldOnes) {
  const Entries all = entries();
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "held");
    const HeldIgnored scope(ignored);
    ActorMutations table = ActorMutations::of_chunks(chunks_of(all, 3));
    Entries expected = all;
    // New keys before every held one, between chunks, past a prefix and
    // after the last; then a held key recorded again, which stands for it
    // and leaves the size alone.
    std::uint8_t n = 200;
    for (const Key& key : {Key{typed<h::ActorId>(0x01), "z"}, Key{typed<h::ActorId>(0x10), "aa"},
                           Key{typed<h::ActorId>(0x20), "abcd"}, Key{typed<h::ActorId>(0x30), "\xff"},
                           Key{typed<h::ActorId>(0xee), "a"}}) {
      table.insert_or_assign(key, record(n));
      expected.insert_or_assign(key, record(n++));
    }
    const Key held{typed<h::ActorId>(0x20), "key-10"};
    ASSERT_TRUE(all.contains(held));
    table.insert_or_assign(held, record(250));
    expected.insert_or_assign(held, record(250));
    table.insert_or_assign(held, record(251));
    expected.insert_or_assign(held, record(251));
    expect_table_of(table, expected);
    // A table whose one held record differs is another table.
    ActorMutations other = ActorMutations::of_chunks(chunks_of(all, 3));
    EXPECT_FALSE(other == table);
  }
}

TEST(HeldMutations, AChunkTheWriterCouldNotHaveMadeIsRefused) {
  const Entries all = entries();
  const std::string whole = chunk_bytes(all.begin(), all.end());
  const auto first_two_exchanged = [&] {
    auto second = std::next(all.begin());
    Entries::const_iterator pair[] = {second, all.begin()};
    canonical::Writer out;
    out.u32(2);
    for (const auto& it : pair) ActorMutations::put_entry(out, it->first, it->second);
    return std::move(out).take();
  };
  const auto repeated = [&] {
    canonical::Writer out;
    out.u32(2);
    ActorMutations::put_entry(out, all.begin()->first, all.begin()->second);
    ActorMutations::put_entry(out, all.begin()->first, record(99));
    return std::move(out).take();
  };
  const std::string one = chunk_bytes(all.begin(), std::next(all.begin()));
  // The first entry's key "a": its length after the count and the Actor,
  // then its Event ID's kind code.
  constexpr std::size_t kKeyLength = 4 + 32, kKind = kKeyLength + 4 + 1;
  std::string unknown_kind = one;
  unknown_kind[kKind] = static_cast<char>(0xee);
  std::string long_key = one;
  long_key[kKeyLength + 3] = static_cast<char>(0xff);
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"two entries out of order", first_two_exchanged(), "recorded mutations out of order"},
      {"one key twice", repeated(), "recorded mutations out of order"},
      {"a count past the bytes", std::string("\x00\x00\x01\x00", 4) + whole.substr(4), "mutation count 256 exceeds the bytes left"},
      {"cut inside the last entry", whole.substr(0, whole.size() - 1), "truncated digest"},
      {"a key longer than the bytes left", long_key, "truncated text"},
      {"an unknown kind of Event ID", unknown_kind, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h::HistoryReader in(c.bytes);
    const Result<ActorMutations::HeldChunk> chunk = ActorMutations::check_chunk(in);
    ASSERT_FALSE(chunk);
    if (!c.reason.empty()) {
      EXPECT_NE(chunk.error().message().find(c.reason), std::string::npos) << chunk.error().message();
    }
  }
}

using quorl::test::CountedBytes;

// The chunks of `all` of `per_chunk` entries each behind some leading bytes,
// and the table that lists them: each chunk's place, count and first key.
struct PlacedBody {
  std::shared_ptr<CountedBytes> bytes = std::make_shared<CountedBytes>();
  std::vector<ActorMutations::PlacedChunk> table;
  std::vector<Key> firsts;
  ActorMutations table_of() const {
    ActorMutations::FirstKeys keys;
    for (const Key& first : firsts) keys.push_back(first);
    return ActorMutations::of_placed(table, std::move(keys), bytes);
  }
};
PlacedBody placed_body(const std::vector<Entries>& chunks) {
  PlacedBody out;
  out.bytes->bytes = "leading bytes";
  for (const Entries& chunk : chunks) {
    const std::string bytes = chunk_bytes(chunk.begin(), chunk.end());
    out.table.push_back({out.bytes->bytes.size(), static_cast<std::uint32_t>(bytes.size()),
                         static_cast<std::uint32_t>(chunk.size())});
    out.firsts.push_back(chunk.begin()->first);
    out.bytes->bytes += bytes;
  }
  return out;
}
std::vector<Entries> cut(const Entries& all, std::size_t per_chunk) {
  std::vector<Entries> out;
  for (const auto& entry : all) {
    if (out.empty() || out.back().size() == per_chunk) out.emplace_back();
    out.back().insert(entry);
  }
  return out;
}

TEST(HeldMutations, PlacedChunksAnswerAsATableOfEveryEntryReadingOnlyTheChunkOfAKey) {
  const Entries all = entries();
  for (const std::size_t per_chunk : {std::size_t{1}, std::size_t{3}, all.size()}) {
    SCOPED_TRACE(per_chunk);
    const PlacedBody body = placed_body(cut(all, per_chunk));
    expect_table_of(body.table_of(), all);
    // The size from the table alone; a lookup reads the one chunk that can
    // hold its key, once, and a key below every chunk reads none.
    const ActorMutations table = body.table_of();
    const std::atomic<int>& reads = body.bytes->reads;
    const int before = reads.load();
    EXPECT_EQ(table.size(), all.size());
    EXPECT_EQ(table.held_unread(), body.table.size());
    EXPECT_EQ(table.find(typed<h::ActorId>(0x01), "a"), std::nullopt);
    EXPECT_EQ(reads.load(), before);
    const auto& [key, value] = *std::next(all.begin(), static_cast<std::ptrdiff_t>(all.size() / 2));
    EXPECT_EQ(table.find(key.first, key.second), std::optional(value));
    EXPECT_EQ(table.find(key.first, key.second + "\x01"), std::nullopt);
    EXPECT_EQ(reads.load(), before + 1);
    EXPECT_EQ(table.held_unread(), body.table.size() - 1);
    // Threads reaching every chunk of a fresh table at once read each once.
    const ActorMutations fresh = body.table_of();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        if (t % 2 == 0) {
          (void)fresh.listed_in_order();
        } else {
          for (const auto& [k, v] : all) (void)fresh.find(k.first, k.second);
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(reads.load(), before + 1 + static_cast<int>(body.table.size()));
    EXPECT_EQ(fresh.held_unread(), 0u);
  }
}

// The bytes of `pieces` of `table` in order, each held run copied from an
// unkept read of its chunk (or the chunk as kept, once read), each added
// entry encoded.
std::string pieces_bytes(const ActorMutations& table, const std::vector<ActorMutations::Piece>& pieces) {
  canonical::Writer out;
  std::size_t total = 0;
  for (const ActorMutations::Piece& piece : pieces) total += piece.size();
  out.u32(static_cast<std::uint32_t>(total));
  for (const ActorMutations::Piece& piece : pieces) {
    if (piece.added != nullptr) {
      ActorMutations::put_entry(out, piece.added->first, piece.added->second);
    } else if (const ActorMutations::HeldChunk* kept = table.kept(piece.segment)) {
      out.raw(ActorMutations::entries(*kept, piece.from, piece.count));
    } else {
      out.raw(ActorMutations::entries(*table.unkept(piece.segment), piece.from, piece.count));
    }
  }
  return std::move(out).take();
}

// The encoder's runs of a placed table, with entries added before every
// held one, between two held ones, in place of a held one, between two
// chunks and after every one: in key order they are the entries of the
// whole table, an added key standing for the held one it shares, and
// listing them reads no chunk (those an added key falls in were read as it
// was added, and are used as kept); copying a run reads its chunk for the
// copy alone, again each time, and keeps nothing, so the chunks stay
// unread for whatever uses them later.
TEST(HeldMutations, TheEncodersRunsAreEveryEntryInOrderAndKeepNoChunk) {
  const Entries all = entries();
  const std::vector<Entries> chunks = cut(all, 4);
  // The third chunk: the 0x20 Actor's "a", "ab", "abc" and "b"; the fourth
  // its last four keys, and the fifth the 0x30 Actor's first.
  const h::ActorId second = typed<h::ActorId>(0x20);
  ASSERT_EQ(chunks[2].begin()->first, (Key{second, "a"}));
  const struct {
    const char* name;
    std::vector<Key> added;
  } cases[] = {
      {"none", {}},
      {"before every held entry", {Key{typed<h::ActorId>(0x01), "z"}}},
      {"between two held entries", {Key{second, "aa"}}},
      {"in place of a held entry", {Key{second, "ab"}}},
      {"in place of a chunk's first entry", {Key{second, "a"}}},
      {"between two chunks", {Key{second, "\xff"}}},
      {"after every held entry", {Key{typed<h::ActorId>(0xee), ""}}},
      {"all of these at once",
       {Key{typed<h::ActorId>(0x01), "z"}, Key{second, "aa"}, Key{second, "ab"}, Key{second, "a"},
        Key{second, "\xff"}, Key{typed<h::ActorId>(0xee), ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacedBody body = placed_body(chunks);
    ActorMutations table = body.table_of();
    Entries expected = all;
    std::uint8_t n = 200;
    for (const Key& key : c.added) {
      table.insert_or_assign(key, record(n));
      expected.insert_or_assign(key, record(n));
      ++n;
    }
    const std::atomic<int>& reads = body.bytes->reads;
    const int before = reads.load();
    const std::size_t unread = table.held_unread();
    const std::vector<ActorMutations::Piece> pieces = table.pieces();
    EXPECT_EQ(reads.load(), before);
    for (int again = 1; again <= 2; ++again) {
      EXPECT_EQ(pieces_bytes(table, pieces), chunk_bytes(expected.begin(), expected.end()));
      EXPECT_EQ(table.held_unread(), unread);
    }
    // Each chunk no added key falls in is one run, read once a copy.
    EXPECT_EQ(reads.load(), before + 2 * static_cast<int>(unread));
    // A run of entries from the middle of a chunk is those entries' bytes.
    const ActorMutations::HeldChunk whole = checked(chunk_bytes(chunks[1].begin(), chunks[1].end()));
    EXPECT_EQ(ActorMutations::entries(whole, 1, 2), chunk_bytes(std::next(chunks[1].begin()), std::prev(chunks[1].end())).substr(4));
    EXPECT_EQ(ActorMutations::entries(*table.unkept(1), 1, 2), ActorMutations::entries(whole, 1, 2));
    expect_table_of(table, expected);
  }
}

// A placed chunk whose bytes cannot be read, or are not the chunk its entry
// of the table lists, is never answered from: every lookup that reaches it,
// and a walk of every entry, throw, as often as they reach it, while the
// other chunks answer.
TEST(HeldMutations, APlacedChunkThatIsNotItsTableEntryIsNeverAnsweredFrom) {
  const Entries all = entries();
  // 24 entries in chunks of four: the third holds the 0x20 Actor's keys
  // "a", "ab", "abc" and "b".
  const std::vector<Entries> chunks = cut(all, 4);
  const Key inside = std::next(chunks[2].begin())->first;
  ASSERT_EQ(inside.second, "ab");
  const Key later = chunks[4].begin()->first;
  struct Damage {
    const char* name;
    std::function<void(PlacedBody&)> apply;
  };
  const std::size_t third = 2;
  const auto flip_at = [&](PlacedBody& b, std::size_t at) {
    b.bytes->bytes[b.table[third].offset + at] = static_cast<char>(b.bytes->bytes[b.table[third].offset + at] ^ 0x01);
  };
  const std::vector<Damage> damages = {
      {"its pages fail", [](PlacedBody& b) { b.bytes->failing = true; }},
      {"another count than the table's", [&](PlacedBody& b) { b.table[third].count = 3; }},
      {"another first key than the table's", [&](PlacedBody& b) { b.firsts[third].second = "Z"; }},
      {"a last key at the next chunk's first", [&](PlacedBody& b) { b.firsts[third + 1] = chunks[2].rbegin()->first; }},
      {"its last byte cut off", [&](PlacedBody& b) { --b.table[third].length; }},
      {"a byte past its last entry", [&](PlacedBody& b) { ++b.table[third].length; }},
      {"past the bytes", [&](PlacedBody& b) { b.table[third].offset = b.bytes->bytes.size(); }},
      // The first entry's key length, after the count and the Actor.
      {"a key's length changed", [&](PlacedBody& b) { flip_at(b, 4 + 32 + 3); }},
      {"two keys out of order", [&](PlacedBody& b) {
         // "ab" becomes "`c", below the "a" before it.
         flip_at(b, 4 + (32 + 4 + 1 + 66) + 32 + 4);
         flip_at(b, 4 + (32 + 4 + 1 + 66) + 32 + 4 + 1);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    PlacedBody body = placed_body(chunks);
    damage.apply(body);
    const bool pages = damage.name == std::string("its pages fail");
    body.bytes->failing = false;
    const ActorMutations table = body.table_of();
    // The other chunks answer (read before the pages fail).
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}})
      for (const auto& [key, value] : chunks[k]) EXPECT_EQ(table.find(key.first, key.second), std::optional(value));
    if (pages) body.bytes->failing = true;
    for (int again = 0; again < 2; ++again) {
      EXPECT_THROW((void)table.find(inside.first, inside.second), CheckpointPageUnproved);
      EXPECT_THROW((void)table.listed_in_order(), CheckpointPageUnproved);
      EXPECT_THROW((void)table.unkept(third), CheckpointPageUnproved);
    }
    EXPECT_EQ(table.kept(third), nullptr);
    ActorMutations written = body.table_of();
    EXPECT_THROW(written.insert_or_assign(Key{inside.first, "ab0"}, record(1)), CheckpointPageUnproved);
    if (pages) {
      body.bytes->failing = false;
      EXPECT_EQ(table.find(inside.first, inside.second), std::optional(chunks[2].at(inside)))
          << "nothing of the failed read was kept";
    }
    EXPECT_EQ(table.find(later.first, later.second), std::optional(chunks[4].at(later)));
    EXPECT_EQ(ActorMutations::entries(*table.unkept(4), 0, 4), chunk_bytes(chunks[4].begin(), chunks[4].end()).substr(4));
  }
}

}  // namespace actor_mutations_test
}  // namespace
}  // namespace quorl::ledger::test
