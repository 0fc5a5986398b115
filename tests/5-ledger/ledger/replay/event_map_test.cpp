// EventMap against std::map: Events held as bytes and Events added, mixed,
// answer every lookup and walk as one ordered map of them all; entries keep
// their addresses; many threads decode held Events at once; and a walk of
// the keys decodes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_pool.hpp"
#include "ledger/replay/event_map.hpp"
#include "ledger/replay/ordered_map_checks.hpp"
#include "ledger/replay/snapshot.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger {
namespace {
namespace event_map_test {

namespace h = quorl::history;
using Reference = std::map<id::ObjectId, h::Event>;

h::Event event(std::int64_t seconds) {
  return h::Event::make({}, h::Timestamp{seconds, 0}, {}, h::ActorRegistered{quorl::test::typed<h::ActorId>(1)})
      .value();
}

// `count` Events by ID.
Reference events(int count) {
  Reference out;
  for (int i = 0; i < count; ++i) {
    h::Event e = event(1000 + i);
    out.emplace(e.id(), std::move(e));
  }
  return out;
}

// The Events of `all` whose rank is picked by `held` held as their bytes,
// the rest added.
EventMap mixed(const Reference& all, const std::function<bool(std::size_t)>& held) {
  std::vector<EventMap::HeldEvent> ascending;
  std::vector<std::unique_ptr<char[]>> buffers;
  std::size_t rank = 0;
  for (const auto& [event_id, e] : all) {
    if (held(rank++)) {
      const std::string bytes = e.encode_canonical();
      auto kept = std::make_unique<char[]>(bytes.size());
      std::memcpy(kept.get(), bytes.data(), bytes.size());
      ascending.push_back({event_id, std::string_view(kept.get(), bytes.size())});
      buffers.push_back(std::move(kept));
    }
  }
  EventMap out = EventMap::of_held(std::move(ascending), std::move(buffers));
  rank = 0;
  for (const auto& [event_id, e] : all) {
    if (!held(rank++)) {
      EXPECT_TRUE(out.emplace(event_id, e).second);
    }
  }
  return out;
}

// An ID that is none of the Events', placed after `after` (or first).
id::ObjectId between(const id::ObjectId* after) {
  id::Digest d{};
  if (after != nullptr) d = after->digest;
  for (std::size_t i = d.size(); i-- > 0;)
    if (++d[i] != 0) break;
  return {id::ObjectKind::Event, d};
}

struct Mix {
  const char* name;
  std::function<bool(std::size_t)> held;
};

const std::vector<Mix>& mixes() {
  static const std::vector<Mix> all = {
      {"all held", [](std::size_t) { return true; }},
      {"none held", [](std::size_t) { return false; }},
      {"alternating", [](std::size_t r) { return r % 2 == 0; }},
      {"runs of three", [](std::size_t r) { return (r / 3) % 2 == 1; }},
      {"first and last added", [](std::size_t r) { return r != 0 && r != 39; }},
  };
  return all;
}

TEST(EventMap, AnswersEveryLookupAndWalkAsOneOrderedMap) {
  const Reference all = events(40);
  std::vector<id::ObjectId> probes;
  for (const auto& [event_id, e] : all) {
    probes.push_back(event_id);
    probes.push_back(between(&event_id));
  }
  probes.push_back(between(nullptr));
  for (const Mix& mix : mixes()) {
    SCOPED_TRACE(mix.name);
    const EventMap map = mixed(all, mix.held);
    ASSERT_EQ(map.size(), all.size());
    EXPECT_FALSE(map.empty());
    const EventMap copy(map);
    EXPECT_EQ(copy.held_count(), 0u);
    EXPECT_TRUE(copy == map);
    EXPECT_TRUE(map == mixed(all, [](std::size_t) { return false; }));
    // Forward, backward, and by key alone.
    EXPECT_TRUE(std::equal(map.begin(), map.end(), all.begin(), all.end()));
    EXPECT_TRUE(std::equal(map.rbegin(), map.rend(), all.rbegin(), all.rend()));
    std::vector<id::ObjectId> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::ranges::equal(keys, all, {}, {}, &Reference::value_type::first));
    for (const id::ObjectId& probe : probes) {
      SCOPED_TRACE(probe.to_string());
      test::expect_lookup_answers_as(map, all, probe);
    }
  }
}

TEST(EventMap, InsertsOfAHeldIdChangeNothingAndRemovalsKeepEveryOtherEntryInPlace) {
  const Reference all = events(12);
  for (const Mix& mix : mixes()) {
    SCOPED_TRACE(mix.name);
    EventMap map = mixed(all, mix.held);
    // Every entry's address, taken before anything is removed.
    std::map<id::ObjectId, const EventMap::value_type*> addresses;
    for (const EventMap::value_type& entry : map) addresses.emplace(entry.first, &entry);
    const id::ObjectId& first = all.begin()->first;
    const h::Event other = event(1);
    const auto [at, inserted] = map.emplace(first, other);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(&*at, addresses.at(first));
    EXPECT_EQ(at->second, all.begin()->second);
    EventMap::node_type taken = map.extract(std::next(all.begin())->first);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.mapped(), std::next(all.begin())->second);
    EXPECT_EQ(map.erase(std::prev(all.end())->first), 1u);
    EXPECT_EQ(map.erase(std::prev(all.end())->first), 0u);
    EXPECT_EQ(map.size(), all.size() - 2);
    for (const EventMap::value_type& entry : map) EXPECT_EQ(&entry, addresses.at(entry.first));
    // The node taken goes back in; a node of an ID present comes back.
    const EventMap::insert_return_type back = map.insert(std::move(taken));
    EXPECT_TRUE(back.inserted);
    Reference spare{{first, other}};
    const EventMap::insert_return_type refused = map.insert(spare.extract(first));
    EXPECT_FALSE(refused.inserted);
    EXPECT_EQ(refused.node.mapped(), other);
    EXPECT_EQ(&*refused.position, addresses.at(first));
    Reference want = all;
    want.erase(std::prev(want.end())->first);
    EXPECT_TRUE(std::equal(map.begin(), map.end(), want.begin(), want.end()));
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.begin() == map.end());
  }
}

