// Conflict records and Conflict Sets: golden fingerprints and identities,
// what the fingerprint depends on, the constructors' rules, and the strict
// decoder's exact message for each kind of damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/conflict_set.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl::integration {
namespace {
namespace conflict_test {

using id::ObjectKind;
using object::EntryKind;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::oid;
using test::typed;

// These helpers dereference the Result without checking it, so they must be given only values that
// make accepts. A test of a refusal calls make itself.
ExactEntry file(std::uint8_t blob, bool executable = false) {
  return *ExactEntry::make(EntryKind::File, executable, oid(ObjectKind::Blob, blob));
}
// A directory entry must name a Tree and cannot be executable, so the flag is fixed here and not
// offered as a parameter.
ExactEntry directory(std::uint8_t tree) {
  return *ExactEntry::make(EntryKind::Directory, false, oid(ObjectKind::Tree, tree));
}
// A symlink names a Blob as a file does, and make refuses the executable flag for it too.
ExactEntry symlink(std::uint8_t blob) {
  return *ExactEntry::make(EntryKind::Symlink, false, oid(ObjectKind::Blob, blob));
}

// The side of source Run n: base Checkpoint n+2, result Checkpoint n+3.
ConflictSource side(std::uint8_t n, std::optional<ExactEntry> base, std::optional<ExactEntry> result) {
  // Either entry may be std::nullopt, meaning that the path has no entry in that Checkpoint.
  return *ConflictSource::make(typed<history::RunId>(n), oid(ObjectKind::Checkpoint, n + 2), base,
                               oid(ObjectKind::Checkpoint, n + 3), result);
}
TextConflictRegion region(std::uint64_t first) {
  // Three half-open ranges given as start and end pairs, each one long: region(1) is [1, 2), [3,
  // 4), [5, 6). Different arguments give different regions.
  return *TextConflictRegion::make(first, first + 1, first + 2, first + 3, first + 4, first + 5);
}

// R1: a text overlap at "src/a.txt".
ConflictRecord text_record() {
  // Encodes to 307 bytes with the single region in the last 48, which the decoder test relies on
  // when it patches this record from its end.
  return *ConflictRecord::make(ConflictKind::TextOverlap, "src/a.txt", {}, file(0x31),
                               {side(0x10, file(0x32), file(0x33, true))}, {region(1)});
}
// R2: a rename ambiguity at "x"; sources and related paths given out of order.
Result<ConflictRecord> rename_record(std::uint8_t first_run = 0x20, std::uint8_t second_run = 0x10) {
  // Returns the Result so that the fingerprint table can store it beside other outcomes. The
  // directory result always goes with first_run and the symlink base with second_run, so swapping
  // the arguments moves each entry pair to the other Run. The region list stays empty because only
  // a text overlap may carry regions.
  return ConflictRecord::make(ConflictKind::RenameAmbiguity, "x", {"z", "y", "z"}, std::nullopt,
                              {side(first_run, std::nullopt, directory(0x34)),
                               side(second_run, symlink(0x35), std::nullopt)},
                              {});
}

// Plan source n: candidate Run n, completion Event n+1, base n+2, result n+3.
IntegrationSource source(std::uint8_t n) {
  // Result Checkpoint n+3 is the one that enters the set's parents, so parents() below must change
  // together with this formula.
  return *IntegrationSource::make(typed<history::RunId>(n), oid(ObjectKind::Event, n + 1),
                                  oid(ObjectKind::Checkpoint, n + 2), oid(ObjectKind::Checkpoint, n + 3));
}
// Destination 5, sources 0x10 and 0x20: parents 5, 0x13, 0x23.
std::vector<id::ObjectId> parents() {
  // The destination comes first, then the sources' result Checkpoints. ConflictSet::make compares
  // this list with the one it derives and refuses a reordered or shortened list.
  return {oid(ObjectKind::Checkpoint, 5), oid(ObjectKind::Checkpoint, 0x13), oid(ObjectKind::Checkpoint, 0x23)};
}
// The defaults form a valid set, so a test replaces only the argument it is about. The default
// sources are deliberately out of order and still accepted, while the parents have to be in their
// final order.
Result<ConflictSet> conflict_set(std::vector<ConflictRecord> conflicts,
                                 std::vector<id::ObjectId> parent_ids = parents(),
                                 std::vector<IntegrationSource> sources = {source(0x20), source(0x10)},
                                 id::ObjectId destination = oid(ObjectKind::Checkpoint, 5),
                                 id::ObjectId root = oid(ObjectKind::Tree, 0x60)) {
  return ConflictSet::make(typed<IntegrationPlanId>(0x50), destination, std::move(sources),
                           std::move(parent_ids), root, std::move(conflicts));
}

// The fingerprints were computed outside the program: python3 wrote
// "quorl:conflict-fingerprint:v1", one zero byte and the message laid out by
// hand (version tags, kind, path, related paths, destination entry, sorted
// per-source entry pairs, regions), piped into `b3sum --no-names`; the set
// identities likewise over "quorl:conflict-set:v1", a zero byte and the
// 1,094 set bytes holding those fingerprints.
TEST(ConflictSet, GoldenFingerprintsAndIdentities) {
  struct Case {
    std::uint16_t version;
    std::string text_fingerprint, rename_fingerprint, set_id;
  } cases[] = {
      {1, "24cbb51b922cdeaa2fe23a6e1b2afb71619287a5da97272a9cc6bdd0a87737f2",
       "85a2f5cb3d18203ef7bda8aec842964ec1c62ed699216de947bbc9c23dc9f88b",
       "conflict-set:v1:b3:1cfa0c9ceae808e5aee9f13b0d2049bdae7b1b9401ad16a68821c52a3222606b"},
      {2, "fc9f8413f12b821ffbd1485d8db24b5bc5b9bc0b08f33ebedd71fbed22d722c2",
       "2882c08b338b09fd3086190660311656e552e3c73461e0840f2c1fa97d6c53bb",
       "conflict-set:v1:b3:a1577c264f07d08865792c40167875cd02b67e5cfcd5fedab8c2b37f0d2d609b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The rename record is handed over first, yet src/a.txt must come out at index 0, because
    // records are sorted by path.
    auto made = conflict_set({*rename_record(), text_record()});
    ASSERT_TRUE(made) << made.error().message();
    // Changing the version recomputes each record's fingerprint, and the set identity follows
    // because it covers the bytes that hold them. That is why all three expected values differ
    // between the two cases.
    const ConflictSet set = std::move(*made).with_algorithm_version(c.version);
    ASSERT_EQ(set.conflicts().size(), 2u);
    EXPECT_EQ(set.conflicts()[0].path(), "src/a.txt");
    EXPECT_EQ(set.conflicts()[0].fingerprint().to_string(), c.text_fingerprint);
    EXPECT_EQ(set.conflicts()[1].fingerprint().to_string(), c.rename_fingerprint);
    // Given as z, y, z: the constructor sorts the related paths and drops the repeat.
    EXPECT_EQ(set.conflicts()[1].related_paths(), (std::vector<std::string>{"y", "z"}));

    const std::string bytes = set.encode_canonical();
    // 462 bytes up to and including the Conflict count, 307 for the text record and 325 for the
    // rename record. The version has a fixed width, so both versions give the same size.
    EXPECT_EQ(bytes.size(), 1094u);
    EXPECT_EQ(set.id().to_string(), c.set_id);
    expect_canonical(set, bytes);
  }
}

TEST(ConflictRecord, FingerprintDependsOnContentOnly) {
  const ConflictFingerprint base = rename_record()->fingerprint();
  struct Row {
    const char* what;
    Result<ConflictRecord> record;
    // Whether the row's fingerprint must equal that of the default rename_record().
    bool same;
  } rows[] = {
      {"sources handed over in the other order", rename_record(0x10, 0x20), true},
      {"other Runs and Checkpoints", rename_record(0x70, 0x40), true},
      {"another related path",
       ConflictRecord::make(ConflictKind::RenameAmbiguity, "x", {"y", "w"}, std::nullopt,
                            {side(0x20, std::nullopt, directory(0x34)), side(0x10, symlink(0x35), std::nullopt)},
                            {}),
       false},
      {"another kind",
       ConflictRecord::make(ConflictKind::AddAdd, "x", {"y", "z"}, std::nullopt,
                            {side(0x20, std::nullopt, directory(0x34)), side(0x10, symlink(0x35), std::nullopt)},
                            {}),
       false},
      {"another path",
       ConflictRecord::make(ConflictKind::RenameAmbiguity, "x2", {"y", "z"}, std::nullopt,
                            {side(0x20, std::nullopt, directory(0x34)), side(0x10, symlink(0x35), std::nullopt)},
                            {}),
       false},
      {"a destination entry",
       ConflictRecord::make(ConflictKind::RenameAmbiguity, "x", {"y", "z"}, file(1),
                            {side(0x20, std::nullopt, directory(0x34)), side(0x10, symlink(0x35), std::nullopt)},
                            {}),
       false},
      {"another source entry",
       ConflictRecord::make(ConflictKind::RenameAmbiguity, "x", {"y", "z"}, std::nullopt,
                            {side(0x20, std::nullopt, directory(0x36)), side(0x10, symlink(0x35), std::nullopt)},
                            {}),
       false},
  };
  // The first row gives the directory pair to Run 0x10 and the symlink pair to Run 0x20, the
  // reverse of the base record. Equality therefore requires the entry pairs to be ordered by their
  // own content and not by Run. The second row changes Runs and Checkpoints but no entry, and must
  // not matter either.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.record) << row.record.error().message();
    EXPECT_EQ(row.record->fingerprint() == base, row.same);
  }
  // A region and the algorithm version enter too.
  const ConflictRecord text = text_record();
  auto two_regions = ConflictRecord::make(ConflictKind::TextOverlap, "src/a.txt", {}, file(0x31),
                                          {side(0x10, file(0x32), file(0x33, true))}, {region(1), region(7)});
  EXPECT_NE(two_regions->fingerprint(), text.fingerprint());
  // The version is changed on a temporary copy, so text keeps its own version for the comparison.
  EXPECT_NE(ConflictRecord(text).with_algorithm_version(2).fingerprint(), text.fingerprint());
}

TEST(ConflictSet, NewVersionResortsRecordsSharingAPath) {
  // Twelve records at one path: their order by fingerprint is all but
  // certain to change with the version tags.
  std::vector<ConflictRecord> records;
  // The records differ in kind alone, which is enough to keep their fingerprints distinct; equal
  // ones would make the set refuse them as duplicates. The loop stops at 12 because 13 is not a
  // known kind code, and passes no regions because most kinds may not carry them.
  for (std::uint8_t k = 1; k <= 12; ++k)
    records.push_back(*ConflictRecord::make(static_cast<ConflictKind>(k), "p", {}, std::nullopt,
                                            {side(0x10, file(1), file(2))}, {}));
  auto made = conflict_set(records);
  ASSERT_TRUE(made) << made.error().message();
  const ConflictSet v2 = std::move(*made).with_algorithm_version(2);
  EXPECT_EQ(v2.algorithm_version(), 2);
  for (const ConflictRecord& r : v2.conflicts()) {
    EXPECT_EQ(r.algorithm_version(), 2);
    // Recomputing from the record's content shows that no fingerprint of the earlier version was
    // left in place.
    EXPECT_EQ(r.fingerprint(), r.compute_fingerprint());
  }
  // With one path for all records, the fingerprint is the only sort key left to check.
  EXPECT_TRUE(std::is_sorted(v2.conflicts().begin(), v2.conflicts().end(),
                             [](const ConflictRecord& a, const ConflictRecord& b) {
                               return a.fingerprint() < b.fingerprint();
                             }));
  // The decoder refuses records out of canonical order, so a successful decode confirms the new
  // order in the bytes as well.
  EXPECT_TRUE(ConflictSet::decode_canonical(v2.encode_canonical()));
}

// Success becomes "ok", so a row whose input is wrongly accepted fails as a plain text mismatch
// instead of reading an error that is not there.
std::string message(const auto& result) { return result ? "ok" : result.error().message(); }

TEST(ConflictSet, ConstructorRulesInOrder) {
  // One byte value under three kinds, so that a row can put an id of the wrong kind in a slot and
  // spell the expected text from the same id.
  const auto blob = oid(ObjectKind::Blob, 9);
  const auto event = oid(ObjectKind::Event, 9);
  const auto checkpoint = oid(ObjectKind::Checkpoint, 9);
  auto record = [](std::vector<std::string> related, std::vector<ConflictSource> sources,
                   std::vector<TextConflictRegion> regions, ConflictKind kind = ConflictKind::TextOverlap,
                   std::string path = "p") {
    // The destination entry is fixed to none; the defaults make a text overlap at "p", which is
    // why a related path "p" repeats the primary path.
    return message(ConflictRecord::make(kind, std::move(path), std::move(related), std::nullopt,
                                        std::move(sources), std::move(regions)));
  };
  const std::vector<ConflictSource> one = {side(0x10, std::nullopt, file(1))};
  std::vector<std::string> many_paths;
  // 65 is one above the limit of 64. The names differ, so dropping repeats could not bring the
  // list back under the limit.
  for (int i = 0; i < 65; ++i) many_paths.push_back("r" + std::to_string(i));
  std::vector<ConflictSource> many_sources;
  // Each source has its own Run, 0 through 64, so the count is the only fault and the duplicate
  // rule cannot answer in its place.
  for (int i = 0; i < 65; ++i) many_sources.push_back(side(static_cast<std::uint8_t>(i), std::nullopt, file(1)));
  std::vector<TextConflictRegion> many_regions;
  // One region above the limit of 4096, again all distinct.
  for (std::uint64_t i = 0; i < 4097; ++i) many_regions.push_back(region(i));
  const ConflictRecord r1 = text_record();

  // Several rows break more than one rule and so fix which check answers first. An executable
  // directory naming a Blob is refused for the flag before the object kind. An empty source list,
  // a repeated source or a destination of the wrong kind also disagrees with parents(), yet each
  // is reported ahead of the parent mismatch.
  struct Row {
    std::string got, reason;
  } rows[] = {
      {message(ExactEntry::make(EntryKind::Symlink, true, blob)), "symlink integration entry cannot be executable"},
      {message(ExactEntry::make(EntryKind::Directory, true, blob)),
       "directory integration entry cannot be executable"},
      {message(ExactEntry::make(EntryKind::Directory, false, blob)),
       "integration entry object " + blob.to_string() + " has kind blob, expected tree"},
      {message(ExactEntry::make(EntryKind::File, false, oid(ObjectKind::Tree, 9))),
       "integration entry object " + oid(ObjectKind::Tree, 9).to_string() + " has kind tree, expected blob"},
      {message(ConflictSource::make(typed<history::RunId>(1), event, std::nullopt, event, std::nullopt)),
       "conflict base Checkpoint " + event.to_string() + " has kind event, expected checkpoint"},
      {message(ConflictSource::make(typed<history::RunId>(1), checkpoint, std::nullopt, event, std::nullopt)),
       "conflict source Checkpoint " + event.to_string() + " has kind event, expected checkpoint"},
      {message(TextConflictRegion::make(2, 1, 0, 0, 0, 0)), "text conflict region has a reversed half-open range"},
      {message(TextConflictRegion::make(0, 0, 0, 0, 5, 4)), "text conflict region has a reversed half-open range"},
      {record({}, one, {}, ConflictKind::TextOverlap, "a/../b"), "conflict path contains an invalid raw component"},
      {record(many_paths, one, {}), "Conflict has 65 related paths; maximum is 64"},
      {record({"ok", ""}, one, {}), "related conflict path must not be empty"},
      {record({"q", "p"}, one, {}), "Conflict related paths must not repeat the primary path"},
      {record({}, {}, {}), "Conflict requires 1 through 64 sources"},
      {record({}, many_sources, {}), "Conflict requires 1 through 64 sources"},
      {record({}, {side(0x10, std::nullopt, file(1)), side(0x10, file(2), std::nullopt)}, {}),
       "Conflict contains a duplicate source Candidate"},
      {record({}, one, many_regions), "Conflict has 4097 text regions; maximum is 4096"},
      {record({}, one, {region(1)}, ConflictKind::AddAdd), "only a text-overlap Conflict can carry text regions"},
      {message(conflict_set({r1}, parents(), {source(0x10), source(0x20)}, event)),
       "Conflict Set destination Checkpoint " + event.to_string() + " has kind event, expected checkpoint"},
      {message(conflict_set({r1}, parents(), {source(0x10), source(0x20)}, oid(ObjectKind::Checkpoint, 5), blob)),
       "Conflict Set provisional root Tree " + blob.to_string() + " has kind blob, expected tree"},
      {message(conflict_set({r1}, parents(), {})), "Conflict Set requires 1 through 64 sources"},
      {message(conflict_set({r1}, parents(), {source(0x10), source(0x10), source(0x20)})),
       "Conflict Set contains duplicate sources"},
      {message(conflict_set({r1}, {parents()[2], parents()[1], parents()[0]})),
       "Conflict Set parents do not match the deterministic destination/source parent set"},
      {message(conflict_set({r1}, {parents()[0], parents()[1]})),
       "Conflict Set parents do not match the deterministic destination/source parent set"},
      {message(conflict_set({})), "Conflict Set requires 1 through 4096 conflicts"},
      {message(conflict_set({r1, r1})), "Conflict Set contains a duplicate fingerprint"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, "invalid argument: " + row.reason);

  // What normalising accepts: repeats dropped, empty ranges, and a single
  // source whose result is the destination has one parent.
  auto regions = ConflictRecord::make(ConflictKind::TextOverlap, "p", {}, std::nullopt, one,
                                      {region(3), *TextConflictRegion::make(4, 4, 0, 0, 9, 9), region(3)});
  ASSERT_TRUE(regions) << regions.error().message();
  // Three regions go in and region(3) appears twice, so two remain. [4, 4) is kept because only a
  // start beyond its end counts as reversed.
  EXPECT_EQ(regions->text_regions().size(), 2u);
  // region(3) starts at 3 and the other at 4, so it sorts first.
  EXPECT_EQ(regions->text_regions()[0], region(3));
  // The result of source(0x10) is Checkpoint 0x10 + 3 = 0x13, the destination itself. The two
  // parents collapse into one, and listing that id once is what make expects.
  auto self = ConflictSet::make(typed<IntegrationPlanId>(0x50), oid(ObjectKind::Checkpoint, 0x13),
                                {source(0x10)}, {oid(ObjectKind::Checkpoint, 0x13)}, oid(ObjectKind::Tree, 1), {r1});
  EXPECT_TRUE(self) << self.error().message();
}

TEST(ConflictSet, DecoderRefusesDamagedBytes) {
  const ConflictSet v2 = std::move(*conflict_set({text_record(), *rename_record()})).with_algorithm_version(2);
  const std::string good = v2.encode_canonical();
  // The same content under version 1: equal in length to good, but with other fingerprints, for
  // the row that relabels it as version 2.
  const std::string v1 = conflict_set({text_record(), *rename_record()})->encode_canonical();
  // Offsets: sources count 66, parents count 326, Conflict count 458, first
  // record 462: kind 494, destination entry 512..546, source count 547.
  auto with = [](std::string bytes, std::size_t at, std::string_view patch) {
    // Overwrites in place, so the length and all later offsets stay valid. bytes is a copy,
    // leaving good untouched for the next row. Patches containing a zero byte are built with an
    // explicit length, because a literal turned into a string_view ends at the first zero.
    return bytes.replace(at, patch.size(), patch);
  };
  canonical::Writer text, rename;
  // Each record is also encoded alone, so that rows can join them behind head in another order or
  // leave one out.
  v2.conflicts()[0].encode_to(text);
  v2.conflicts()[1].encode_to(rename);
  // 2 version bytes, 64 for plan and destination, 4 + 2 * 128 for the sources, 4 + 3 * 32 for the
  // parents, 32 for the root and 4 for the count make 462.
  const std::string head = good.substr(0, 462);  // through the Conflict count
  // The rename record with "y" listed twice; its stored fingerprint still matches.
  const std::string y = be32(1) + "y";
  std::string repeated = rename.data();
  // Replaces the 4-byte count and the 5-byte entry for y (a 4-byte length and one letter) with
  // count 3 and two such entries. Decoding drops the repeat, so the fingerprint matches, but the
  // payload no longer equals the canonical encoding.
  repeated.replace(repeated.find(be32(2) + y), 4 + 5, be32(3) + y + y);
  std::string reversed_region = text.data();
  // The last 48 bytes are the region's six 8-byte bounds. Its first start changes from 1 to 9
  // while the end stays 2.
  reversed_region.replace(reversed_region.size() - 48, 8, std::string("\0\0\0\0\0\0\0\x09", 8));

  // Oversized counts are refused on the count alone: 65 sources are claimed where only two follow,
  // and the message is not about truncation. The parent limit is 65, one destination plus 64
  // sources. Cutting at 40 leaves 6 bytes of the destination digest, which starts at 34. With the
  // second record missing, the error names its fingerprint because that field comes first.
  struct Row {
    std::string payload, reason;
  } rows[] = {
      {"", "truncated Conflict Set version"},
      {with(good, 0, std::string("\0\x03", 2)), "unsupported Conflict Set version 3"},
      {good.substr(0, 40), "truncated Conflict Set destination digest"},
      {with(good, 66, be32(0)), "Conflict Set source list must not be empty"},
      {with(good, 66, be32(65)), "Conflict Set source count is 65; maximum is 64"},
      {with(good, 326, be32(66)), "Conflict Set parent Checkpoint count is 66; maximum is 65"},
      {with(good, 326, be32(0)), "Conflict Set parent Checkpoint list must not be empty"},
      {with(good, 458, be32(4097)), "Conflict Set Conflict count is 4097; maximum is 4096"},
      {with(good, 494, "\x0d"), "unknown Conflict kind code 13"},
      {with(good, 512, "\x02"), "entry presence has invalid tag 2"},
      {with(good, 513, "\x04"), "invalid Tree object: unknown entry kind code 4"},
      {with(good, 514, "\x02"), "entry executable flag has invalid value 2"},
      {with(good, 547, be32(65)), "Conflict source count is 65; maximum is 64"},
      // A stored fingerprint of the other version.
      {with(v1, 0, std::string("\0\x02", 2)), "Conflict fingerprint does not match canonical inputs"},
      {with(good, 462, std::string(32, '\0')), "Conflict fingerprint does not match canonical inputs"},
      {head + text.data(), "truncated Conflict fingerprint"},
      {head + reversed_region + rename.data(),
       "invalid argument: text conflict region has a reversed half-open range"},
      // Parents swapped: refused by the constructor, not the order check.
      {good.substr(0, 330) + good.substr(362, 32) + good.substr(330, 32) + good.substr(394),
       "invalid argument: Conflict Set parents do not match the deterministic destination/source parent set"},
      {head + rename.data() + text.data(), "payload is not in canonical order"},
      {head + text.data() + repeated, "payload is not in canonical order"},
      {good + "x", "trailing bytes after canonical Conflict Set payload"},
  };
  // The reason is printed again on failure to identify the row, since the payloads are binary.
  for (const Row& row : rows)
    EXPECT_EQ(decode_outcome<ConflictSet>(row.payload), "object format is unsupported: invalid Conflict Set object: " + row.reason) << row.reason;
}

}  // namespace conflict_test
}  // namespace
}  // namespace quorl::integration
