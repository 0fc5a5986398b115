#include "ledger/replay/event_id_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "ledger/replay/held_bytes.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {
namespace {

id::ObjectId event_of(std::uint8_t shard, std::uint8_t second) {
  id::Digest d{};
  d[0] = shard;
  d[1] = second;
  return id::ObjectId{id::ObjectKind::Event, d};
}

std::string digests_of(const std::vector<id::ObjectId>& ids, std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t k = first; k < first + count; ++k)
    out.append(reinterpret_cast<const char*>(ids[k].digest.data()), ids[k].digest.size());
  return out;
}

// A list's blocks as a checkpoint's body would hand them out, counting the
// reads of each; `damaged` is laid out in place of block `damaged_block`.
class CountedBlocks final : public AscendingIds::Blocks {
 public:
  CountedBlocks(std::vector<id::ObjectId> ids, std::size_t length, bool with_shards)
      : ids_(std::move(ids)), length_(length), reads_((ids_.size() + length - 1) / length) {
    for (std::size_t k = 0; k < ids_.size(); k += length_) fences_.push_back(ids_[k]);
    if (with_shards) {
      shards_.emplace();
      for (std::size_t shard = 0; shard <= 256; ++shard)
        (*shards_)[shard] = static_cast<std::uint32_t>(std::count_if(
            ids_.begin(), ids_.end(), [&](const id::ObjectId& id) { return id.digest[0] < shard; }));
    }
  }
  std::size_t size() const override { return ids_.size(); }
  std::size_t block_length() const override { return length_; }
  const std::vector<id::ObjectId>& fences() const override { return fences_; }
  const std::array<std::uint32_t, 257>* shard_firsts() const override { return shards_ ? &*shards_ : nullptr; }
  void read_digests(std::size_t b, std::size_t blocks, char* into) const override {
    ++calls_;
    for (std::size_t c = b; c < b + blocks; ++c) {
      ++reads_[c];
      const std::size_t first = c * length_;
      const std::size_t count = std::min(length_, ids_.size() - first);
      std::string bytes = c == damaged_block && !damaged.empty() ? damaged : digests_of(ids_, first, count);
      into = std::copy(bytes.begin(), bytes.end(), into);
    }
  }
  // The IDs as they lie, unproved: `flipped_rank`'s digest (when set) as
  // a damaged page would hand it over, while the proved reads refuse or
  // (here) heal it.
  bool read_ranks_unproved(std::size_t first, std::size_t count, char* into) const override {
    unproved_ += count;
    const std::string bytes = digests_of(ids_, first, count);
    std::copy(bytes.begin(), bytes.end(), into);
    if (flipped_rank && *flipped_rank >= first && *flipped_rank < first + count)
      into[(*flipped_rank - first) * 32 + 9] = static_cast<char>(into[(*flipped_rank - first) * 32 + 9] ^ 1);
    return true;
  }
  std::size_t reads(std::size_t b) const { return reads_[b]; }
  std::size_t unproved() const { return unproved_; }
  std::optional<std::size_t> flipped_rank;
  // How many reads were asked for, each of one run of blocks.
  std::size_t calls() const { return calls_; }
  std::size_t total_reads() const { return std::accumulate(reads_.begin(), reads_.end(), std::size_t{0}); }

  std::size_t damaged_block = 0;
  std::string damaged;