TEST(EventMap, ThreadsDecodingHeldEventsAtOnceFindOneEntryEach) {
  const Reference all = events(600);
  const EventMap map = mixed(all, [](std::size_t r) { return r % 5 != 0; });
  std::vector<id::ObjectId> ids;
  for (const auto& [event_id, e] : all) ids.push_back(event_id);
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<const EventMap::value_type*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread in its own order, half by lookups, half by a walk;
      // two decode everything on the pool beside them.
      if (t % 4 == 1) map.decode_held();
      for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::size_t i = (k * 7 + t * 131) % ids.size();
        seen[t].push_back(&*map.find(ids[i]));
      }
      for (const EventMap::value_type& entry : map) seen[t].push_back(&entry);
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t)
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const std::size_t i = (k * 7 + t * 131) % ids.size();
      ASSERT_EQ(seen[t][k], &*map.find(ids[i]));
      ASSERT_EQ(seen[t][k]->second, all.at(ids[i]));
      ASSERT_EQ(seen[t][ids.size() + i], seen[0][ids.size() + i]);
    }
}

// A held Event whose bytes do not decode stops the process when it is
// read; the walks of the keys alone (the fingerprint, the ascending IDs)
// never read it.
TEST(EventMapDeathTest, AWalkOfTheKeysDecodesNoHeldEvent) {
  const Reference all = events(5);
  std::vector<EventMap::HeldEvent> ascending;
  std::vector<std::unique_ptr<char[]>> buffers;
  auto junk = std::make_unique<char[]>(8);
  std::memset(junk.get(), 0x5a, 8);
  for (const auto& [event_id, e] : all) ascending.push_back({event_id, std::string_view(junk.get(), 8)});
  buffers.push_back(std::move(junk));
  const EventMap map = EventMap::of_held(std::move(ascending), std::move(buffers));
  std::vector<id::ObjectId> ids;
  for (const auto& [event_id, e] : all) ids.push_back(event_id);
  EXPECT_EQ(event_set_fingerprint(map), event_id_set_fingerprint(ids));
  EXPECT_TRUE(map.contains(ids[2]));
  EXPECT_EQ(map.lower_bound(ids[2]).key(), ids[2]);
  EXPECT_DEATH((void)map.find(ids[2])->second, "a held Event no longer decodes");
}

}  // namespace event_map_test
}  // namespace
}  // namespace quorl::ledger
