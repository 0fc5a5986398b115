// HeldMap against std::map: maps held as chunks of bytes, with entries
// inserted, changed and erased since, answer every lookup and walk as one
// ordered map of them all; a lookup of a key no chunk lists, and an insert
// of one, decode nothing; entries keep their addresses; every non-const access marks the
// chunk it reached so that the pieces an encoder takes give the bytes the
// map itself encodes to; many threads decode held chunks at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ledger/replay/held_map.hpp"
#include "ledger/replay/ordered_map_checks.hpp"
#include "support/counted_bytes.hpp"

namespace quorl::ledger {
namespace {
namespace held_map_test {

using Reference = std::map<std::uint32_t, std::string>;
using Held = HeldMap<std::uint32_t, std::string>;

// A small codec of the chunk layout: a u32 count, then each entry as its
// key (u32), the u32 length of its value and the value's bytes.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + b]);
  return value;
}
void put_entry(std::string& out, std::uint32_t key, const std::string& value) {
  put_u32(out, key);
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out += value;
}

std::atomic<int> g_decoded{0};

std::optional<Reference> decode(std::string_view bytes) {
  g_decoded.fetch_add(1);
  Reference out;
  const std::uint32_t count = get_u32(bytes, 0);
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t key = get_u32(bytes, at);
    const std::uint32_t length = get_u32(bytes, at + 4);
    if (!out.empty() && !(out.rbegin()->first < key)) {
      std::fprintf(stderr, "keys out of order\n");
      std::abort();
    }
    if (bytes.substr(at + 8, length) == "undecodable") return std::nullopt;
    out.emplace_hint(out.end(), key, std::string(bytes.substr(at + 8, length)));
    at += 8 + length;
  }
  return out;
}

// The checks a placed chunk's first read makes, over the same layout: the
// count and first key the table lists, keys ascending and below the next
// chunk's first, every entry whole, nothing after the last.
bool check(std::string bytes, std::uint32_t count, const std::uint32_t& first, const std::uint32_t* below,
           Held::HeldChunk& out) {
  if (bytes.size() < 4 || get_u32(bytes, 0) != count) return false;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 8) return false;
    const std::uint32_t key = get_u32(bytes, at);
    const std::uint32_t length = get_u32(bytes, at + 4);
    if (bytes.size() - at - 8 < length) return false;
    if (out.keys.empty() ? key != first : !(out.keys.back() < key)) return false;
    out.offsets.push_back(static_cast<std::uint32_t>(at));
    out.keys.push_back(key);
    at += 8 + length;
  }
  if (at != bytes.size() || (below != nullptr && !out.keys.empty() && !(out.keys.back() < *below))) return false;
  out.offsets.push_back(static_cast<std::uint32_t>(at));
  out.bytes = std::move(bytes);
  return true;
}

using quorl::test::CountedBytes;

// A body of the chunks `chunks` (each entry as given, in the order given)
// behind some leading bytes, and the table that lists them: each chunk's
// place, its count and its first entry's key.
struct PlacedBody {
  std::shared_ptr<CountedBytes> bytes = std::make_shared<CountedBytes>();
  std::vector<Held::PlacedChunk> table;
  Held map() const { return Held::of_placed(table, bytes, &check, &decode); }
};
PlacedBody placed_body(const std::vector<std::vector<std::pair<std::uint32_t, std::string>>>& chunks) {
  PlacedBody out;
  out.bytes->bytes = "leading bytes";
  for (const auto& chunk : chunks) {
    Held::PlacedChunk entry;
    entry.offset = out.bytes->bytes.size();
    std::string bytes;
    put_u32(bytes, static_cast<std::uint32_t>(chunk.size()));
    for (const auto& [key, value] : chunk) put_entry(bytes, key, value);
    entry.length = static_cast<std::uint32_t>(bytes.size());
    entry.count = static_cast<std::uint32_t>(chunk.size());
    entry.first = chunk.empty() ? 0 : chunk.front().first;
    out.bytes->bytes += bytes;
    out.table.push_back(entry);
  }
  return out;
}
// The entries of `all` in chunks of `entries` each (the last the rest).
std::vector<std::vector<std::pair<std::uint32_t, std::string>>> cut(const Reference& all, std::size_t entries) {
  std::vector<std::vector<std::pair<std::uint32_t, std::string>>> out;
  for (const auto& entry : all) {
    if (out.empty() || out.back().size() == entries) out.emplace_back();
    out.back().push_back(entry);
  }
  return out;
}

