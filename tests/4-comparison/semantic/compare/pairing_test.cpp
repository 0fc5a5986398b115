// Pairing two sides' definitions by key: each key's classification and
// counters, the byte order of the change list, the ambiguity record and its
// anchor cut at 32 per side, and the page cut out of the list.
#include "semantic/compare/pairing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "semantic/rust/token_dump.hpp"

namespace quorl::semantic {
namespace {
namespace pairing_test {

// The two sides use different checkpoints, so the checkpoint in an anchor shows which side a
// definition was taken from.
const id::ObjectId kBeforeCheckpoint = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "before");
const id::ObjectId kAfterCheckpoint = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "after");
const id::ObjectId kBlob = id::ObjectId::for_payload(id::ObjectKind::Blob, "blob");

// A definition of `key` whose digest is `digest` repeated, placed at
// `start` (so that copies are told apart by their anchors).
InternalDefinition def(const std::string& key, char digest, std::uint64_t start = 0,
                       const id::ObjectId& checkpoint = kBeforeCheckpoint) {
  // Neither `start` nor the checkpoint enters the digest. Two definitions with one key and one
  // digest char therefore count as the same text, wherever they are placed.
  InternalDefinition d;
  d.key = key;
  d.kind = SemanticDefinitionKind::function;
  d.syntax_digest = std::string(64, digest);
  d.checkpoint_id = checkpoint;
  d.blob_id = kBlob;
  // Ten bytes long, with a one-byte name three bytes in: a start of 20 gives 20..30 and 23..24.
  d.definition_byte_range = {start, start + 10};
  d.name_byte_range = {start + 3, start + 4};
  return d;
}

DefinitionSet set_of(const std::vector<InternalDefinition>& definitions) {
  DefinitionSet set;
  // A repeated key appends instead of replacing, and copies keep the order they were given in. The
  // ambiguity tests need both.
  for (const InternalDefinition& d : definitions) set[d.key].push_back(d);
  return set;
}

// "key change" per item.
std::vector<std::string> items_of(const std::vector<SemanticDefinitionChange>& changes) {
  std::vector<std::string> out;
  for (const SemanticDefinitionChange& c : changes) out.push_back(c.key + " " + std::string(as_str(c.change)));
  return out;
}

// Covers each outcome a key can have in one comparison. "function:run" is a prefix of
// "function:run2", yet the two must be treated as separate keys: the first is unchanged and the
// second added.
TEST(SemanticPairing, ClassifiesEveryKeyInByteOrder) {
  // Keys chosen so that a prefix and a module path order by bytes, not by
  // name; "function:moved" only moved and "function:same" is untouched.
  const DefinitionSet before = set_of({def("function:run", 'a'), def("function:gone", 'a'), def("function:same", 'a'),
                                       def("function:moved", 'a', 0), def("function:edit", 'a'),
                                       def("function:dup", 'a', 0), def("function:dup", 'a', 20)});
  const DefinitionSet after =
      set_of({def("function:run", 'a', 0, kAfterCheckpoint), def("function:run2", 'a', 0, kAfterCheckpoint),
              def("a::function:run", 'a', 0, kAfterCheckpoint), def("function:same", 'a', 0, kAfterCheckpoint),
              def("function:moved", 'a', 400, kAfterCheckpoint), def("function:edit", 'b', 0, kAfterCheckpoint),
              def("function:dup", 'a', 0, kAfterCheckpoint)});
  const DefinitionComparison result = compare_definitions(before, after);
  // Unchanged keys are left out of the list, so run, same and moved do not appear.
  // "a::function:run" comes first because its byte 'a' sorts before the 'f' of "function".
  EXPECT_EQ(items_of(result.changes),
            (std::vector<std::string>{"a::function:run added", "function:dup ambiguous", "function:edit modified",
                                      "function:gone removed", "function:run2 added"}));
  // Seven definitions on each side, then counts of keys: three unchanged (run, same, moved), two
  // added, one removed, one modified and one ambiguous. The three copies of dup count in the first
  // two numbers but make up only one ambiguous key.
  EXPECT_EQ(result.summary, (SemanticDefinitionSummary{7, 7, 3, 2, 1, 1, 1}));
  // One ambiguous key is enough to set the status of the whole comparison, although the other keys
  // are still classified.
  EXPECT_EQ(result.status, SemanticAnalysisStatus::Ambiguous);

  // Views carry each side's definition unchanged; ambiguity only its record.
  const SemanticDefinitionChange& edit = result.changes[2];
  ASSERT_TRUE(edit.before && edit.after);
  EXPECT_FALSE(edit.ambiguity);
  EXPECT_EQ(edit.before->syntax_digest, std::string(64, 'a'));
  EXPECT_EQ(edit.after->syntax_digest, std::string(64, 'b'));
  // The anchor keeps the checkpoint of its own side, not that of the before definition it was
  // paired with.
  EXPECT_EQ(edit.after->anchor.checkpoint_id, kAfterCheckpoint);
  EXPECT_EQ(edit.after->anchor.name_byte_range, (ByteRange{3, 4}));
  const SemanticDefinitionChange& added = result.changes[0];
  EXPECT_FALSE(added.before);
  ASSERT_TRUE(added.after);
  EXPECT_EQ(added.after->key, "a::function:run");
  const SemanticDefinitionChange& removed = result.changes[3];
  EXPECT_TRUE(removed.before && !removed.after && !removed.ambiguity);
  const SemanticDefinitionChange& dup = result.changes[1];
  // With two copies before and one after, no single pair can be shown. Both views stay empty and
  // the record carries the counts and anchors instead.
  EXPECT_FALSE(dup.before || dup.after);
  ASSERT_TRUE(dup.ambiguity);
  EXPECT_EQ(dup.ambiguity->before_count, 2u);
  EXPECT_EQ(dup.ambiguity->after_count, 1u);
  ASSERT_EQ(dup.ambiguity->before_anchors.size(), 2u);
  // The second copy was placed at 20, so its range shows that the anchors follow the order of the
  // set.
  EXPECT_EQ(dup.ambiguity->before_anchors[1].definition_byte_range, (ByteRange{20, 30}));
  EXPECT_TRUE(dup.ambiguity->anchors_complete);
}

// Nothing to compare is a finished comparison, not a failure: the status is Complete and the
// summary equals a default one.
TEST(SemanticPairing, EmptySidesAreComplete) {
  const DefinitionComparison result = compare_definitions({}, {});
  EXPECT_TRUE(result.changes.empty());
  EXPECT_EQ(result.summary, SemanticDefinitionSummary{});
  EXPECT_EQ(result.status, SemanticAnalysisStatus::Complete);
}

TEST(SemanticPairing, AmbiguityAnchorsStopAt32PerSide) {
  const struct {
    std::size_t before;
    std::size_t after;
    std::size_t before_anchors;
    std::size_t after_anchors;
    // False as soon as either side has more than 32 copies: 33/1 is incomplete because of the
    // before side, 0/33 because of the after side. The 2/0 row is ambiguous and not removed, since
    // a repeated key is never paired, even against an empty side.
    bool complete;
  } rows[] = {
      {32, 32, 32, 32, true}, {33, 1, 32, 1, false}, {40, 1, 32, 1, false},
      {0, 33, 0, 32, false},  {2, 0, 2, 0, true},    {1, 2, 1, 2, true},
  };
  for (const auto& row : rows) {
    std::vector<InternalDefinition> before;
    std::vector<InternalDefinition> after;
    // Steps of 10 give every copy its own start, so the start tells which copies were kept.
    for (std::size_t i = 0; i < row.before; ++i) before.push_back(def("function:f", 'a', i * 10));
    for (std::size_t i = 0; i < row.after; ++i) after.push_back(def("function:f", 'a', i * 10, kAfterCheckpoint));
    // A second key, single and equal on both sides. It should be counted as unchanged and stay out
    // of the change list.
    before.push_back(def("function:g", 'a'));
    after.push_back(def("function:g", 'a', 0, kAfterCheckpoint));
    const DefinitionComparison result = compare_definitions(set_of(before), set_of(after));
    const std::string name = std::to_string(row.before) + "/" + std::to_string(row.after);
    // Must hold before the record is read: the next line takes the first change and dereferences
    // its ambiguity.
    ASSERT_EQ(result.changes.size(), 1u) << name;
    const SemanticAmbiguousDefinitions& a = *result.changes[0].ambiguity;
    // The counts are the full ones, not the number of anchors kept: 40 copies give a count of 40
    // beside 32 anchors.
    EXPECT_EQ(a.before_count, row.before) << name;
    EXPECT_EQ(a.after_count, row.after) << name;
    EXPECT_EQ(a.before_anchors.size(), row.before_anchors) << name;
    EXPECT_EQ(a.after_anchors.size(), row.after_anchors) << name;
    EXPECT_EQ(a.anchors_complete, row.complete) << name;
    EXPECT_EQ(a.maximum_anchors_per_side, 32u);
    // The anchors kept are the first ones in source order.
    if (!a.before_anchors.empty()) {
      // With 40 copies the last anchor kept is number 31, which starts at 310. The check for an
      // empty list is needed for the 0/33 row, where back() would be undefined and 0 - 1 would
      // wrap.
      EXPECT_EQ(a.before_anchors.back().definition_byte_range.start, (row.before_anchors - 1) * 10);
    }
    // The other key is still classified, and the hidden definitions are
    // counted only as definitions.
    EXPECT_EQ(result.summary, (SemanticDefinitionSummary{row.before + 1, row.after + 1, 1, 0, 0, 0, 1})) << name;
    EXPECT_EQ(result.status, SemanticAnalysisStatus::Ambiguous);
  }
}

TEST(SemanticPairing, PagesCutTheListInOrder) {
  std::vector<SemanticDefinitionChange> changes;
  for (char c = 'a'; c <= 'e'; ++c)
    changes.push_back(SemanticDefinitionChange{std::string(1, c), SemanticDefinitionChangeKind::Added, {}, {}, {}});
  const struct {
    // The row with the largest 32-bit offset guards the end of the page: in 32 bits, adding the
    // limit of 1,000 would wrap to 999 instead of lying past the list.
    std::uint32_t offset;
    std::uint16_t limit;
    std::vector<std::string> keys;
    // Set only while items remain after the page. Offset 3 with limit 1 continues at 4, but offset
    // 4 with limit 2 reaches the end after one item and has no next.
    std::optional<std::uint64_t> next;
  } rows[] = {
      {0, 2, {"a", "b"}, 2},
      {2, 2, {"c", "d"}, 4},
      {4, 2, {"e"}, std::nullopt},
      {5, 2, {}, std::nullopt},
      {4'294'967'295u, 1'000, {}, std::nullopt},
      {0, 1'000, {"a", "b", "c", "d", "e"}, std::nullopt},
      {3, 1, {"d"}, 4},
  };
  for (const auto& row : rows) {
    const SemanticDefinitionPage page = paginate(changes, row.offset, row.limit);
    std::vector<std::string> keys;
    for (const auto& item : page.items) keys.push_back(item.key);
    EXPECT_EQ(keys, row.keys) << row.offset << "+" << row.limit;
    // Counts the items on this page, which can be fewer than the limit, while the total below
    // stays 5 for every page, even one past the end.
    EXPECT_EQ(page.returned, row.keys.size());
    EXPECT_EQ(page.total, 5u);
    EXPECT_EQ(page.offset, row.offset);
    EXPECT_EQ(page.limit, row.limit);
    EXPECT_EQ(page.next_offset, row.next) << row.offset << "+" << row.limit;
  }
}

// Each installed crate source extracted at two Checkpoints and paired: no
// key is added, removed or modified, and only a key that repeats within the
// file is ambiguous.
TEST(SemanticPairing, EveryInstalledCrateSourceAgainstItself) {
  const auto sources = rust::test::installed_crate_sources();
  // A machine without crate sources skips the test, so the final check on `paired` does not fail
  // there.
  if (sources.empty()) GTEST_SKIP() << "no crate sources installed";
  std::size_t paired = 0;
  for (const auto& path : sources) {
    // Binary mode keeps the bytes as they are on disk, without any newline translation that could
    // shift byte ranges.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    // The text and blob are the same for both extractions; the checkpoint, the flag in the tree
    // entry and the side differ. None of these may change a key or a digest, or the pairing below
    // would report changes.
    const auto before = parse_definitions(text, kBeforeCheckpoint, SemanticTreeEntry{kBlob, false},
                                          SemanticSourceSide::before);
    const auto after = parse_definitions(text, kAfterCheckpoint, SemanticTreeEntry{kBlob, true},
                                         SemanticSourceSide::after);
    // Whether a source is accepted must not depend on the side, so both extractions succeed or
    // both are refused.
    ASSERT_EQ(before.has_value(), after.has_value()) << path;
    if (!before) continue;  // the extraction's own test reports refused files
    std::uint64_t repeated = 0;
    std::uint64_t single = 0;
    // Counts keys, not definitions: a key with three copies adds one to `repeated`. The
    // conditional yields one of the two counters itself, and the increment applies to that one.
    for (const auto& [key, definitions] : *before) (definitions.size() > 1 ? repeated : single) += 1;
    const DefinitionComparison result = compare_definitions(*before, *after);
    EXPECT_EQ(result.summary, (SemanticDefinitionSummary{definitions_len(*before), definitions_len(*after), single, 0,
                                                         0, 0, repeated}))
        << path;
    // Only repeated keys may be listed, since every single key is paired with itself and left out
    // as unchanged.
    EXPECT_EQ(result.changes.size(), repeated) << path;
    for (const SemanticDefinitionChange& change : result.changes)
      EXPECT_EQ(change.change, SemanticDefinitionChangeKind::Ambiguous) << path << " " << change.key;
    EXPECT_EQ(result.status, repeated == 0 ? SemanticAnalysisStatus::Complete : SemanticAnalysisStatus::Ambiguous)
        << path;
    ++paired;
  }
  // Without this the test would also pass if every source were refused and nothing had been
  // compared.
  EXPECT_GT(paired, 0u);
}

}  // namespace pairing_test
}  // namespace
}  // namespace quorl::semantic
