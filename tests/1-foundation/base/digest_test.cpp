#include "base/digest.hpp"

#include "base/digest_streamed.hpp"
#include "base/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorl::digest {
namespace {
namespace digest_test {

constexpr std::size_t kChunk = 1024;

// The reference: the library's incremental hasher fed the same spans.
Digest hashed_in_spans(std::string_view domain, std::string_view payload) {
  return Hasher::with_domain(domain).update(payload).finish();
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Lengths of the whole message (domain, zero byte, payload) around each
// chunk boundary up to past the one-shot path's limit, where a wrong split
// of the tree or of the last chunk would show.
std::vector<std::size_t> message_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 9 * kChunk; ++n) lengths.push_back(n);
  for (std::size_t chunks = 10; chunks <= 260; ++chunks)
    for (std::size_t delta : {kChunk - 1, kChunk, kChunk + 1, kChunk + 64, kChunk + 65, kChunk + 500})
      lengths.push_back((chunks - 1) * kChunk + delta);
  return lengths;
}

// A page's keyed digest made of its units is the library's keyed hash of
// its bytes, its units join to it, each unit's value is had from its bytes
// alone, and a changed byte changes only its own unit's value (and so the
// join).
TEST(PageUnits, UnitsJoinToTheLibrarysKeyedDigestAndEachStandsAlone) {
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const std::string page = random_bytes(kPageBytes, seed);
    const Digest key = domain_hash("page key", std::string(1, static_cast<char>(seed)));
    PageUnits units;
    const Digest digest = keyed_page_digest(key, page.data(), units);
    EXPECT_EQ(digest, keyed_hash(key, page));
    EXPECT_NE(digest, keyed_hash(domain_hash("another key", ""), page));
    EXPECT_EQ(keyed_units_root(key, units), digest);
    for (std::size_t u = 0; u < kPageUnits; ++u)
      EXPECT_EQ(keyed_unit_value(key, u, page.data() + u * kPageUnitBytes), units[u]) << u;
    // A unit's bytes hashed as another unit's place give another value.
    EXPECT_NE(keyed_unit_value(key, 1, page.data()), units[0]);
    for (const std::size_t at : {std::size_t{0}, kPageUnitBytes - 1, 3 * kPageUnitBytes + 17, kPageBytes - 1}) {
      std::string changed = page;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      PageUnits after;
      EXPECT_NE(keyed_page_digest(key, changed.data(), after), digest);
      for (std::size_t u = 0; u < kPageUnits; ++u) EXPECT_EQ(after[u] == units[u], u != at / kPageUnitBytes) << at;
      PageUnits swapped = units;
      swapped[at / kPageUnitBytes] = after[at / kPageUnitBytes];
      EXPECT_NE(keyed_units_root(key, swapped), digest);
    }
  }
}

TEST(DomainHash, EqualsTheIncrementalHasherForEveryShapeOfMessage) {
  const std::string bytes = random_bytes(262 * kChunk + 8, 7);
  // Domains of the objects' length, empty, filling the first chunk to its
  // last byte, and too long to share it.
  const std::vector<std::string> domains = {"quorl:blob:v1", "", std::string(kChunk - 2, 'd'),
                                            std::string(kChunk - 1, 'd'), std::string(kChunk, 'd'),
                                            std::string(2 * kChunk + 3, 'd')};
  for (const std::string& domain : domains) {
    for (std::size_t length : message_lengths()) {
      if (length < domain.size() + 1) continue;
      const std::size_t size = length - domain.size() - 1;
      // Payloads at every alignment the kernels may be handed.
      const std::size_t offset = length % 8;
      const std::string_view payload(bytes.data() + offset, size);
      ASSERT_EQ(domain_hash(domain, payload), hashed_in_spans(domain, payload))
          << "domain of " << domain.size() << " bytes, payload of " << size << " bytes at offset " << offset;
    }
  }
}

