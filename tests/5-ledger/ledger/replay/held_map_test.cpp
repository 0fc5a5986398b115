// HeldMap against std::map: maps held as chunks of bytes, with entries
// inserted, changed and erased since, answer every lookup and walk as one
// ordered map of them all; a lookup of a key no chunk lists decodes
// nothing; entries keep their addresses; every non-const access marks the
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
#include <string>
#include <thread>
#include <vector>

#include "ledger/replay/held_map.hpp"
#include "ledger/replay/ordered_map_checks.hpp"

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

Reference decode(std::string_view bytes) {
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
    out.emplace_hint(out.end(), key, std::string(bytes.substr(at + 8, length)));
    at += 8 + length;
  }
  return out;
}

// The entries of `all` in chunks of `entries` each (the last the rest),
// every chunk held.
Held held(const Reference& all, std::size_t entries) {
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
    chunk.length = bytes.size();
    chunk.bytes = std::make_unique<char[]>(bytes.size());
    std::memcpy(chunk.bytes.get(), bytes.data(), bytes.size());
    chunks.push_back(std::move(chunk));
  } while (it != all.end());
  return Held::of_held(std::move(chunks), &decode);
}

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

TEST(HeldMap, AnswersEveryLookupAndWalkAsOneOrderedMap) {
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

TEST(HeldMap, SizeAndLookupsOfAbsentKeysDecodeNothing) {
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

TEST(HeldMap, ChangesInPlaceReachTheEncoderAndKeepEveryOtherEntryInPlace) {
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

TEST(HeldMap, ReadsThroughAConstMapLeaveEveryChunkCopiedAsItIs) {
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

TEST(HeldMap, ThreadsDecodingHeldChunksAtOnceFindOneEntryEach) {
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

}  // namespace held_map_test
}  // namespace
}  // namespace quorl::ledger