// The entries of `all` in chunks of `entries` each (the last the rest),
// every chunk held.
Held held_in_memory(const Reference& all, std::size_t entries) {
  std::vector<Held::HeldChunk> chunks;
  auto it = all.begin();
  do {
    std::string bytes;
    Held::HeldChunk chunk;
    const std::size_t count = std::min<std::size_t>(entries, std::distance(it, all.end()));
    put_u32(bytes, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i, ++it) {
      chunk.keys.push_back(it->first);
      chunk.offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
      put_entry(bytes, it->first, it->second);
    }
    chunk.offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    chunk.bytes = std::move(bytes);
    chunks.push_back(std::move(chunk));
  } while (it != all.end());
  return Held::of_held(std::move(chunks), &decode);
}

// Whether the maps the tests make are placed (each chunk read on first use)
// rather than held in memory from the start: every test of a held map runs
// both ways.
bool g_placed = false;
Held held(const Reference& all, std::size_t entries) {
  if (!g_placed) return held_in_memory(all, entries);
  // The body outlives the map through the map's own reference to it.
  return placed_body(cut(all, entries)).map();
}
class Both : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { g_placed = GetParam(); }
  void TearDown() override { g_placed = false; }
};
INSTANTIATE_TEST_SUITE_P(HeldMap, Both, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Placed" : "InMemory");
                         });

// The bytes of every entry in order, as an encoder makes them from the
// pieces: a held piece's entries copied, the rest written.
std::string encoded(const Held& map) {
  std::string out;
  for (const Held::Piece& piece : map.pieces()) {
    if (piece.held != nullptr) {
      out += piece.held->entries(0, piece.size);
    } else {
      for (const auto& [key, value] : *piece.entries) put_entry(out, key, value);
    }
  }
  return out;
}
std::string encoded(const Reference& map) {
  std::string out;
  for (const auto& [key, value] : map) put_entry(out, key, value);
  return out;
}

// Even keys 10..., so that every odd key between them is absent.
Reference entries(std::uint32_t count) {
  Reference out;
  for (std::uint32_t i = 0; i < count; ++i) out.emplace(10 + 2 * i, "value " + std::to_string(i));
  return out;
}

struct Shape {
  const char* name;
  std::size_t entries;
};
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {{"one chunk", 1000}, {"chunks of one", 1}, {"chunks of three", 3}, {"chunks of seven", 7}};
  return all;
}

TEST_P(Both, AnswersEveryLookupAndWalkAsOneOrderedMap) {
  const Reference all = entries(40);
  std::vector<std::uint32_t> probes;
  for (std::uint32_t key = 0; key <= 10 + 2 * 40 + 2; ++key) probes.push_back(key);
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Held map = held(all, shape.entries);
    ASSERT_EQ(map.size(), all.size());
    EXPECT_FALSE(map.empty());
    EXPECT_TRUE(map == all);
    EXPECT_TRUE(Held(map) == map);
    EXPECT_TRUE(std::equal(map.begin(), map.end(), all.begin(), all.end()));
    EXPECT_TRUE(std::equal(map.rbegin(), map.rend(), all.rbegin(), all.rend()));
    for (const std::uint32_t probe : probes) {
      SCOPED_TRACE(probe);
      test::expect_lookup_answers_as(map, all, probe);
    }
  }
}

TEST_P(Both, SizeAndLookupsOfAbsentKeysDecodeNothing) {
  const Reference all = entries(30);
  const Held map = held(all, 4);
  const std::size_t chunks = map.held_undecoded();
  EXPECT_EQ(chunks, 8u);
  const int before = g_decoded.load();
  EXPECT_EQ(map.size(), 30u);
  for (std::uint32_t key = 0; key < 100; key += 2) EXPECT_EQ(map.contains(key), all.contains(key));
  for (std::uint32_t key = 1; key < 100; key += 2) EXPECT_TRUE(map.find(key) == map.end());
  EXPECT_EQ(g_decoded.load(), before);
  EXPECT_EQ(map.held_undecoded(), chunks);
  // A hit decodes its chunk alone, once.
  EXPECT_EQ(map.at(10 + 2 * 9).size(), all.at(10 + 2 * 9).size());
  EXPECT_EQ(map.at(10 + 2 * 10), all.at(10 + 2 * 10));
  EXPECT_EQ(g_decoded.load(), before + 1);
  EXPECT_EQ(map.held_undecoded(), chunks - 1);
}

