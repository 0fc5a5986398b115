#include "ledger/replay/event_id_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {
namespace {

id::ObjectId event_of(std::uint8_t shard, std::uint8_t second) {
  id::Digest d{};
  d[0] = shard;
  d[1] = second;
  return id::ObjectId{id::ObjectKind::Event, d};
}

// A list in runs answers every question as the vector it stands for: its
// size, each position, a walk forwards and back, a search, the digests
// hashed for the set's fingerprints (with and without one ID, whose cut
// falls at a run's edge or inside one), an ID put in its place and the
// joined vector. The runs below cut the list at a shard's start, middle and
// end, leave a shard empty, interleave several own IDs in one shard, take
// one list whole from either source, and hold no IDs at all.
TEST(EventIdList, EveryViewOfTheRunsIsTheJoinedVectors) {
  using Run = EventIdList::Run;
  using Source = EventIdList::Source;
  const auto shared = std::make_shared<const AscendingIds>(std::vector<id::ObjectId>{
      event_of(0x01, 10), event_of(0x01, 20), event_of(0x01, 30), event_of(0x40, 10), event_of(0x40, 50),
      event_of(0xfe, 1)});
  // Own IDs: a listed shard's (0x20), then added ones.
  const std::vector<id::ObjectId> own = {event_of(0x20, 1), event_of(0x20, 2), event_of(0x01, 5),
                                         event_of(0x01, 25), event_of(0x01, 40), event_of(0x40, 30),
                                         event_of(0x90, 7)};
  struct Case {
    const char* name;
    std::vector<Run> runs;
  };
  const std::vector<Case> cases = {
      {"added at a shard's start, middle and end",
       {{Source::Own, 2, 1}, {Source::Shared, 0, 2}, {Source::Own, 3, 1}, {Source::Shared, 2, 1},
        {Source::Own, 4, 1}, {Source::Own, 0, 2}, {Source::Shared, 3, 1}, {Source::Own, 5, 1},
        {Source::Shared, 4, 1}, {Source::Own, 6, 1}, {Source::Shared, 5, 1}}},
      {"empty runs between", {{Source::Shared, 0, 0}, {Source::Shared, 0, 3}, {Source::Own, 0, 0}, {Source::Own, 0, 2},
                              {Source::Shared, 3, 3}, {Source::Shared, 6, 0}}},
      {"the shared list alone", {{Source::Shared, 0, 6}}},
      {"own IDs alone", {{Source::Own, 2, 1}, {Source::Own, 3, 2}, {Source::Own, 0, 2}, {Source::Own, 5, 2}}},
      {"no IDs", {{Source::Shared, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<id::ObjectId> expected;
    for (const Run& run : c.runs) {
      const std::vector<id::ObjectId>& from = run.source == Source::Shared ? shared->whole() : own;
      expected.insert(expected.end(), from.begin() + static_cast<std::ptrdiff_t>(run.at),
                      from.begin() + static_cast<std::ptrdiff_t>(run.at + run.count));
    }
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
    EventIdList list = EventIdList::of_runs(shared, own, c.runs);
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.empty(), expected.empty());
    EXPECT_EQ(list.to_vector(), expected);
    std::vector<id::ObjectId> storage;
    EXPECT_EQ(list.as_vector(storage), expected);
    EXPECT_EQ(list, EventIdList(expected));
    std::vector<id::ObjectId> walked(list.begin(), list.end());
    EXPECT_EQ(walked, expected);
    std::vector<id::ObjectId> back;
    for (auto it = list.end(); it != list.begin();) back.push_back(*--it);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(list[k], expected[k]);
      EXPECT_EQ(*(list.begin() + static_cast<std::ptrdiff_t>(k)), expected[k]);
    }
    if (!expected.empty()) {
      EXPECT_EQ(list.front(), expected.front());
      EXPECT_EQ(list.back(), expected.back());
    }
    // Every ID of either source and one in no list: searched, left out of
    // the fingerprint, and put in its place when it is not there.
    std::vector<id::ObjectId> probes(shared->begin(), shared->end());
    probes.insert(probes.end(), own.begin(), own.end());
    probes.push_back(event_of(0x00, 0));
    probes.push_back(event_of(0xff, 255));
    EXPECT_EQ(event_id_set_fingerprint(list), event_id_set_fingerprint(expected));
    for (const id::ObjectId& probe : probes) {
      EXPECT_EQ(list.lower_bound(probe),
                static_cast<std::size_t>(std::lower_bound(expected.begin(), expected.end(), probe) - expected.begin()));
      EXPECT_EQ(event_id_set_fingerprint_without(list, probe), event_id_set_fingerprint_without(expected, probe));
      const EventSetFingerprints both = event_id_set_fingerprints(list, probe);
      const EventSetFingerprints both_expected = event_id_set_fingerprints(expected, probe);
      EXPECT_EQ(both.all, both_expected.all);
      EXPECT_EQ(both.without, both_expected.without);
      if (std::binary_search(expected.begin(), expected.end(), probe)) continue;
      EventIdList inserted = list;
      inserted.insert(probe);
      std::vector<id::ObjectId> with = expected;
      with.insert(std::lower_bound(with.begin(), with.end(), probe), probe);
      EXPECT_EQ(inserted, with);
      EXPECT_EQ(event_id_set_fingerprint(inserted), event_id_set_fingerprint(with));
    }
    // Joined in place for a caller that needs the vector itself.
    EventIdList joined = list;
    EXPECT_EQ(joined.vector(), expected);
    EXPECT_FALSE(joined.in_runs());
  }
}

// A digest span the hash asks for may begin and end inside an ID and
// cross runs: a list of many IDs in many runs hashes as its vector.
TEST(EventIdList, FingerprintOfManyRunsIsTheVectors) {
  using Run = EventIdList::Run;
  using Source = EventIdList::Source;
  std::vector<id::ObjectId> shared_ids;
  std::vector<id::ObjectId> own;
  std::vector<Run> runs;
  std::vector<id::ObjectId> expected;
  for (unsigned shard = 0; shard < 256; ++shard)
    for (unsigned second = 0; second < 250; ++second) {
      const id::ObjectId id = event_of(static_cast<std::uint8_t>(shard), static_cast<std::uint8_t>(second));
      expected.push_back(id);
      if ((shard * 7 + second) % 97 == 0) {
        own.push_back(id);
        runs.push_back(Run{Source::Own, own.size() - 1, 1});
      } else {
        shared_ids.push_back(id);
        if (!runs.empty() && runs.back().source == Source::Shared)
          ++runs.back().count;
        else
          runs.push_back(Run{Source::Shared, shared_ids.size() - 1, 1});
      }
    }
  const EventIdList list =
      EventIdList::of_runs(std::make_shared<const AscendingIds>(shared_ids), own, runs);
  ASSERT_EQ(list, expected);
  EXPECT_EQ(event_id_set_fingerprint(list), event_id_set_fingerprint(expected));
  const id::ObjectId cut = expected[expected.size() / 3];
  EXPECT_EQ(event_id_set_fingerprints(list, cut).without, event_id_set_fingerprints(expected, cut).without);
}

}  // namespace
}  // namespace quorl::ledger
