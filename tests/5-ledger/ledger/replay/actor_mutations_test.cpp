// The recorded writes kept as the bytes of their chunks: every lookup, the
// size, the entries in key order and their encoding answer as a table of
// every entry does, for chunks of any size, with entries added beside the
// held ones and with the held bytes ignored; a chunk the writer could not
// have made is refused as decoding its entries one by one refused it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "ledger/replay/actor_mutations.hpp"
#include "support/bytes.hpp"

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

}  // namespace actor_mutations_test
}  // namespace
}  // namespace quorl::ledger::test
