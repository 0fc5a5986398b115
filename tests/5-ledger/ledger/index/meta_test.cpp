// The meta rows: the Event set fingerprint, the rows as written and read,
// and the looser form `index browse` accepts.
#include "ledger/index/meta.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/thread_pool.hpp"
#include "history/event.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/replay/snapshot.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::ledger {
namespace {
namespace meta_test {

using quorl::test::oid;
using id::ObjectKind;

TEST(EventSetFingerprint, HashesTheDigestsInTheOrderGiven) {
  EXPECT_EQ(event_set_fingerprint(std::span<const id::ObjectId>{}), test::kEmptyFingerprint);
  const std::vector<id::ObjectId> ascending = {oid(ObjectKind::Event, 0x11), oid(ObjectKind::Event, 0x22)};
  const std::vector<id::ObjectId> descending = {ascending[1], ascending[0]};
  EXPECT_EQ(event_set_fingerprint(ascending), "e6b612651f9e6004e3e4f7f6a5bca037b36f43a9b8682da237158f5ac0bc97d1");
  EXPECT_EQ(event_set_fingerprint(descending), "8dc9b1014c96351511569f522310f3d05d094f425479ddf5f0b376d0471d5a6a");
}

TEST(MetaRows, AreWrittenByOneStatementAndReadBack) {
  auto connection = index_writer::open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection);
  index_writer::IndexInsertStatements statements(*connection);
  ASSERT_TRUE(write_meta_rows(statements, 18'446'744'073'709'551'615u, test::kEmptyFingerprint));
  auto meta = read_index_meta(*connection);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->schema_version, "11");
  EXPECT_EQ(meta->event_count, "18446744073709551615");
  EXPECT_EQ(meta->event_set_fingerprint, test::kEmptyFingerprint);
  EXPECT_EQ(quorl::test::outcome(read_meta(*connection, "other")),
            "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: query returned no rows");
}