// Each change applied to the held map and to the reference alike; then the
// maps, and the bytes an encoder makes of the held one's pieces, agree.
struct Change {
  const char* name;
  std::function<void(Held&, Reference&)> apply;
};

TEST_P(Both, ChangesInPlaceReachTheEncoderAndKeepEveryOtherEntryInPlace) {
  const Reference all = entries(25);
  const std::vector<Change> changes = {
      {"nothing", [](Held&, Reference&) {}},
      {"a value changed through find",
       [](Held& h, Reference& r) {
         h.find(30)->second = "changed";
         r.find(30)->second = "changed";
       }},
      {"a value changed through at", [](Held& h, Reference& r) { h.at(56) = r.at(56) = "at"; }},
      {"operator[] of a present and an absent key",
       [](Held& h, Reference& r) {
         h[12] += "!";
         r[12] += "!";
         h[13] = r[13] = "new";
       }},
      {"a walk that changes every third",
       [](Held& h, Reference& r) {
         int i = 0;
         for (auto& [key, value] : h)
           if (i++ % 3 == 0) value += "*";
         i = 0;
         for (auto& [key, value] : r)
           if (i++ % 3 == 0) value += "*";
       }},
      {"inserts below, between and above every key",
       [](Held& h, Reference& r) {
         for (const std::uint32_t key : {0u, 11u, 35u, 59u, 200u}) {
           EXPECT_TRUE(h.emplace(key, "e" + std::to_string(key)).second);
           r.emplace(key, "e" + std::to_string(key));
         }
         EXPECT_TRUE(h.try_emplace(37u, "t").second);
         r.try_emplace(37u, "t");
         EXPECT_FALSE(h.insert({10u, "refused"}).second);
         EXPECT_TRUE(h.insert_or_assign(14u, std::string("assigned")).second == false);
         r.insert_or_assign(14u, std::string("assigned"));
       }},
      {"erases by key and by position",
       [](Held& h, Reference& r) {
         EXPECT_EQ(h.erase(20u), 1u);
         EXPECT_EQ(h.erase(21u), 0u);
         r.erase(20u);
         const auto next = h.erase(h.find(22u));
         EXPECT_EQ(next->first, 24u);
         r.erase(22u);
         // A whole chunk emptied, then walked over both ways.
         for (const std::uint32_t key : {38u, 40u, 42u}) h.erase(key), r.erase(key);
       }},
      {"a reverse walk that changes the last", [](Held& h, Reference& r) { h.rbegin()->second = r.rbegin()->second = "last"; }},
  };
  for (const Shape& shape : shapes()) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(shape.name) + ": " + change.name);
      Held map = held(all, shape.entries);
      Reference want = all;
      std::map<std::uint32_t, const Held::value_type*> addresses;
      for (const Held::value_type& entry : std::as_const(map)) addresses.emplace(entry.first, &entry);
      change.apply(map, want);
      EXPECT_EQ(map.size(), want.size());
      EXPECT_TRUE(map == want);
      EXPECT_TRUE(std::equal(std::as_const(map).rbegin(), std::as_const(map).rend(), want.rbegin(), want.rend()));
      EXPECT_EQ(encoded(map), encoded(want));
      for (const Held::value_type& entry : std::as_const(map))
        if (addresses.contains(entry.first)) {
          EXPECT_EQ(&entry, addresses.at(entry.first));
        }
    }
  }
}