// Messages of several MiB are hashed a subtree of 1 MiB at a time on the
// pool: lengths around the blocks' boundaries, from the size where that
// starts, with and without the domain sharing the first chunk at its edge,
// given whole and in spans, on one thread and on several: always the
// library's digest.
TEST(DomainHash, LargeMessagesHashedBySubtreesEqualTheIncrementalHasher) {
  constexpr std::size_t kBlock = 1024 * kChunk;
  const std::string bytes = random_bytes(7 * kBlock + 3 * kChunk, 11);
  std::vector<std::size_t> lengths;
  for (std::size_t blocks : {4, 5, 6, 7})
    for (std::size_t delta : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 7})
      lengths.push_back(blocks * kBlock - kChunk + delta);
  lengths.push_back(4 * kBlock - 1);
  for (const std::string& domain : {std::string("quorl:replay-checkpoint:body:v1"), std::string(kChunk - 1, 'd')}) {
    for (const std::size_t length : lengths) {
      const std::size_t size = length - domain.size() - 1;
      const std::string_view payload(bytes.data(), size);
      const Digest expected = hashed_in_spans(domain, payload);
      const auto copied = [&](std::uint64_t offset, std::size_t wanted, char* buffer) -> const char* {
        EXPECT_LE(offset + wanted, size);
        std::memcpy(buffer, payload.data() + offset, wanted);
        return buffer;
      };
      for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        const thread_pool::ScopedThreadCount count(threads);
        EXPECT_EQ(domain_hash(domain, payload), expected) << "payload of " << size << " bytes on " << threads;
        EXPECT_EQ(domain_hash_streamed(domain, size, copied), std::optional(expected)) << size << " on " << threads;
      }
    }
  }
}

// A payload in spans of which one cannot be had has no digest, large or small.
TEST(DomainHash, ASpanThatCannotBeHadGivesNoDigest) {
  const std::string bytes = random_bytes(6 * 1024 * kChunk, 5);
  for (const std::size_t size : {std::size_t{3000}, bytes.size()}) {
    std::atomic<int> asked{0};
    // The span that holds the payload's middle byte is missing.
    const auto missing_one = [&](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
      ++asked;
      return offset <= size / 2 && size / 2 < offset + wanted ? nullptr : bytes.data() + offset;
    };
    EXPECT_EQ(domain_hash_streamed("d", size, missing_one), std::nullopt) << size;
    EXPECT_GT(asked.load(), 0);
  }
}