 private:
  std::vector<id::ObjectId> ids_;
  std::size_t length_;
  std::vector<id::ObjectId> fences_;
  std::optional<std::array<std::uint32_t, 257>> shards_;
  mutable std::vector<std::size_t> reads_;
  mutable std::size_t calls_ = 0;
  mutable std::size_t unproved_ = 0;
};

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
    // Where each shard begins, and the digests of any stretch, as the
    // vector gives them.
    std::array<std::size_t, 257> starts{};
    for (std::size_t shard = 0; shard <= 256; ++shard)
      starts[shard] = static_cast<std::size_t>(
          std::count_if(expected.begin(), expected.end(), [&](const id::ObjectId& id) { return id.digest[0] < shard; }));
    EXPECT_EQ(list.shard_starts(), starts);
    for (std::size_t first = 0; first <= expected.size(); ++first)
      for (std::size_t count = 0; first + count <= expected.size(); ++count) {
        std::string copied(count * 32, '\0');
        list.copy_digests(first, count, copied.data());
        EXPECT_EQ(copied, digests_of(expected, first, count)) << first << "+" << count;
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

// Held as blocks, where each shard begins comes from the writer's shard
// firsts without a block read (or, without them, from a search); a stretch
// of digests copied out reads the blocks it needs but keeps none of them,
// so a walk over the list leaves no copy of it, and a block read already is
// copied from, not read again. Every block a copy reads is checked as a
// search's read is: one that does not begin at its fence, does not ascend
// or reaches the next fence is refused, whether the copy takes it whole or
// in part.
TEST(EventIdList, BlocksCopiedOutAreCheckedAndNotKept) {
  std::vector<id::ObjectId> ids;
  for (unsigned shard = 0; shard < 256; shard += 3)
    for (unsigned second = 0; second < 7; ++second)
      ids.push_back(event_of(static_cast<std::uint8_t>(shard), static_cast<std::uint8_t>(second * 11)));
  constexpr std::size_t kLength = 16;
  for (const bool with_shards : {true, false}) {
    SCOPED_TRACE(with_shards ? "shard firsts given" : "shard firsts found");
    auto blocks = std::make_shared<CountedBlocks>(ids, kLength, with_shards);
    const auto shared = std::make_shared<const AscendingIds>(blocks);
    const std::vector<id::ObjectId> own = {event_of(0x02, 1), event_of(0x80, 200)};
    const std::size_t cut = shared->lower_bound(own[1]);
    const EventIdList list = EventIdList::of_runs(shared, own,
                                                  {{EventIdList::Source::Shared, 0, 7},
                                                   {EventIdList::Source::Own, 0, 1},
                                                   {EventIdList::Source::Shared, 7, cut - 7},
                                                   {EventIdList::Source::Own, 1, 1},
                                                   {EventIdList::Source::Shared, cut, ids.size() - cut}});
    std::vector<id::ObjectId> expected = ids;
    for (const id::ObjectId& id : own) expected.insert(std::lower_bound(expected.begin(), expected.end(), id), id);
    ASSERT_EQ(list.to_vector(), expected);
    std::array<std::size_t, 257> starts{};
    for (std::size_t shard = 0; shard <= 256; ++shard)
      starts[shard] = static_cast<std::size_t>(
          std::count_if(expected.begin(), expected.end(), [&](const id::ObjectId& id) { return id.digest[0] < shard; }));
    const std::size_t reads_joined = blocks->total_reads();
    EXPECT_EQ(list.shard_starts(), starts);
    if (with_shards) {
      EXPECT_EQ(blocks->total_reads(), reads_joined);
    }

    // A fresh list of the same blocks: copied out twice, read twice, every
    // block a copy reaches in one read.
    auto fresh_blocks = std::make_shared<CountedBlocks>(ids, kLength, with_shards);
    const AscendingIds fresh(fresh_blocks);
    std::string copied(ids.size() * 32, '\0');
    fresh.copy_digests(0, ids.size(), copied.data());
    EXPECT_EQ(copied, digests_of(ids, 0, ids.size()));
    EXPECT_EQ(fresh_blocks->calls(), 1u);
    fresh.copy_digests(3, 40, copied.data());
    EXPECT_EQ(copied.substr(0, 40 * 32), digests_of(ids, 3, 40));
    EXPECT_EQ(fresh_blocks->reads(0), 2u);
    EXPECT_EQ(fresh_blocks->reads(1), 2u);
    EXPECT_EQ(fresh_blocks->reads(4), 1u);
    // Once a search read a block, copies take it from there.
    EXPECT_EQ(fresh[kLength + 1], ids[kLength + 1]);
    const std::size_t read_once = fresh_blocks->reads(1);
    fresh.copy_digests(kLength, kLength, copied.data());
    EXPECT_EQ(copied.substr(0, kLength * 32), digests_of(ids, kLength, kLength));
    EXPECT_EQ(fresh_blocks->reads(1), read_once);
    // A copy across that block reads the runs on either side of it, and
    // takes it from where the search put it.
    const std::size_t calls = fresh_blocks->calls();
    fresh.copy_digests(5, 4 * kLength, copied.data());
    EXPECT_EQ(copied.substr(0, 4 * kLength * 32), digests_of(ids, 5, 4 * kLength));
    EXPECT_EQ(fresh_blocks->calls(), calls + 2);
    EXPECT_EQ(fresh_blocks->reads(1), read_once);
  }

  // Damaged blocks, each refused by a copy of the whole block and of a part.
  const std::string good = digests_of(ids, kLength, kLength);
  std::string swapped = good;
  std::swap_ranges(swapped.begin() + 32, swapped.begin() + 64, swapped.begin() + 64);
  std::string off_fence = good;
  off_fence[31] = static_cast<char>(off_fence[31] ^ 1);
  std::string past_next = good;
  std::copy_n(digests_of(ids, 2 * kLength, 1).begin(), 32, past_next.end() - 32);
  for (const auto& [name, bytes] : {std::pair{"out of order", swapped}, std::pair{"not its fence", off_fence},
                                    std::pair{"reaching the next fence", past_next}}) {
    SCOPED_TRACE(name);
    for (const auto& [first, count] : {std::pair<std::size_t, std::size_t>{kLength, kLength}, {kLength + 2, 3}}) {
      auto blocks = std::make_shared<CountedBlocks>(ids, kLength, true);
      blocks->damaged_block = 1;
      blocks->damaged = bytes;
      const AscendingIds damaged(blocks);
      std::string copied(count * 32, '\0');
      EXPECT_THROW(damaged.copy_digests(first, count, copied.data()), CheckpointPageUnproved);
      EXPECT_THROW((void)damaged[first], CheckpointPageUnproved);
      // The blocks around it are still read as written.
      std::string before(kLength * 32, '\0');
      damaged.copy_digests(0, kLength, before.data());
      EXPECT_EQ(before, digests_of(ids, 0, kLength));
    }
  }
}

// The fingerprint of a list in runs over blocks is its vector's, whole and
// after one ID is put in at its start, middle and end, made again from the
// subtree values of the set before (the rehash a write makes: long enough
// to be hashed by subtrees).
TEST(EventIdList, FingerprintOfBlocksIsTheVectors) {
  std::vector<id::ObjectId> ids;
  for (unsigned shard = 0; shard < 256; ++shard)
    for (unsigned second = 0; second < 160; ++second)
      for (unsigned third = 0; third < 8; ++third) {
        id::ObjectId id = event_of(static_cast<std::uint8_t>(shard), static_cast<std::uint8_t>(second));
        id.digest[2] = static_cast<std::uint8_t>(2 * third);
        ids.push_back(id);
      }
  digest::SubtreeValues kept;
  (void)event_id_set_fingerprint_after(ids, ids.front(), kept);
  ASSERT_FALSE(kept.values.empty());
  // The IDs the new one moves are read as they lie and proved by the kept
  // values, no block of them proved; where one of them is not as the values
  // were kept (a damaged page), the runs are hashed from proved blocks, as
  // with the switch set, and the fingerprint is the same.
  struct Case {
    const char* name;
    bool damaged;
    bool ignored;
  };
  for (const Case& c : {Case{"read as they lie", false, false}, Case{"one of them damaged", true, false},
                        Case{"the switch set", false, true}}) {
    SCOPED_TRACE(c.name);
    set_inserted_rehash_ignored(c.ignored);
    for (const std::size_t at : {std::size_t{0}, ids.size() / 2, ids.size() - 1}) {
      SCOPED_TRACE("put in at " + std::to_string(at));
      const auto blocks = std::make_shared<CountedBlocks>(ids, 256, true);
      if (c.damaged) blocks->flipped_rank = std::min(at + 300, ids.size() - 1);
      const auto shared = std::make_shared<const AscendingIds>(blocks);
      EventIdList list = EventIdList::of_runs(shared, {}, {{EventIdList::Source::Shared, 0, ids.size()}});
      id::ObjectId added = ids[at];
      added.digest[2] = static_cast<std::uint8_t>(added.digest[2] + 1);
      EventIdList with = list;
      with.insert(added);
      std::vector<id::ObjectId> expected = ids;
      expected.insert(std::lower_bound(expected.begin(), expected.end(), added), added);
      digest::SubtreeValues from_list = kept;
      digest::SubtreeValues from_vector = kept;
      const std::size_t proved_before = blocks->total_reads();
      const std::string after = event_id_set_fingerprint_after(with, added, from_list);
      EXPECT_EQ(after, event_id_set_fingerprint_after(expected, added, from_vector));
      EXPECT_EQ(after, event_id_set_fingerprint(expected));
      EXPECT_EQ(from_list.values, from_vector.values);
      EXPECT_EQ(from_list.units, from_vector.units);
      // (Put in at the end, the IDs moved lie in the block its search read.)
      if (at + 1000 > ids.size()) continue;
      if (!c.damaged && !c.ignored) {
        EXPECT_EQ(blocks->total_reads(), proved_before) << "a block proved for IDs the kept values prove";
        EXPECT_GT(blocks->unproved(), 0u);
      } else {
        EXPECT_GT(blocks->total_reads(), proved_before);
      }
      if (c.ignored) {
        EXPECT_EQ(blocks->unproved(), 0u);
      }
    }
  }
  set_inserted_rehash_ignored(false);
  const auto shared = std::make_shared<const AscendingIds>(std::make_shared<CountedBlocks>(ids, 256, true));
  EventIdList list = EventIdList::of_runs(shared, {}, {{EventIdList::Source::Shared, 0, ids.size()}});
  EXPECT_EQ(event_id_set_fingerprint(list), event_id_set_fingerprint(ids));
}

}  // namespace
}  // namespace quorl::ledger