// Keys no chunk holds, inserted by each kind of insert below, inside and
// above the chunks' ranges, go in beside their chunks: nothing is decoded
// for the inserts nor for lookups of them; a key a chunk holds decodes that
// chunk alone and answers with its entry; iterators to inserted entries walk
// on once their chunk is decoded; the walk, the encoder's bytes and every
// address are those of one map of them all.
TEST_P(Both, InsertsOfKeysNoChunkHoldsDecodeNothing) {
  const Reference all = entries(30);
  // Chunks of four: 10..16, 18..24, 26..32 and so on to 66..68.
  Held map = held(all, 4);
  Reference want = all;
  const int before = g_decoded.load();
  EXPECT_TRUE(map.emplace(0u, "below").second);
  EXPECT_TRUE(map.try_emplace(11u, "eleven").second);
  map[27] = "twenty-seven";
  EXPECT_TRUE(map.insert_or_assign(200u, std::string("above")).second);
  EXPECT_FALSE(map.insert_or_assign(200u, std::string("above, again")).second);
  EXPECT_FALSE(map.try_emplace(11u, "refused").second);
  const auto thirteen = map.emplace(13u, "thirteen").first;
  EXPECT_TRUE(map.insert({51u, "fifty-one"}).second);
  for (const auto& [key, value] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "below"}, {11, "eleven"}, {27, "twenty-seven"}, {200, "above, again"}, {13, "thirteen"}, {51, "fifty-one"}})
    want.emplace(key, value);
  EXPECT_EQ(map.size(), want.size());
  for (const std::uint32_t key : {0u, 11u, 13u, 27u, 51u, 200u}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(std::as_const(map).contains(key));
    EXPECT_EQ(std::as_const(map).at(key), want.at(key));
    EXPECT_EQ(&*std::as_const(map).find(key), &*map.find(key));
  }
  for (const std::uint32_t key : {1u, 15u, 29u, 201u}) EXPECT_FALSE(std::as_const(map).contains(key));
  EXPECT_EQ(g_decoded.load(), before);
  std::map<std::uint32_t, const Held::value_type*> addresses;
  for (const std::uint32_t key : {0u, 11u, 13u, 27u, 51u, 200u}) addresses.emplace(key, &*std::as_const(map).find(key));
  // A key the first chunk holds: that chunk decoded, its entry kept; the
  // entries beside it now in its map, the iterator to one walking on.
  const auto [twelve, inserted] = map.emplace(12u, "refused");
  EXPECT_FALSE(inserted);
  EXPECT_EQ(twelve->second, all.at(12));
  EXPECT_EQ(g_decoded.load(), before + 1);
  auto walked = thirteen;
  EXPECT_EQ((++walked)->first, 14u);
  EXPECT_EQ((--walked)->first, 13u);
  EXPECT_EQ((--walked)->first, 12u);
  // One not decoded yet walks on into its chunk as it is decoded.
  auto next = map.find(27);
  EXPECT_EQ(g_decoded.load(), before + 1);
  EXPECT_EQ((++next)->first, 28u);
  EXPECT_EQ(g_decoded.load(), before + 2);
  // Erased from beside a chunk not decoded.
  EXPECT_EQ(map.erase(51u), 1u);
  want.erase(51u);
  addresses.erase(51u);
  EXPECT_EQ(map.erase(53u), 0u);
  EXPECT_TRUE(map == want);
  EXPECT_TRUE(std::equal(std::as_const(map).rbegin(), std::as_const(map).rend(), want.rbegin(), want.rend()));
  EXPECT_EQ(encoded(map), encoded(want));
  for (const auto& [key, address] : addresses) EXPECT_EQ(&*std::as_const(map).find(key), address) << key;
}

// Threads looking up entries inserted beside chunks not decoded, while
// others walk the map and so decode those chunks, each find every entry
// where it was inserted.
TEST_P(Both, ThreadsReachEntriesInsertedBesideChunksAsTheyAreDecoded) {
  const Reference all = entries(600);
  Held map = held(all, 8);
  Reference want = all;
  std::vector<std::uint32_t> inserted;
  for (std::uint32_t key = 9; key < 10 + 2 * 600; key += 14) {
    map.emplace(key, "odd " + std::to_string(key));
    want.emplace(key, "odd " + std::to_string(key));
    inserted.push_back(key);
  }
  std::map<std::uint32_t, const Held::value_type*> addresses;
  for (const std::uint32_t key : inserted) addresses.emplace(key, &*std::as_const(map).find(key));
  const Held& reading = map;
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<const Held::value_type*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      if (t % 2 == 0) {
        for (std::size_t k = 0; k < inserted.size(); ++k) {
          const std::uint32_t key = inserted[(k * 5 + t * 17) % inserted.size()];
          if (reading.contains(key)) seen[t].push_back(&*reading.find(key));
        }
      } else {
        for (const auto& entry : reading)
          if (entry.first % 2 == 1) seen[t].push_back(&entry);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t].size(), inserted.size()) << t;
    for (const Held::value_type* entry : seen[t]) EXPECT_EQ(addresses.at(entry->first), entry);
  }
  EXPECT_TRUE(map == want);
}