// The digest made again from kept subtree values after a few ranges of the
// payload changed (and its length moved) equals the library's digest of the
// new payload, wherever the changes fall: in the first block beside the
// domain, across a block boundary, in the last partial block, past the old
// end, after a shrink, and nowhere at all. Only the 64 KiB runs the changes
// fall in are asked for.
TEST(DomainHash, DigestMadeAgainFromKeptSubtreesEqualsTheLibrarysOfTheChangedPayload) {
  constexpr std::uint64_t kBlock = 1024 * kChunk;
  const std::string domain = "quorl:index:image:v1";
  const std::uint64_t prefix = domain.size() + 1;
  struct Case {
    const char* name;
    std::size_t old_size;
    std::size_t new_size;
    std::vector<ChangedRange> changed;
    std::size_t runs_asked;  // by the rehash
  };
  const std::size_t size = 6 * kBlock + 5000;
  const std::vector<Case> cases = {
      {"nothing changed", size, size, {}, 0},
      {"a page beside the domain", size, size, {{0, 4096}}, 1},
      {"a page across a block boundary", size, size, {{kBlock - prefix - 100, 4096}}, 2},
      {"pages in two blocks far apart", size, size, {{2 * kBlock + 7, 4096}, {5 * kBlock + 11, 1}}, 2},
      {"two pages of one run", size, size, {{3 * kBlock + 4096, 4096}, {3 * kBlock + 3 * 4096, 4096}}, 1},
      {"a page across two runs of one block", size, size, {{kBlock + 64 * kChunk - prefix - 10, 4096}}, 2},
      {"the last partial block", size, size, {{size - 10, 10}}, 1},
      {"grown within the last block", size, size + 4096, {{size, 4096}}, 1},
      {"grown by two blocks", size, size + 2 * kBlock, {{size, 2 * kBlock}}, 33},
      {"truncated to a shorter length", size, 5 * kBlock + 3, {{5 * kBlock + 3, UINT64_MAX - (5 * kBlock + 3)}}, 1},
      {"truncated and written back to the old length", size, size,
       {{4 * kBlock, UINT64_MAX - 4 * kBlock}, {size - 100, 100}}, 33},
      {"a range past the end", size, size, {{size + 10, 5}}, 0},
      {"an old length ending on a block boundary, grown", 5 * kBlock - prefix, 5 * kBlock - prefix + 10,
       {{5 * kBlock - prefix, 10}}, 1},
  };
  const thread_pool::ScopedThreadCount threads(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = random_bytes(std::max(c.old_size, c.new_size), 17);
    std::string before(bytes.data(), c.old_size);
    SubtreeValues kept;
    const auto from = [](const std::string& payload) {
      return [&payload](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
        return offset + wanted <= payload.size() ? payload.data() + offset : nullptr;
      };
    };
    ASSERT_EQ(domain_hash_streamed(domain, c.old_size, from(before), kept), std::optional(hashed_in_spans(domain, before)));
    ASSERT_FALSE(kept.values.empty());
    // The new payload: the old one up to the new length, each changed range
    // inside it rewritten, new bytes past the old end.
    std::string after = bytes.substr(0, c.new_size);
    if (c.new_size <= c.old_size) after = before.substr(0, c.new_size);
    for (const ChangedRange& range : c.changed)
      for (std::uint64_t at = range.offset; at < after.size() && at - range.offset < range.length; ++at)
        after[at] = static_cast<char>(after[at] ^ 0x5a);
    std::atomic<std::size_t> asked{0};
    const auto counted = [&](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
      ++asked;
      return offset + wanted <= after.size() ? after.data() + offset : nullptr;
    };
    EXPECT_EQ(domain_hash_rehashed(domain, kept, c.new_size, c.changed, counted),
              std::optional(hashed_in_spans(domain, after)));
    EXPECT_EQ(asked.load(), c.runs_asked);
    // The values kept are the new payload's: a second change goes on from them.
    std::string again = after;
    again[after.size() / 2] = static_cast<char>(again[after.size() / 2] ^ 1);
    const std::vector<ChangedRange> middle = {{after.size() / 2, 1}};
    EXPECT_EQ(domain_hash_rehashed(domain, kept, after.size(), middle, from(again)),
              std::optional(hashed_in_spans(domain, again)));
  }
}

// Values kept of a payload too short to be hashed by subtrees, or none at
// all, leave the whole payload to be hashed: the digest is still exact.
TEST(DomainHash, DigestMadeAgainWithoutUsableSubtreesHashesEveryByte) {
  const std::string payload = random_bytes(5 * 1024 * kChunk, 23);
  const auto whole = [&](std::uint64_t offset, std::size_t, char*) -> const char* { return payload.data() + offset; };
  SubtreeValues none;
  const std::vector<ChangedRange> nothing;
  EXPECT_EQ(domain_hash_rehashed("d", none, payload.size(), nothing, whole),
            std::optional(hashed_in_spans("d", payload)));
  EXPECT_FALSE(none.values.empty());
  SubtreeValues small;
  ASSERT_TRUE(domain_hash_streamed("d", 3000, whole, small));
  EXPECT_TRUE(small.values.empty());
  EXPECT_EQ(domain_hash_rehashed("d", small, payload.size(), nothing, whole),
            std::optional(hashed_in_spans("d", payload)));
}


namespace digest_guard_test {

constexpr std::uint64_t kRun = 64 * 1024;

// `payload` after `ranges`, as a file changes: each range's bytes flipped
// (a write past the end first fills the gap with zeros), a range that runs
// to the largest offset a truncation there.
std::string changed(std::string payload, const std::vector<ChangedRange>& ranges) {
  for (const ChangedRange& range : ranges) {
    if (range.length == UINT64_MAX - range.offset) {
      payload.resize(range.offset);
      continue;
    }
    if (payload.size() < range.offset + range.length) payload.resize(range.offset + range.length, '\0');
    for (std::uint64_t at = range.offset; at < range.offset + range.length; ++at)
      payload[at] = static_cast<char>(payload[at] ^ 0x5a);
  }
  return payload;
}

PayloadSpans spans_of(const std::string& payload) {
  return [&payload](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
    return offset + wanted <= payload.size() ? payload.data() + offset : nullptr;
  };
}

}  // namespace digest_guard_test