TEST(MetaRows, BrowseAcceptsTheirFormOnly) {
  const std::string fingerprint(test::kEmptyFingerprint);
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    IndexMeta meta;
    std::optional<std::uint64_t> count;
  };
  const std::vector<Case> cases = {
      {{"11", "0", fingerprint}, 0},
      {{"11", "+0", fingerprint}, 0},
      {{"11", "007", fingerprint}, 7},
      {{"11", "18446744073709551615", fingerprint}, 18'446'744'073'709'551'615u},
      {{"11", "7", upper}, 7},
      {{"011", "7", fingerprint}, std::nullopt},
      {{"10", "7", fingerprint}, std::nullopt},
      {{"11 ", "7", fingerprint}, std::nullopt},
      {{"11", "", fingerprint}, std::nullopt},
      {{"11", "+", fingerprint}, std::nullopt},
      {{"11", "++1", fingerprint}, std::nullopt},
      {{"11", "-1", fingerprint}, std::nullopt},
      {{"11", "12a", fingerprint}, std::nullopt},
      {{"11", " 7", fingerprint}, std::nullopt},
      {{"11", "18446744073709551616", fingerprint}, std::nullopt},
      {{"11", "7", fingerprint.substr(1)}, std::nullopt},
      {{"11", "7", fingerprint + "0"}, std::nullopt},
      {{"11", "7", "g" + fingerprint.substr(1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta.schema_version + "/" + c.meta.event_count + "/" + c.meta.event_set_fingerprint);
    EXPECT_EQ(browse_event_count(c.meta), c.count);
  }
}

// The facts of a large Event map, walked in runs of its key space side by
// side, equal one walk in ascending order: the fingerprint of every key,
// the fingerprint without the one left out (wherever it falls: the first
// key, the last, the first of a run, a key missing from the map), and the
// parents of every Event.
TEST(EventSetFacts, OfALargeMapEqualOneWalkInAscendingOrder) {
  std::mt19937 random(34);
  std::vector<history::Event> shapes;
  for (std::size_t parents = 0; parents < 4; ++parents) {
    std::vector<id::ObjectId> ids;
    for (std::size_t p = 0; p < parents; ++p) ids.push_back(oid(ObjectKind::Event, static_cast<std::uint8_t>(p + 1)));
    std::sort(ids.begin(), ids.end());
    const history::ActorId actor = quorl::test::typed<history::ActorId>(7);
    auto event = history::Event::make(history::Nonce{}, history::Timestamp{1, 0}, ids, history::ActorRegistered{actor});
    ASSERT_TRUE(event) << event.error().message();
    shapes.push_back(std::move(*event));
  }
  EventMap events;
  std::uint64_t parents = 0;
  while (events.size() < 20'000) {
    id::ObjectId key{ObjectKind::Event, {}};
    for (std::uint8_t& byte : key.digest) byte = static_cast<std::uint8_t>(random());
    const history::Event& shape = shapes[random() % shapes.size()];
    if (events.emplace(key, shape).second) parents += shape.parents().size();
  }
  // The first key at or after 0x10..., the start of the second run.
  id::ObjectId second_run{ObjectKind::Event, {}};
  second_run.digest[0] = 0x10;
  id::ObjectId missing{ObjectKind::Event, {}};
  missing.digest.fill(0xff);
  ASSERT_FALSE(events.contains(missing));
  std::vector<id::ObjectId> ascending;
  for (const auto& [key, event] : events) ascending.push_back(key);
  for (const id::ObjectId& left_out :
       {ascending.front(), ascending.back(), events.lower_bound(second_run)->first, ascending[12'345], missing}) {
    SCOPED_TRACE(left_out.to_string());
    std::vector<id::ObjectId> without;
    for (const id::ObjectId& key : ascending)
      if (key != left_out) without.push_back(key);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      const thread_pool::ScopedThreadCount count(threads);
      const EventSetFacts facts = event_set_facts(events, &left_out);
      EXPECT_EQ(facts.fingerprint, event_set_fingerprint(ascending));
      EXPECT_EQ(facts.fingerprint_without, event_set_fingerprint(without));
      EXPECT_EQ(facts.parent_count, parents);
    }
  }
  const EventSetFacts alone = event_set_facts(events, nullptr);
  EXPECT_EQ(alone.fingerprint, event_set_fingerprint(ascending));
  EXPECT_TRUE(alone.fingerprint_without.empty());
}

// The plain reference: every digest of `ids` copied into one string, in
// the order given, hashed once.
std::string plain_fingerprint(const std::vector<id::ObjectId>& ids) {
  std::string digests;
  for (const id::ObjectId& event_id : ids)
    digests.append(reinterpret_cast<const char*>(event_id.digest.data()), event_id.digest.size());
  return id::encode_hex(digest::Hasher::with_domain(kEventSetFingerprintDomain).update(digests).finish());
}

std::vector<id::ObjectId> random_event_ids(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<id::ObjectId> ids(count, id::ObjectId{ObjectKind::Event, {}});
  for (id::ObjectId& event_id : ids)
    for (std::uint8_t& byte : event_id.digest) byte = static_cast<std::uint8_t>(random());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A set's fingerprint with and without one of its Events, hashed in one
// pass, from a map's walk and from a list of its keys, equals the plain
// hash of the digests concatenated, for sets of every shape: empty, one
// Event, around the digests of a chunk (31, 32, 33), a thousand, around
// the size from which a map is walked in runs side by side, and around the
// size from which the hash takes subtrees side by side (131,072 digests
// begin it; 32 bytes fewer do not), the Event left out first, in the
// middle, last, or not in the set at all.
TEST(EventSetFacts, OfEverySetEqualThePlainHashOfItsDigests) {
  std::vector<history::Event> shapes;
  for (std::size_t parents = 0; parents < 3; ++parents) {
    std::vector<id::ObjectId> ids;
    for (std::size_t p = 0; p < parents; ++p) ids.push_back(oid(ObjectKind::Event, static_cast<std::uint8_t>(p + 1)));
    auto event = history::Event::make(history::Nonce{}, history::Timestamp{1, 0}, ids,
                                      history::ActorRegistered{quorl::test::typed<history::ActorId>(7)});
    ASSERT_TRUE(event) << event.error().message();
    shapes.push_back(std::move(*event));
  }
  id::ObjectId absent{ObjectKind::Event, {}};
  absent.digest.fill(0xff);
  for (const std::size_t size : {0, 1, 31, 32, 33, 1024, 8191, 8192, 8193, 131'071, 131'072, 131'073, 140'000}) {
    SCOPED_TRACE(size);
    std::vector<id::ObjectId> ids = random_event_ids(size, static_cast<std::uint32_t>(size));
    ASSERT_EQ(ids.size(), size);
    ASSERT_FALSE(std::binary_search(ids.begin(), ids.end(), absent));
    // The map is walked only up to a size a test builds quickly.
    const bool mapped = size <= 8193;
    EventMap events;
    std::uint64_t parents = 0;
    if (mapped)
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const history::Event& shape = shapes[i % shapes.size()];
        events.emplace(ids[i], shape);
        parents += shape.parents().size();
      }
    const std::string all = plain_fingerprint(ids);
    std::vector<std::size_t> positions = {0, size / 2, size - 1};
    if (size == 0) positions.clear();
    std::vector<const id::ObjectId*> left_outs = {&absent};
    for (const std::size_t at : positions) left_outs.push_back(&ids[at]);
    for (const id::ObjectId* left_out : left_outs) {
      SCOPED_TRACE(left_out->to_string());
      std::vector<id::ObjectId> without;
      for (const id::ObjectId& event_id : ids)
        if (event_id != *left_out) without.push_back(event_id);
      const std::string before = plain_fingerprint(without);
      for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        const thread_pool::ScopedThreadCount count(threads);
        const EventSetFingerprints both = event_id_set_fingerprints(ids, *left_out);
        EXPECT_EQ(both.all, all) << threads;
        EXPECT_EQ(both.without, before) << threads;
        EXPECT_EQ(event_id_set_fingerprint_without(ids, *left_out), before) << threads;
        if (!mapped) continue;
        const EventSetFacts facts = event_set_facts(events, left_out);
        EXPECT_EQ(facts.fingerprint, all) << threads;
        EXPECT_EQ(facts.fingerprint_without, before) << threads;
        EXPECT_EQ(facts.parent_count, parents) << threads;
      }
    }
    const thread_pool::ScopedThreadCount count(4);
    EXPECT_EQ(event_id_set_fingerprint(ids), all);
    if (!mapped) continue;
    const EventSetFacts alone = event_set_facts(events, nullptr);
    EXPECT_EQ(alone.fingerprint, all);
    EXPECT_TRUE(alone.fingerprint_without.empty());
  }
}

// A write's fingerprint made from the subtree values of the set before it,
// by hashing only the runs its ID moved, equals the plain hash of the
// digests, and leaves the values a hash of the whole set after it would
// keep, so that the next write's is exact too: for the ID put in first,
// within the first run, in the middle, within the last run and last; on
// sets that cross into subtree hashing (131,071 digests before, 131,072
// after), stay in it, and span a partial last block. Values of a set of
// another size are not used, and only whole values that join to the
// fingerprint before are said to make it up.
TEST(EventSetFingerprint, AfterAnInsertIsMadeFromTheValuesBeforeAndEqualsThePlainHash) {
  for (const std::size_t size : {131'072, 131'073, 140'000, 300'001}) {
    SCOPED_TRACE(size);
    const std::vector<id::ObjectId> after = random_event_ids(size, static_cast<std::uint32_t>(size) * 7);
    ASSERT_EQ(after.size(), size);
    const std::string plain = plain_fingerprint(after);
    for (const std::size_t at : {std::size_t{0}, std::size_t{100}, size / 2, size - 100, size - 1}) {
      SCOPED_TRACE(at);
      std::vector<id::ObjectId> before = after;
      before.erase(before.begin() + static_cast<std::ptrdiff_t>(at));
      digest::SubtreeValues kept;
      const std::string fingerprint_before = event_id_set_fingerprint_after(before, before.front(), kept);
      ASSERT_EQ(fingerprint_before, plain_fingerprint(before));
      const digest::Digest before_digest = id::decode_hex_32(fingerprint_before).value();
      if (size > 131'072) {
        ASSERT_FALSE(kept.values.empty());
        EXPECT_TRUE(event_set_values_make_up(kept, before.size(), before_digest));
        EXPECT_FALSE(event_set_values_make_up(kept, before.size() + 1, before_digest));
        digest::SubtreeValues flipped = kept;
        flipped.units[flipped.units.size() / 2] ^= 1;
        EXPECT_FALSE(event_set_values_make_up(flipped, before.size(), before_digest));
      } else {
        // Too short for subtrees: nothing kept, nothing made up.
        EXPECT_TRUE(kept.values.empty());
        EXPECT_FALSE(event_set_values_make_up(kept, before.size(), before_digest));
      }
      for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        const thread_pool::ScopedThreadCount count(threads);
        digest::SubtreeValues moved = kept;
        EXPECT_EQ(event_id_set_fingerprint_after(after, after[at], moved), plain) << threads;
        digest::SubtreeValues whole;
        (void)event_id_set_fingerprint_after(after, after.front(), whole);
        EXPECT_EQ(moved.length, whole.length);
        EXPECT_EQ(moved.values, whole.values);
        EXPECT_EQ(moved.units, whole.units);
      }
    }
    // The values of the set itself are not of a set one ID smaller: every
    // ID is hashed again.
    digest::SubtreeValues own;
    (void)event_id_set_fingerprint_after(after, after.front(), own);
    EXPECT_EQ(event_id_set_fingerprint_after(after, after[size / 2], own), plain);
  }
}

}  // namespace meta_test
}  // namespace
}  // namespace quorl::ledger