TEST_P(Both, ReadsThroughAConstMapLeaveEveryChunkCopiedAsItIs) {
  const Reference all = entries(20);
  const Held map = held(all, 6);
  for (const auto& entry : map) (void)entry;
  (void)map.find(14)->second;
  for (const Held::Piece& piece : map.pieces()) EXPECT_NE(piece.held, nullptr);
  // A non-const lookup that only reads marks its chunk alone.
  Held changed = held(all, 6);
  (void)changed.find(14)->second;
  const std::vector<Held::Piece> pieces = changed.pieces();
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].held, nullptr);
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_NE(pieces[i].held, nullptr);
}

TEST(HeldMap, AMapBuiltInMemoryAndAMovedFromOneAnswerAsStdMap) {
  Held map;
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
  const auto end = map.end();
  map[5] = "five";
  map.emplace(3u, "three");
  EXPECT_TRUE(map.find(4) == end || map.find(4) == map.end());
  EXPECT_TRUE(map == (Reference{{3, "three"}, {5, "five"}}));
  Held moved(std::move(map));
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_EQ(moved.size(), 2u);
  map = held(entries(3), 2);
  EXPECT_EQ(map.size(), 3u);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(encoded(map), "");
}

TEST_P(Both, ThreadsDecodingHeldChunksAtOnceFindOneEntryEach) {
  const Reference all = entries(900);
  const Held map = held(all, 16);
  std::vector<std::uint32_t> keys;
  for (const auto& [key, value] : all) keys.push_back(key);
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<const Held::value_type*>> seen(kThreads);
  std::vector<std::thread> threads;
  const int before = g_decoded.load();
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      if (t % 4 == 1) {
        map.decode_held([](std::size_t count, const std::function<void(std::size_t)>& item) {
          for (std::size_t i = count; i-- > 0;) item(i);
        });
      }
      if (t % 2 == 0) {
        for (std::size_t k = 0; k < keys.size(); ++k) seen[t].push_back(&*map.find(keys[(k * 7 + t * 131) % keys.size()]));
      } else {
        for (const auto& entry : map) seen[t].push_back(&entry);
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Every chunk decoded once, whichever thread came first.
  EXPECT_EQ(g_decoded.load(), before + static_cast<int>((900 + 15) / 16));
  std::map<std::uint32_t, const Held::value_type*> first;
  for (const auto& list : seen)
    for (const Held::value_type* entry : list) {
      const auto [at, inserted] = first.emplace(entry->first, entry);
      EXPECT_EQ(at->second, entry);
      EXPECT_EQ(entry->second, all.at(entry->first));
    }
  EXPECT_EQ(first.size(), all.size());
}

// A placed map reads nothing for what its table answers (its size, a
// chunk's first key, a key below every chunk), reads the one chunk of a
// key's range otherwise (once, whichever threads ask), and the encoder
// reads what it copies.
TEST(HeldMap, APlacedMapReadsAChunkOnlyWhereItsTableCannotAnswer) {
  const Reference all = entries(30);
  const PlacedBody body = placed_body(cut(all, 4));
  const Held map = body.map();
  const std::atomic<int>& reads = body.bytes->reads;
  EXPECT_EQ(map.size(), 30u);
  EXPECT_EQ(map.held_unread(), 8u);
  for (const Held::PlacedChunk& chunk : body.table) EXPECT_TRUE(map.contains(chunk.first));
  EXPECT_FALSE(map.contains(0));
  EXPECT_FALSE(map.contains(9));
  EXPECT_EQ(reads.load(), 0);
  // A key inside the third chunk's range, absent or present: that chunk
  // alone, read once, decoded only when an entry is reached.
  const int decoded = g_decoded.load();
  EXPECT_FALSE(map.contains(27));
  EXPECT_TRUE(map.contains(28));
  EXPECT_TRUE(map.find(29) == map.end());
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(map.held_unread(), 7u);
  EXPECT_EQ(g_decoded.load(), decoded);
  EXPECT_EQ(map.at(30), all.at(30));
  EXPECT_EQ(g_decoded.load(), decoded + 1);
  EXPECT_EQ(reads.load(), 1);
  // The encoder's pieces: every chunk read, none decoded for it.
  EXPECT_EQ(encoded(map), encoded(all));
  EXPECT_EQ(map.held_unread(), 0u);
  EXPECT_EQ(reads.load(), 8);
  EXPECT_EQ(g_decoded.load(), decoded + 1);
  // Threads reaching every chunk of a fresh map at once read each once.
  const Held fresh = body.map();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      if (t % 2 == 0) {
        fresh.decode_held([](std::size_t count, const std::function<void(std::size_t)>& item) {
          for (std::size_t i = 0; i < count; ++i) item(i);
        });
      } else {
        for (std::uint32_t key = 0; key < 80; ++key) (void)fresh.contains(key);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reads.load(), 16);
  EXPECT_TRUE(fresh == all);
}

// `body` with each chunk's keys listed apart after the chunks, as u32s, the
// table pointing at them; `damage` may change the listed keys first.
bool list_u32_keys(std::string_view bytes, std::uint32_t count, std::vector<std::uint32_t>& out) {
  if (bytes.size() != 4 * std::size_t{count}) return false;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(get_u32(bytes, 4 * i));
  return true;
}
Held listed_map(const PlacedBody& body) {
  return Held::of_placed(body.table, body.bytes, &check, &decode, &list_u32_keys, 4);
}
PlacedBody with_listed_keys(PlacedBody body, const std::function<void(std::vector<std::vector<std::uint32_t>>&)>& damage) {
  std::vector<std::vector<std::uint32_t>> keys;
  for (const Held::PlacedChunk& chunk : body.table) {
    keys.emplace_back();
    std::size_t at = chunk.offset + 4;
    for (std::uint32_t i = 0; i < chunk.count; ++i) {
      keys.back().push_back(get_u32(body.bytes->bytes, at));
      at += 8 + get_u32(body.bytes->bytes, at + 4);
    }
  }
  damage(keys);
  for (std::size_t k = 0; k < body.table.size(); ++k) {
    body.table[k].keys_at = body.bytes->bytes.size();
    for (const std::uint32_t key : keys[k]) put_u32(body.bytes->bytes, key);
  }
  return body;
}

// With each chunk's keys listed apart, whether a chunk holds a key is
// answered from its keys alone (read once), an insert of a new key reads
// nothing more, and the chunk is read only when an entry is reached; with
// QUORL_TEST_IGNORE_LISTED_KEYS the chunk answers instead, alike.
TEST(HeldMap, KeysListedApartAnswerLookupsWithoutTheirChunk) {
  const Reference all = entries(30);
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "listed keys ignored" : "listed keys read");
    set_listed_keys_ignored(ignored);
    const PlacedBody body = with_listed_keys(placed_body(cut(all, 4)), [](auto&) {});
    Held map = listed_map(body);
    const std::atomic<int>& reads = body.bytes->reads;
    const int decoded = g_decoded.load();
    // Absent keys inside the ranges of three chunks, two in one of them.
    for (const std::uint32_t key : {13u, 15u, 27u, 41u}) EXPECT_FALSE(map.contains(key)) << key;
    EXPECT_TRUE(map.contains(28));
    EXPECT_EQ(reads.load(), 3);
    EXPECT_EQ(map.held_unread(), ignored ? 5u : 8u);
    // A new key goes in beside its chunk, reading nothing more.
    map.try_emplace(31u, "new");
    EXPECT_EQ(reads.load(), 3);
    EXPECT_EQ(g_decoded.load(), decoded);
    // An entry reached: its chunk read (once, whichever way) and decoded.
    EXPECT_EQ(map.at(30), all.at(30));
    EXPECT_EQ(map.at(31), "new");
    EXPECT_EQ(reads.load(), ignored ? 3 : 4);
    Reference expected = all;
    expected.emplace(31, "new");
    EXPECT_TRUE(map == expected);
    EXPECT_EQ(encoded(map), encoded(expected));
  }
  set_listed_keys_ignored(false);
}