// Values recorded beside a digest are taken only when they make it up: a
// whole set of the runs and blocks their length has, joined to it. (Within
// one count of runs the length itself is the caller's to check.)
TEST(DomainHash, KeptValuesMakeUpTheirOwnDigestAndNoOther) {
  const std::string domain = "quorl:index:image:v1";
  const std::string payload = random_bytes(5 * 1024 * kChunk + 777, 31);
  SubtreeValues kept;
  const std::optional<Digest> digest = domain_hash_streamed(domain, payload.size(), digest_guard_test::spans_of(payload), kept);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(values_make_up(domain, kept, *digest));
  Digest other = *digest;
  other[5] ^= 1;
  EXPECT_FALSE(values_make_up(domain, kept, other));
  struct Damage {
    const char* name;
    std::function<void(SubtreeValues&)> damage;
  };
  const std::vector<Damage> cases = {
      {"a run's value flipped", [](SubtreeValues& v) { v.units[40 * 32 + 3] ^= 1; }},
      {"a block's value flipped", [](SubtreeValues& v) { v.values[2 * 32] ^= 1; }},
      {"the last run missing", [](SubtreeValues& v) { v.units.resize(v.units.size() - 32); }},
      {"a block missing", [](SubtreeValues& v) { v.values.resize(v.values.size() - 32); }},
      {"a length of fewer runs", [](SubtreeValues& v) { v.length -= 64 * 1024; }},
      {"a length too short for subtrees", [](SubtreeValues& v) { v.length = 100; }},
      {"no values", [](SubtreeValues& v) { v = SubtreeValues{}; }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    SubtreeValues damaged = kept;
    c.damage(damaged);
    EXPECT_FALSE(values_make_up(domain, damaged, *digest));
  }
}

// A payload of hundreds of blocks, whose runs are joined many blocks at a
// time: a run flipped in any block, the first, one far in or the last
// whole one, is found.
TEST(DomainHash, KeptValuesOfManyBlocksMakeUpTheirDigestOnlyWhole) {
  const std::string domain = "quorl:index:image:v1";
  constexpr std::size_t kBlockRuns = 16;
  const std::string payload(259 * 1024 * kChunk + 5, 'q');
  SubtreeValues kept;
  const std::optional<Digest> digest = domain_hash_streamed(domain, payload.size(), digest_guard_test::spans_of(payload), kept);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(values_make_up(domain, kept, *digest));
  for (const std::size_t block : {std::size_t{0}, std::size_t{127}, std::size_t{128}, std::size_t{200}, std::size_t{258}}) {
    SCOPED_TRACE("a run of block " + std::to_string(block) + " flipped");
    SubtreeValues damaged = kept;
    damaged.units[(block * kBlockRuns + 7) * 32] ^= 1;
    EXPECT_FALSE(values_make_up(domain, damaged, *digest));
  }
}

// A byte damaged behind the owner's back, anywhere: when the guard lets the
// changes through, the digest made again from the kept values is that of
// the undamaged payload changed alike, so the damage never enters the
// values (and the bytes no longer match them, for any reader to see). A
// damaged run that the rehash reads is always refused; one far from every
// change is let through, which is what spares reading the whole payload.
TEST(DomainHash, AGuardedRehashNeverTakesADamagedByteIntoTheValues) {
  using namespace digest_guard_test;
  constexpr std::uint64_t kBlock = 1024 * kChunk;
  const std::string domain = "quorl:index:image:v1";
  const std::uint64_t prefix = domain.size() + 1;
  const std::size_t size = 6 * kBlock + 5000;
  struct Case {
    const char* name;
    std::size_t old_size;
    std::vector<ChangedRange> ranges;
  };
  const std::vector<Case> cases = {
      {"nothing changed", size, {}},
      {"a page beside the domain", size, {{0, 4096}}},
      {"a page across two runs", size, {{kBlock + kRun - prefix - 10, 4096}}},
      {"pages in two blocks far apart", size, {{2 * kBlock + 7, 4096}, {5 * kBlock + 11, 1}}},
      {"the last partial run", size, {{size - 10, 10}}},
      {"grown within the last run", size, {{size, 4096}}},
      {"grown past a gap", size, {{size + 3 * 4096, 4096}}},
      {"truncated inside a run", size, {{5 * kBlock + 3, UINT64_MAX - (5 * kBlock + 3)}}},
      {"truncated on a run boundary", size, {{4 * kBlock - prefix, UINT64_MAX - (4 * kBlock - prefix)}}},
      {"truncated, then written back", size, {{4 * kBlock, UINT64_MAX - 4 * kBlock}, {size - 100, 100}}},
      {"an old length ending on a run boundary, grown", 5 * kBlock - prefix, {{5 * kBlock - prefix, 10}}},
  };
  const thread_pool::ScopedThreadCount threads(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clean = random_bytes(c.old_size, 41);
    SubtreeValues kept;
    ASSERT_TRUE(domain_hash_streamed(domain, clean.size(), spans_of(clean), kept));
    const std::string clean_after = changed(clean, c.ranges);
    const Digest expected = hashed_in_spans(domain, clean_after);
    std::size_t refused = 0;
    std::size_t let_through = 0;
    std::vector<std::uint64_t> damaged_at;
    for (std::uint64_t run = 0; run * kRun < prefix + c.old_size; ++run)
      damaged_at.push_back(std::min<std::uint64_t>(run == 0 ? 7 : run * kRun - prefix + 7, c.old_size - 1));
    damaged_at.push_back(c.old_size - 1);
    for (const std::uint64_t at : damaged_at) {
      SCOPED_TRACE("damaged at " + std::to_string(at));
      std::string now = clean;
      now[at] = static_cast<char>(now[at] ^ 1);
      RunGuard guard(domain, kept);
      // Each change announced with the bytes as they are just before it.
      for (const ChangedRange& range : c.ranges) {
        guard.before_change(range, spans_of(now));
        now = changed(std::move(now), {range});
      }
      SubtreeValues values = kept;
      const std::vector<ChangedRange> ranges = c.ranges;
      const std::optional<Digest> made = domain_hash_rehashed(domain, values, now.size(), ranges, spans_of(now));
      ASSERT_TRUE(made);
      if (!guard.intact()) {
        ++refused;
        continue;
      }
      ++let_through;
      EXPECT_EQ(*made, expected) << "a damaged byte entered the values";
      if (at < clean_after.size()) {
        EXPECT_NE(*made, hashed_in_spans(domain, now));
      }
    }
    EXPECT_GT(let_through, damaged_at.size() / 2);
    if (!c.ranges.empty()) {
      EXPECT_GT(refused, 0u);
    }
  }
}

// A member put into a set's list (a digest's width of bytes inserted): the
// digest made from the kept values and the old payload is the library's of
// the new payload, wherever it goes (the very start, inside the domain's
// run, on and beside a run or block boundary, the last run, the very end),
// on one thread and on four, and its values go on to the next insert. An
// old payload that is not the one the values were kept of (a byte changed
// in any run the insert moves) gives no digest and leaves the values as
// they were, while a byte changed before the insert's run is never read.
TEST(DomainHash, AnInsertMadeFromKeptValuesIsTheLibrarysAndProvesTheOldBytes) {
  using namespace digest_guard_test;
  constexpr std::uint64_t kBlock = 1024 * kChunk;
  constexpr std::size_t kWidth = 32;
  const std::string domain = "quorl:event-set:v1";
  const std::uint64_t prefix = domain.size() + 1;
  const std::size_t size = 4 * kBlock + 3 * kRun + 96;
  const std::string payload = random_bytes(size, 43);
  const std::string inserted = random_bytes(kWidth, 44);
  const std::vector<std::uint64_t> places = {0,
                                             1,
                                             kRun - prefix - 5,
                                             kRun - prefix,
                                             kRun - prefix - kWidth,
                                             2 * kBlock - prefix,
                                             2 * kBlock - prefix - 1,
                                             size - kRun / 2,
                                             size - 1,
                                             size};
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    const thread_pool::ScopedThreadCount count(threads);
    for (const std::uint64_t at : places) {
      SCOPED_TRACE("inserted at " + std::to_string(at) + " on " + std::to_string(threads) + " threads");
      SubtreeValues kept;
      ASSERT_TRUE(domain_hash_streamed(domain, payload.size(), spans_of(payload), kept));
      std::string after = payload;
      after.insert(at, inserted);
      ASSERT_EQ(domain_hash_inserted(domain, kept, at, inserted, spans_of(payload)),
                std::optional(hashed_in_spans(domain, after)));
      ASSERT_EQ(kept.length, after.size());
      // The next insert goes on from the values left.
      std::string again = after;
      again.insert(after.size() / 3, inserted);
      EXPECT_EQ(domain_hash_inserted(domain, kept, after.size() / 3, inserted, spans_of(after)),
                std::optional(hashed_in_spans(domain, again)));
    }
  }
  const std::uint64_t at = 2 * kBlock + 100;
  SubtreeValues kept;
  ASSERT_TRUE(domain_hash_streamed(domain, payload.size(), spans_of(payload), kept));
  std::string after = payload;
  after.insert(at, inserted);
  const std::uint64_t first_moved_run_begins = (prefix + at) / kRun * kRun - prefix;
  for (const std::uint64_t damaged : {first_moved_run_begins, at - 1, at, at + kRun, std::uint64_t{size - 1}}) {
    SCOPED_TRACE("damaged at " + std::to_string(damaged));
    std::string old = payload;
    old[damaged] = static_cast<char>(old[damaged] ^ 1);
    SubtreeValues values = kept;
    EXPECT_EQ(domain_hash_inserted(domain, values, at, inserted, spans_of(old)), std::nullopt);
    EXPECT_EQ(values.length, kept.length);
    EXPECT_EQ(values.units, kept.units);
    EXPECT_EQ(values.values, kept.values);
  }
  std::string old = payload;
  old[first_moved_run_begins - 1] = static_cast<char>(old[first_moved_run_begins - 1] ^ 1);
  SubtreeValues values = kept;
  EXPECT_EQ(domain_hash_inserted(domain, values, at, inserted, spans_of(old)), std::optional(hashed_in_spans(domain, after)))
      << "a byte before the runs the insert moves is neither read nor hashed";
  // A span that cannot be had, and values not whole for their length.
  const PayloadSpans none = [](std::uint64_t, std::size_t, char*) -> const char* { return nullptr; };
  values = kept;
  EXPECT_EQ(domain_hash_inserted(domain, values, at, inserted, none), std::nullopt);
  values = kept;
  values.units.pop_back();
  EXPECT_EQ(domain_hash_inserted(domain, values, at, inserted, spans_of(payload)), std::nullopt);
}