// Listed keys that are not what the table tells of are refused where they
// are first read, as a page failing its digest is; listed keys other than
// their chunk's, though in order, are refused when the chunk is read.
TEST(HeldMap, ListedKeysOtherThanTheTableTellsAreRefused) {
  const Reference all = entries(30);
  using Keys = std::vector<std::vector<std::uint32_t>>;
  const struct {
    const char* name;
    std::function<void(Keys&)> damage;
  } cases[] = {
      {"out of order", [](Keys& keys) { std::swap(keys[1][1], keys[1][2]); }},
      {"a repeated key", [](Keys& keys) { keys[1][2] = keys[1][1]; }},
      {"another first key", [](Keys& keys) { keys[1][0] += 1; }},
      {"a last key at the next chunk's first", [](Keys& keys) { keys[1][3] = keys[2][0]; }},
      {"one key short", [](Keys& keys) { keys[1].pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedBody body = with_listed_keys(placed_body(cut(all, 4)), c.damage);
    if (std::string_view(c.name) == "one key short") body.bytes->bytes.resize(body.bytes->bytes.size() - 4);
    const Held map = listed_map(body);
    EXPECT_THROW((void)map.contains(21), CheckpointPageUnproved);
    // Another chunk's keys still answer.
    EXPECT_FALSE(map.contains(13));
    EXPECT_TRUE(map.contains(14));
  }
  // In order and of the table's first key and count, but not the chunk's.
  const PlacedBody body = with_listed_keys(placed_body(cut(all, 4)), [](Keys& keys) { keys[1][1] += 1; });
  const Held map = listed_map(body);
  EXPECT_TRUE(map.contains(21));
  EXPECT_THROW((void)map.find(22), CheckpointPageUnproved);
}

// The encoder's pieces without a read: a chunk read already is given as
// the map keeps it, one not read yet by its segment alone, whose unkept()
// read is the chunk's bytes, read again each time it is asked for and kept
// by no one, so that the map still reads it on its first use; a chunk that
// fails its checks throws there as it does everywhere else.
TEST(HeldMap, AnUnkeptReadIsTheChunkAndLeavesItUnread) {
  const Reference all = entries(30);
  const PlacedBody body = placed_body(cut(all, 4));
  const Held map = body.map();
  const std::atomic<int>& reads = body.bytes->reads;
  EXPECT_TRUE(map.contains(28));
  ASSERT_EQ(reads.load(), 1);
  const std::vector<Held::Piece> pieces = map.pieces_unread();
  EXPECT_EQ(reads.load(), 1);
  ASSERT_EQ(pieces.size(), 8u);
  std::string copied;
  for (const Held::Piece& piece : pieces) {
    EXPECT_EQ(piece.entries, nullptr);
    EXPECT_EQ(piece.held != nullptr, piece.segment == 2) << piece.segment;
    copied += piece.held != nullptr ? piece.held->entries(0, piece.size) : map.unkept(piece.segment)->entries(0, piece.size);
  }
  EXPECT_EQ(copied, encoded(all));
  EXPECT_EQ(reads.load(), 8);
  EXPECT_EQ(map.held_unread(), 7u);
  EXPECT_EQ(map.unkept(0)->entries(0, 4), encoded(Reference(all.begin(), std::next(all.begin(), 4))));
  EXPECT_EQ(reads.load(), 9);
  EXPECT_EQ(map.held_unread(), 7u);
  // pieces() reads and keeps what it copies.
  EXPECT_EQ(encoded(map), encoded(all));
  EXPECT_EQ(reads.load(), 16);
  EXPECT_EQ(map.held_unread(), 0u);
  PlacedBody damaged = placed_body(cut(all, 4));
  damaged.table[2].count = 3;
  const Held bad = damaged.map();
  for (int again = 0; again < 2; ++again) EXPECT_THROW((void)bad.unkept(2), CheckpointPageUnproved);
  EXPECT_EQ(bad.unkept(3)->entries(0, 4), encoded(Reference(std::next(all.begin(), 12), std::next(all.begin(), 16))));
}

// A chunk whose bytes cannot be read, or are not the chunk its entry of the
// table lists, is never answered from: whatever reaches into it throws, as
// often as it is reached, the encoder too, and every other chunk answers.
TEST(HeldMap, AChunkThatIsNotItsTableEntryIsNeverAnsweredFrom) {
  const Reference all = entries(20);
  // Keys 10..48 in chunks of four: the third holds 26, 28, 30 and 32.
  using Chunks = std::vector<std::vector<std::pair<std::uint32_t, std::string>>>;
  struct Damage {
    const char* name;
    std::function<void(Chunks&)> chunks;
    std::function<void(PlacedBody&)> body;
    // Whether the chunk's keys pass, its records alone failing to decode.
    bool keys_pass = false;
  };
  const auto none = [](auto&) {};
  const std::vector<Damage> damages = {
      {"its pages fail", none, [](PlacedBody& b) { b.bytes->failing = true; }},
      {"another count than the table's", none, [](PlacedBody& b) { b.table[2].count = 3; }},
      {"another first key than the table's", none, [](PlacedBody& b) { b.table[2].first = 25; }},
      {"keys out of order", [](Chunks& c) { std::swap(c[2][1], c[2][2]); }, none},
      {"a key at the next chunk's first", [](Chunks& c) { c[2][3].first = 34; }, none},
      {"its last byte cut off", none, [](PlacedBody& b) { --b.table[2].length; }},
      {"a byte past its last entry", none, [](PlacedBody& b) { ++b.table[2].length; }},
      {"past the bytes", none, [](PlacedBody& b) { b.table[2].offset = b.bytes->bytes.size(); }},
      {"a record that does not decode", [](Chunks& c) { c[2][1].second = "undecodable"; }, none, true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    Chunks chunks = cut(all, 4);
    damage.chunks(chunks);
    PlacedBody body = placed_body(chunks);
    damage.body(body);
    if (damage.name == std::string("its pages fail")) {
      // Only the third chunk's bytes fail: the rest are read first.
      const Held map = body.map();
      body.bytes->failing = false;
      for (const std::uint32_t key : {12u, 20u, 36u, 44u}) EXPECT_EQ(map.at(key), all.at(key));
      body.bytes->failing = true;
      for (int again = 0; again < 2; ++again) EXPECT_THROW((void)map.contains(28), CheckpointPageUnproved);
      body.bytes->failing = false;
      EXPECT_EQ(map.at(28), all.at(28)) << "nothing of the failed read was kept";
      continue;
    }
    const Held map = body.map();
    for (const std::uint32_t key : {12u, 20u, 36u, 44u}) EXPECT_EQ(map.at(key), all.at(key));
    for (int again = 0; again < 2; ++again) {
      if (damage.keys_pass) {
        EXPECT_TRUE(map.contains(28));
      } else {
        EXPECT_THROW((void)map.contains(28), CheckpointPageUnproved);
      }
      EXPECT_THROW((void)map.find(28), CheckpointPageUnproved);
      EXPECT_THROW((void)map.lower_bound(27), CheckpointPageUnproved);
      EXPECT_THROW((void)std::distance(map.begin(), map.end()), CheckpointPageUnproved);
    }
    Held changed = body.map();
    if (damage.keys_pass) {
      // Its keys pass: a key it lacks goes in beside it, nothing decoded, and
      // answers; whatever reaches an entry of the chunk, the encoder of the
      // changed map too, throws.
      changed[29] = "inserted";
      EXPECT_EQ(std::as_const(changed).at(29), "inserted");
      EXPECT_THROW((void)changed.find(28), CheckpointPageUnproved);
      EXPECT_THROW((void)changed.pieces(), CheckpointPageUnproved);
      EXPECT_THROW((void)std::distance(changed.begin(), changed.end()), CheckpointPageUnproved);
    } else {
      EXPECT_THROW(changed[29] = "inserted", CheckpointPageUnproved);
      EXPECT_THROW((void)map.pieces(), CheckpointPageUnproved);
    }
    EXPECT_EQ(map.at(44), all.at(44));
  }
}

}  // namespace held_map_test
}  // namespace
}  // namespace quorl::ledger