// The guard of values that cannot be made again by runs proves nothing.
TEST(DomainHash, AGuardOfValuesTooShortForRunsRefusesEveryChange) {
  const std::string payload = random_bytes(3000, 43);
  SubtreeValues small;
  ASSERT_TRUE(domain_hash_streamed("d", payload.size(), digest_guard_test::spans_of(payload), small));
  RunGuard guard("d", small);
  EXPECT_FALSE(guard.before_change({0, 1}, digest_guard_test::spans_of(payload)));
  EXPECT_FALSE(guard.intact());
}

// A payload and the same payload with a few bytes cut out, hashed in one
// pass over the bytes before the cut: both digests are the library's,
// wherever the cut falls (the first byte, a chunk or block boundary, the
// last bytes, past the end) and however long the payload (one hasher
// copied at the cut; subtrees side by side, the blocks before the cut
// shared; the one length of the two where subtrees start), with spans that
// lie in place and spans copied, on one thread and on several. A span that
// cannot be had, before the cut or after it, gives none.
TEST(DomainHash, APayloadAndItsCutAreTheLibrarysDigests) {
  constexpr std::size_t kBlock = 1024 * kChunk;
  const std::string domain = "quorl:index:event-set:v1";
  const std::size_t prefix = domain.size() + 1;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t cut;
    std::size_t cut_length;
  };
  const std::size_t blocks = 5 * kBlock + 3000;
  const std::size_t at_start = 4 * kBlock - prefix;  // the shortest message hashed by subtrees
  const std::vector<Case> cases = {
      {"nothing", 0, 0, 0},
      {"all of a short payload", 32, 0, 32},
      {"the first digest", 3200, 0, 32},
      {"the middle of a short payload", 3200, 1600, 32},
      {"the last digest", 3200, 3168, 32},
      {"at the first chunk's end", 3200, kChunk - prefix, 32},
      {"across the first chunk's end", 3200, kChunk - prefix - 16, 32},
      {"nothing cut out", 3200, 1600, 0},
      {"past the end", 3200, 5000, 32},
      {"more than is left", 3200, 3190, 32},
      {"the first digest of blocks", blocks, 0, 32},
      {"at a block's end", blocks, kBlock - prefix, 32},
      {"just before a block's end", blocks, kBlock - prefix - 1, 32},
      {"across a block's end", blocks, 2 * kBlock - prefix - 16, 32},
      {"in the third block", blocks, 2 * kBlock + 4096, 32},
      {"the last digest of blocks", blocks, blocks - 32, 32},
      {"a block's worth", blocks, kBlock, kBlock},
      {"where subtrees start, the cut shorter", at_start, 1000, 32},
      {"where subtrees start, both long enough", at_start + 32, 2 * kBlock, 32},
      {"where subtrees start, the cut just shorter", at_start + 31, 2 * kBlock, 32},
  };
  const std::string bytes = random_bytes(blocks, 47);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = bytes.substr(0, c.size);
    std::string cut_out = payload;
    if (c.cut < cut_out.size()) cut_out.erase(c.cut, c.cut_length);
    const CutDigests expected{hashed_in_spans(domain, payload), hashed_in_spans(domain, cut_out)};
    const PayloadSpans in_place = [&](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
      return offset + wanted <= payload.size() ? payload.data() + offset : nullptr;
    };
    const PayloadSpans copied = [&](std::uint64_t offset, std::size_t wanted, char* buffer) -> const char* {
      if (offset + wanted > payload.size()) return nullptr;
      std::memcpy(buffer, payload.data() + offset, wanted);
      return buffer;
    };
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      const thread_pool::ScopedThreadCount count(threads);
      for (const PayloadSpans* spans : {&in_place, &copied}) {
        const std::optional<CutDigests> made =
            domain_hash_streamed_with_cut(domain, payload.size(), *spans, c.cut, c.cut_length);
        ASSERT_TRUE(made) << threads;
        EXPECT_EQ(made->whole, expected.whole) << threads;
        EXPECT_EQ(made->cut, expected.cut) << threads;
        if (c.cut > payload.size() || c.cut_length > payload.size() - c.cut) continue;
        EXPECT_EQ(domain_hash_streamed(domain, cut_out.size(), spans_without(*spans, c.cut, c.cut_length)),
                  std::optional(expected.cut))
            << threads;
      }
    }
    if (payload.empty()) continue;
    for (const std::size_t missing : {c.cut / 2, std::min(c.cut + c.cut_length, payload.size() - 1)}) {
      const PayloadSpans missing_one = [&](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
        return offset <= missing && missing < offset + wanted ? nullptr : payload.data() + offset;
      };
      EXPECT_EQ(domain_hash_streamed_with_cut(domain, payload.size(), missing_one, c.cut, c.cut_length), std::nullopt)
          << "byte " << missing << " missing";
    }
  }
}

}  // namespace digest_test
}  // namespace
}  // namespace quorl::digest
