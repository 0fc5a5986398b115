// Range origin: every segment of a range of the after Checkpoint attributed
// to the exact occurrences of its bytes in the before Checkpoint, with the
// usage counters exact in every case, bounds that make the answer
// "bounded_incomplete" instead of failing it, and the refusals.
#include "origin/range_origin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "origin/path_trees.hpp"

namespace quorl::origin {
namespace {
namespace range_origin_test {

using id::ObjectId;
using namespace checkpoint::test_support;

using test::TreePath;
using test::build_tree;

// One segment per line: its range, line, outcome and reason, then each
// origin as source path, range, relation, and the correlation's kind when
// there is one.
std::vector<std::string> segments_of(const OriginProjection& p) {
  // Tests compare these strings rather than the structs, so a failing row prints a readable
  // difference. The checks inside the loop are non-fatal: a broken invariant is reported and the
  // line is still built and returned.
  std::vector<std::string> lines;
  for (const OriginSegment& s : p.segments) {
    std::string line = "[" + std::to_string(s.target_byte_range.start) + "," +
                       std::to_string(s.target_byte_range.end) + ")";
    // A byte selector may cross lines and then leaves the line range empty, so no "L" part is
    // printed, as in "[1,3) ambiguous". Only the first line is shown; the end is checked
    // separately in TheWholeProjection.
    if (s.target_line_range) line += " L" + std::to_string(s.target_line_range->start);
    line += " " + std::string(as_str(s.outcome));
    // A reason goes with Unattributed and with no other outcome. Checking it here covers every
    // segment any test formats, so the rows need not repeat it.
    EXPECT_EQ(s.reason.has_value(), s.outcome == OriginOutcome::Unattributed);
    if (s.reason) line += " " + std::string(as_str(*s.reason));
    // Origins are printed in the order the projection returned them, so the expected strings pin
    // that order as well as the contents.
    for (const OriginCandidate& c : s.origins) {
      // An origin names a place in the before Checkpoint, never in the after one that holds the
      // target.
      EXPECT_EQ(c.anchor.checkpoint_id, p.before_checkpoint_id);
      // An origin is an exact occurrence of the segment's bytes, so both ranges must have one
      // length even where their offsets differ: target [7,10) comes from source [3,6).
      EXPECT_EQ(c.anchor.byte_range.end - c.anchor.byte_range.start,
                s.target_byte_range.end - s.target_byte_range.start);
      line += " | " + c.anchor.path.display() + " [" + std::to_string(c.anchor.byte_range.start) + "," +
              std::to_string(c.anchor.byte_range.end) + ") " + std::string(as_str(c.relation));
      if (c.correlation) line += " " + std::string(as_str(c.correlation->kind));
    }
    lines.push_back(line);
  }
  return lines;
}

// Joins every counter and the completeness into one string, so that a single comparison checks
// them together. A change that finds the same origins at a different cost still fails the row.
std::string usage_of(const OriginProjection& p) {
  const OriginUsage& u = p.usage;
  return "entries " + std::to_string(u.tree_entries_scanned) + " blobs " + std::to_string(u.source_blobs_considered) +
         " bytes " + std::to_string(u.source_bytes_scanned) + " cells " + std::to_string(u.comparison_cells) +
         " candidates " + std::to_string(u.candidates_returned) + " " + std::string(as_str(p.completeness));
}

// GoogleTest builds a new fixture for each TEST_F, so tests share no objects. Calls within one
// test do share `g`, and the rows of a table add their trees to the same graph.
class RangeOrigin : public ::testing::Test {
 protected:
  Result<OriginProjection> project(const std::vector<TreePath>& before, const std::vector<TreePath>& after,
                                   const std::string& path, const OriginSelector& selector,
                                   const OriginLimits& limits = kDefaultOriginLimits) {
    // The ids are kept in members so that a test can compare them with the projection afterwards.
    // A second call overwrites them, so they must be read before it.
    before_id = g.checkpoint(build_tree(g, before));
    after_id = g.checkpoint(build_tree(g, after));
    return project_range_origin_with_limits(g.repo(), before_id, after_id, path, selector, limits);
  }

  ObjectGraph g;
  ObjectId before_id;
  ObjectId after_id;
};

// One case of the table. The last entry of `after` is the target, so the order of that list
// matters; `segments` and `usage` hold what segments_of and usage_of must print.
struct Row {
  std::string name;
  std::vector<TreePath> before;
  std::vector<TreePath> after;
  OriginSelector selector;
  OriginLimits limits;
  std::vector<std::string> segments;
  std::string usage;
};

// Changes one limit and leaves the others at the defaults of OriginLimits, so the stop a row
// expects can be traced to that limit alone.
OriginLimits with_candidates(std::uint64_t n) {
  OriginLimits limits;
  limits.maximum_candidates = n;
  return limits;
}
// The cell maximum is one allowance for the whole projection: patch, correlation and matching all
// draw on it, and so do all segments in turn.
OriginLimits with_cells(std::uint64_t n) {
  OriginLimits limits;
  limits.maximum_comparison_cells = n;
  return limits;
}

TEST_F(RangeOrigin, OutcomesAndUsage) {
  // "ab\n" stands at 0 and 6 and "xy\n" at 3 here; below, "ab\n" is [0,3), "new\n" [3,7) and
  // "xy\n" [7,10). The byte counters of 19 in the rows are the two texts together, 9 + 10.
  const std::string old_text = "ab\nxy\nab\n";   // 9 bytes
  const std::string new_text = "ab\nnew\nxy\n";  // 10 bytes
  // 40 distinct lines of 33 bytes: the correlation pairs "c" with both
  // "a" and "b", and "row00a" occurs once in each.
  std::string shared;
  // Both digits are always written, so each line has 3 + 2 + 28 = 33 bytes and the text 1,320. The
  // two copy rows count 3,973 bytes from it: "a" before with 1,320, "b" before with 1,329 and the
  // target "c" with 1,324.
  for (int i = 0; i < 40; ++i)
    shared += "row" + std::string(1, static_cast<char>('0' + i / 10)) + std::string(1, static_cast<char>('0' + i % 10)) +
              "abcdefghijklmnopqrstuvwxyz0\n";
  // In the limit rows a stop leaves its trace in the outcome. With 10 cells, "ab\n" costs 3 at
  // offset 0 and 1 at each of offsets 1 to 5; two more are spent at offset 6 and the third is
  // refused. One origin is kept, but as others may exist the segment is not exact. With 2
  // candidates, both matches are found after 11 cells: two are enough for ambiguous, yet the
  // projection is incomplete and later segments are not searched.
  const std::vector<Row> rows = {
      {"an unchanged file: each line at its own offsets, unscanned",
       {{"t", 'f', old_text}},
       {{"t", 'f', old_text}},
       LineSelector{1, 4},
       {},
       {"[0,3) L1 exact | t [0,3) same_path", "[3,6) L2 exact | t [3,6) same_path",
        "[6,9) L3 exact | t [6,9) same_path"},
       "entries 2 blobs 1 bytes 9 cells 0 candidates 3 complete"},
      {"a changed file: twice, nowhere, once",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       LineSelector{1, 4},
       {},
       // "ab\n" costs 3 + 1 x 5 + 3; "new\n" one cell at each of six
       // offsets; "xy\n" 3 for its match and 1 at each of the six others.
       {"[0,3) L1 ambiguous | t [0,3) same_path | t [6,9) same_path",
        "[3,7) L2 unattributed no_retained_source_match", "[7,10) L3 exact | t [3,6) same_path"},
       "entries 2 blobs 2 bytes 19 cells 26 candidates 3 complete"},
      {"a byte range across lines",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       ByteSelector{1, 3},
       {},
       // "b\n": offsets 0 to 7; matches at 1 and 7.
       {"[1,3) ambiguous | t [1,3) same_path | t [7,9) same_path"},
       "entries 2 blobs 2 bytes 19 cells 10 candidates 2 complete"},
      {"a symlink before, a file now: no source at all",
       {{"t", 'l', "ab\n"}},
       {{"t", 'f', "ab\n"}},
       LineSelector{1, 2},
       {},
       {"[0,3) L1 unattributed no_retained_source_match"},
       "entries 2 blobs 1 bytes 3 cells 0 candidates 0 complete"},
      {"an exact move: the moved Blob is the target's, unscanned",
       {{"a", 'f', old_text}},
       {{"b", 'f', old_text}},
       LineSelector{2, 3},
       {},
       {"[3,6) L2 exact | a [3,6) exact_move_candidate move"},
       "entries 2 blobs 1 bytes 9 cells 0 candidates 1 complete"},
      {"a symlink's link text, moved: only symlinks are paired with it",
       {{"l1", 'l', "dir/target"}, {"z", 'f', "dir/target"}},
       {{"z", 'f', "dir/target"}, {"l2", 'l', "dir/target"}},
       ByteSelector{4, 10},
       {},
       {"[4,10) exact | l1 [4,10) exact_move_candidate move"},
       "entries 4 blobs 1 bytes 10 cells 0 candidates 1 complete"},
      {"a copy edited at its old path and moved with changes",
       {{"a", 'f', shared}, {"b", 'f', shared + "old tail\n"}},
       {{"a", 'f', shared + "x\n"}, {"b", 'f', shared + "old tail\n"}, {"c", 'f', shared + "new\n"}},
       ByteSelector{0, 6},
       {},
       {"[0,6) ambiguous | a [0,6) copy_or_split_candidate copy_or_split | b [0,6) modified_copy_candidate copy"},
       // The correlation: tables of 41 x 42 and 42 x 42 cells, and per pair
       // of 33-byte lines 33 cells for the same line, 5 for the same tens
       // digit, 4 otherwise (9,642 + 9,684). The matching of "row00a": one
       // cell at each offset that holds no "r", two at the "r" inside a
       // line, 6, 5 or 4 at a line's start (1,486 in a, 1,495 in b).
       "entries 5 blobs 3 bytes 3973 cells 22307 candidates 2 complete"},
      {"maximum_candidates 0",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       LineSelector{1, 3},
       with_candidates(0),
       {"[0,3) L1 unattributed analysis_limit", "[3,7) L2 unattributed analysis_limit"},
       "entries 2 blobs 2 bytes 19 cells 0 candidates 0 bounded_incomplete"},
      {"maximum_candidates 1 with the line in two sources",
       {{"a", 'f', shared}, {"b", 'f', shared + "old tail\n"}},
       {{"a", 'f', shared + "x\n"}, {"b", 'f', shared + "old tail\n"}, {"c", 'f', shared + "new\n"}},
       ByteSelector{0, 6},
       with_candidates(1),
       {"[0,6) unattributed analysis_limit | a [0,6) copy_or_split_candidate copy_or_split"},
       // The same correlation, then one 6-cell match in a.
       "entries 5 blobs 3 bytes 3973 cells 19332 candidates 1 bounded_incomplete"},
      {"an allowance spent by an earlier segment",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       LineSelector{1, 4},
       with_candidates(2),
       {"[0,3) L1 ambiguous | t [0,3) same_path | t [6,9) same_path", "[3,7) L2 unattributed analysis_limit",
        "[7,10) L3 unattributed analysis_limit"},
       "entries 2 blobs 2 bytes 19 cells 11 candidates 2 bounded_incomplete"},
      {"cells run out inside a segment and stop every later one",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       LineSelector{1, 4},
       with_cells(10),
       {"[0,3) L1 unattributed analysis_limit | t [0,3) same_path", "[3,7) L2 unattributed analysis_limit",
        "[7,10) L3 unattributed analysis_limit"},
       "entries 2 blobs 2 bytes 19 cells 10 candidates 1 bounded_incomplete"},
      {"cells exactly enough",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       LineSelector{1, 4},
       with_cells(26),
       {"[0,3) L1 ambiguous | t [0,3) same_path | t [6,9) same_path",
        "[3,7) L2 unattributed no_retained_source_match", "[7,10) L3 exact | t [3,6) same_path"},
       "entries 2 blobs 2 bytes 19 cells 26 candidates 3 complete"},
      {"a hunk that only removes lines: one empty segment, no search",
       {{"t", 'f', "a\nb\n"}},
       {{"t", 'f', ""}},
       origin::HunkSelector{0},
       {},
       {"[0,0) unattributed target_has_no_after_bytes"},
       "entries 2 blobs 2 bytes 4 cells 3 candidates 0 complete"},
      {"a hunk's after lines",
       {{"t", 'f', old_text}},
       {{"t", 'f', new_text}},
       origin::HunkSelector{0},
       {},
       // The patch costs 4 x 4 cells before the matching.
       {"[0,3) L1 ambiguous | t [0,3) same_path | t [6,9) same_path",
        "[3,7) L2 unattributed no_retained_source_match", "[7,10) L3 exact | t [3,6) same_path"},
       "entries 2 blobs 2 bytes 19 cells 42 candidates 3 complete"},
  };
  // The rows run in one fixture, so blobs with equal contents recur across them. Each projection
  // is still separate, since project() makes the two Checkpoints its row asks for.
  for (const Row& row : rows) {
    // The target is the last path listed after.
    const auto projection = project(row.before, row.after, row.after.back().path, row.selector, row.limits);
    // This check has to be fatal because the lines after it dereference the projection. The others
    // are not, so one run reports every row whose segments or usage differ.
    ASSERT_TRUE(projection) << row.name << ": " << projection.error().message();
    EXPECT_EQ(segments_of(*projection), row.segments) << row.name;
    EXPECT_EQ(usage_of(*projection), row.usage) << row.name;
    // The limit must come back as the caller gave it, not lowered to what was used up.
    EXPECT_EQ(projection->bounds.maximum_candidates, row.limits.maximum_candidates) << row.name;
  }
}

// The matching against a byte-by-byte reading of its rule, over many texts
// of a small alphabet (so that partial matches abound), with every
// candidate limit and cell maximum small enough to bite: the same
// occurrences, the same stop, the same cells spent. Short texts reach every
// stop early; long ones cross the 16-byte steps of the whole-text scan and
// their tails, with maxima on both sides of what a whole scan costs.
TEST(MatchOrigins, AgreesWithAByteByByteScan) {
  // What the plain scan yields, in the three parts that are compared with match_origins:
  // occurrences in order of source and offset, whether it stopped early, and the cells spent up to
  // then.
  struct Expected {
    std::vector<std::pair<std::size_t, std::uint64_t>> found;  // (source, offset)
    bool incomplete = false;
    std::uint64_t cells = 0;
  };
  // The rule in its simplest form: try each offset of each source in turn, compare byte by byte,
  // and charge a cell per comparison. It must stay this plain, because it is the standard the
  // faster matching is held to.
  const auto reference = [](std::string_view target, const std::vector<std::string>& sources, std::uint64_t limit,
                            std::uint64_t maximum) {
    Expected e;
    // With no candidates allowed the scan does not start: no cell is spent and the answer is
    // incomplete, even when there are no sources.
    if (limit == 0) {
      e.incomplete = true;
      return e;
    }
    for (std::size_t s = 0; s < sources.size(); ++s) {
      const std::string& source = sources[s];
      // `held` is below `limit` here, because reaching the limit returns at the end of the source
      // that reached it. The unsigned `limit - held` further down therefore cannot wrap.
      const std::size_t held = e.found.size();
      bool stopped = false;
      // A source shorter than the target has no offset to try, so it costs nothing and cannot
      // cause a stop.
      if (source.size() >= target.size()) {
        // The offset advances by one even after a match, so overlapping occurrences count: "aa" is
        // found in "aaa" at 0 and 1.
        for (std::size_t p = 0; p + target.size() <= source.size() && !stopped; ++p) {
          std::size_t i = 0;
          for (; i < target.size(); ++i) {
            // The maximum is tested before a cell is charged, so spending it exactly is no stop;
            // only needing one more is. For "ab" in "ab", a maximum of 2 finds the match and is
            // complete, while 1 stops at the "b".
            if (e.cells >= maximum) {
              stopped = true;
              break;
            }
            // The byte that differs is charged too: "ab" against "ac" costs 2 cells, against "xb"
            // only 1.
            ++e.cells;
            if (target[i] != source[p + i]) break;
          }
          // A comparison cut off by the maximum records nothing, even if all bytes so far agreed.
          if (stopped) break;
          if (i == target.size()) {
            e.found.emplace_back(s, p);
            // Reaching the limit counts as a stop even at the last offset of the last source. "aa"
            // in "aa" with limit 1 finds its only occurrence and is still incomplete, because the
            // scan does not look whether more would follow.
            if (e.found.size() - held >= limit - held) stopped = true;
          }
        }
      }
      // One stop ends the whole scan, so sources later in the list are not looked at and add no
      // cells.
      if (stopped || e.found.size() >= limit) {
        e.incomplete = true;
        return e;
      }
    }
    return e;
  };

  // The seed is fixed, so each run tests the same inputs and a failure can be repeated. All draws
  // share this state: adding, removing or reordering a call to next() changes every later round.
  std::uint64_t state = 12345;
  const auto next = [&](std::uint64_t bound) {
    // Unsigned arithmetic wraps modulo 2^64 by definition. The low bits of such a generator repeat
    // after short periods, so the result is taken from the upper 31; with the lowest bit alone,
    // two-letter texts would simply alternate.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  // The target length includes its upper bound and starts at 1, so the target is never empty. The
  // other ranges start at 0, which brings in empty sources, a limit of 0 and a maximum of 0.
  struct Shape {
    std::uint64_t letters;
    std::uint64_t target_length;  // 1 up to this
    std::uint64_t source_length;  // up to this - 1
    std::uint64_t limit;          // up to this - 1
    std::uint64_t maximum;        // up to this - 1
  };
  // Few letters make long partial matches common. The first shape has sources of at most 11 bytes,
  // the second of up to 119 and the third of up to 69, and each shape gets 3,000 of the 9,000
  // rounds.
  const Shape shapes[] = {
      {2, 4, 12, 6, 60},
      {2, 6, 120, 12, 400},
      {3, 3, 70, 30, 300},
  };
  // This test has no object store: the id only fills the anchors, and the comparison below looks
  // at paths and offsets.
  const ObjectId checkpoint = ObjectId::for_payload(id::ObjectKind::Checkpoint, "c");
  for (int round = 0; round < 9'000; ++round) {
    const Shape& shape = shapes[round % 3];
    const auto text = [&](std::size_t length) {
      std::string out;
      for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + next(shape.letters));
      return out;
    };
    const std::string target = text(1 + next(shape.target_length));
    std::vector<std::string> texts;
    std::vector<LoadedSource> sources;
    // Draws zero to three sources; next() runs once, as the loop's initial value.
    for (std::uint64_t k = next(4); k > 0; --k) {
      texts.push_back(text(next(shape.source_length)));
      // The path carries the source's position, counted from 1 because the text was added just
      // before: "s1" is texts[0]. Two short texts can be equal and then share an object id, so the
      // path is what tells them apart.
      SourceSpec spec{"s" + std::to_string(texts.size()), {}, std::nullopt, false, OriginRelation::SamePath};
      spec.entry.object_id = ObjectId::for_payload(id::ObjectKind::Blob, texts.back());
      sources.push_back(LoadedSource{spec, std::make_shared<const std::string>(texts.back())});
    }
    const std::uint64_t limit = next(shape.limit);
    const std::uint64_t maximum = next(shape.maximum);
    // The budget is made anew for each round, so its cell count covers this one match and can be
    // compared directly with the reference's.
    OriginWorkBudget budget(OriginBudgetMaxima{1, 1, 1, 1, maximum});
    // The segment is the whole target, from 0 to its size.
    const auto matched = match_origins(checkpoint, target, 0, target.size(), sources, budget, limit);
    const Expected expected = reference(target, texts, limit, maximum);
    std::vector<std::pair<std::size_t, std::uint64_t>> found;
    for (const OriginCandidate& c : matched.value) {
      // Undoes the naming above: "s2" loses its "s" and becomes index 1, the form the reference
      // reports.
      const std::size_t source = std::stoul(c.anchor.path.bytes().substr(1)) - 1;
      found.emplace_back(source, c.anchor.byte_range.start);
    }
    // Holds everything needed to replay a failing round by hand: the target, each source followed
    // by a comma, and both limits.
    const std::string shown = target + " in [" + [&] {
      std::string all;
      for (const std::string& t : texts) all += t + ",";
      return all;
    }() + "] limit " + std::to_string(limit) + " cells " + std::to_string(maximum);
    // These are fatal, so the first round that disagrees ends the test instead of thousands
    // reporting the same cause.
    ASSERT_EQ(found, expected.found) << shown;
    ASSERT_EQ(matched.incomplete, expected.incomplete) << shown;
    // The cells must agree even though the scan under test takes larger steps. If it charged
    // differently, a cell maximum would cut answers at another place and the usage figures would
    // change.
    ASSERT_EQ(budget.comparison_cells, expected.cells) << shown;
  }
}

// Overlapping occurrences all count, up to 64 over the whole projection
// whatever the caller's maximum; the maximum is reported as given.
TEST_F(RangeOrigin, AtMostSixtyFourCandidates) {
  // The target "q" matches at each of the 70 offsets for one cell, so 64 matches cost 64 cells and
  // six offsets are left untried. The bytes are 70 + 2 = 72.
  const auto projection =
      project({{"t", 'f', std::string(70, 'q')}}, {{"t", 'f', "qq"}}, "t", ByteSelector{0, 1}, with_candidates(70));
  ASSERT_TRUE(projection) << projection.error().message();
  ASSERT_EQ(projection->segments.size(), 1u);
  const OriginSegment& segment = projection->segments[0];
  EXPECT_EQ(segment.outcome, OriginOutcome::Ambiguous);
  ASSERT_EQ(segment.origins.size(), 64u);
  // The kept occurrences are the first 64 in ascending order, not a choice among all of them.
  for (std::size_t i = 0; i < segment.origins.size(); ++i) EXPECT_EQ(segment.origins[i].anchor.byte_range.start, i);
  EXPECT_EQ(projection->bounds.maximum_candidates, 70u);
  EXPECT_EQ(usage_of(*projection), "entries 2 blobs 2 bytes 72 cells 64 candidates 64 bounded_incomplete");
}

// A later step of a provenance walk re-asks about the bytes it attributed,
// which a line range may have made longer than a caller's byte range may be.
TEST_F(RangeOrigin, AnAttributedRangeHasNoByteCap) {
  // Each line starts with its own number, so no two are equal. The size is tested before a line is
  // added, so the text ends just past the mark: 746 lines and 70,014 bytes, above the 65,536 a
  // caller may ask for.
  std::string long_lines;
  for (int i = 0; long_lines.size() < 70'000; ++i) long_lines += std::to_string(i) + std::string(90, '-') + "\n";
  const std::uint64_t length = long_lines.size();
  // The added "tail\n" makes the two blobs differ. With the same blob on both sides the range
  // would be answered at its own offsets without a scan, and the cell count below would be 0.
  const auto attributed = project({{"t", 'f', long_lines}}, {{"t", 'f', long_lines + "tail\n"}}, "t",
                                  ByteSelector{0, length, ByteRangeSource::Attributed});
  ASSERT_TRUE(attributed) << attributed.error().message();
  EXPECT_EQ(segments_of(*attributed),
            std::vector<std::string>{"[0," + std::to_string(length) + ") exact | t [0," + std::to_string(length) +
                                     ") same_path"});
  // One offset, compared to its end.
  EXPECT_EQ(attributed->usage.comparison_cells, length);

  // The same texts and range, but without the Attributed mark the range is taken as the caller's
  // own and the cap applies.
  const auto caller = project({{"t", 'f', long_lines}}, {{"t", 'f', long_lines + "tail\n"}}, "t",
                              ByteSelector{0, length});
  ASSERT_FALSE(caller);
  EXPECT_EQ(caller.error().message(),
            "invalid argument: origin byte range has " + std::to_string(length) + " bytes; maximum is 65536");
}

// Compares every part of one small projection, including those that segments_of and usage_of leave
// out, such as the algorithm, the executable flag and the resolved selector.
TEST_F(RangeOrigin, TheWholeProjection) {
  // Line ranges are half-open and count from 1: {2, 3} is the second line alone. The "zz\n" before
  // it moves the line to offset 3, so target and source offsets differ and cannot be swapped
  // unnoticed.
  const auto projection = project({{"t", 'x', "ab\n"}}, {{"t", 'x', "zz\nab\n"}}, "t", LineSelector{2, 3});
  ASSERT_TRUE(projection) << projection.error().message();
  const OriginProjection& p = *projection;
  EXPECT_EQ(p.projection_version, 1);
  EXPECT_EQ(p.algorithm, "exact_line_occurrence_v1");
  EXPECT_EQ(p.completeness, QueryCompleteness::Complete);
  EXPECT_EQ(p.before_checkpoint_id, before_id);
  EXPECT_EQ(p.after_checkpoint_id, after_id);
  EXPECT_EQ(p.path, QueryPath::from_bytes("t"));
  EXPECT_EQ(p.entry_kind, object::EntryKind::File);
  EXPECT_TRUE(p.executable);
  EXPECT_EQ(p.target_object_id, ObjectId::for_payload(id::ObjectKind::Blob, "zz\nab\n"));
  EXPECT_EQ(p.selector, ResolvedOriginSelector(ResolvedLineSelector{2, 3, 3, 6}));
  // project() was given no limits here, so these are the defaults; changing one of them fails this
  // line.
  EXPECT_EQ(p.bounds, (OriginBounds{65'536, 4'096, 4'194'304, 67'108'864, 4'000'000, 64, 100'000}));
  ASSERT_EQ(p.segments.size(), 1u);
  // The anchor describes the source as it is before: its own blob, mode and offsets {0, 3},
  // against {3, 6} for the segment in the after blob.
  const OriginCandidate expected{OriginAnchor{before_id, QueryPath::from_bytes("t"), object::EntryKind::File, true,
                                              ObjectId::for_payload(id::ObjectKind::Blob, "ab\n"), {0, 3}},
                                 OriginRelation::SamePath, std::nullopt};
  EXPECT_EQ(p.segments[0], (OriginSegment{{3, 6}, OriginLineRange{2, 3}, OriginOutcome::Exact, std::nullopt, {expected}}));
}

TEST_F(RangeOrigin, ASourceOverFourMebibytesIsDroppedAndCounted) {
  // One byte over the largest blob that is read. The source counts among the blobs considered, but
  // the 3 bytes scanned are the target's alone. "aa" does occur in it, so the outcome has to be
  // analysis_limit and not the claim that no source matches.
  const std::string huge = std::string(4'194'305, 'a');
  const auto projection = project({{"t", 'f', huge}}, {{"t", 'f', "aa\n"}}, "t", ByteSelector{0, 2});
  ASSERT_TRUE(projection) << projection.error().message();
  EXPECT_EQ(segments_of(*projection), std::vector<std::string>{"[0,2) unattributed analysis_limit"});
  EXPECT_EQ(usage_of(*projection), "entries 2 blobs 2 bytes 3 cells 0 candidates 0 bounded_incomplete");
}

TEST_F(RangeOrigin, TheTargetBlobIsBoundedByItsSize) {
  // The largest size still accepted. Nothing exists before, so the one entry, the one blob and all
  // the bytes counted belong to the target.
  const std::string largest = std::string(4'194'304, 'a');
  const auto loaded = project({}, {{"t", 'f', largest}}, "t", ByteSelector{0, 1});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(usage_of(*loaded), "entries 1 blobs 1 bytes 4194304 cells 0 candidates 0 complete");

  // One byte more is an error here, whereas a source of this size is only dropped: without the
  // target's bytes there is nothing to attribute.
  const auto refused = project({}, {{"t", 'f', largest + "a"}}, "t", ByteSelector{0, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "query bound `origin_source_blob_bytes` is 4194305, maximum 4194304");
}

// The messages are compared whole, so a row also shows which check came first when several could
// apply. ".quorl/format" does not exist after either, yet it is refused as reserved and not as
// missing.
TEST_F(RangeOrigin, Refusals) {
  OriginLimits small_total;
  // The target "abc" alone has 3 bytes, so this total is passed before any source counts.
  small_total.maximum_total_source_bytes = 2;
  OriginLimits few_entries;
  // Two entries before and one after make 3. Either tree would fit on its own, so the row fails
  // only if both draw on one count.
  few_entries.maximum_tree_entries = 2;
  const struct {
    std::string name;
    std::vector<TreePath> before;
    std::vector<TreePath> after;
    std::string path;
    OriginSelector selector;
    OriginLimits limits;
    std::string message;
  } rows[] = {
      {"an empty path", {}, {{"t", 'f', "a\n"}}, "", ByteSelector{0, 1}, {},
       "invalid argument: Explain path must not be empty"},
      {"the control directory", {}, {{"t", 'f', "a\n"}}, ".quorl/format", ByteSelector{0, 1}, {},
       "invalid argument: Explain path top-level `.quorl` is reserved"},
      {"missing at --at though present at --before", {{"t", 'f', "a\n"}}, {{"u", 'f', "a\n"}}, "t",
       ByteSelector{0, 1}, {}, "invalid argument: origin target does not exist in the after Checkpoint"},
      {"a directory", {}, {{"t", 'd', ""}}, "t", ByteSelector{0, 1}, {},
       "invalid argument: origin target must be a file or symlink"},
      {"the target past the total source bytes", {}, {{"t", 'f', "abc"}}, "t", ByteSelector{0, 1}, small_total,
       "query bound `origin_source_bytes` is 3, maximum 2"},
      {"a selector refused before any source is read", {{"t", 'f', std::string(4'194'305, 'a')}},
       {{"t", 'f', "abc"}}, "t", ByteSelector{2, 2}, {},
       "invalid argument: origin byte range must be nonempty and half-open"},
      {"the flattenings share the tree entries", {{"t", 'f', "a"}, {"u", 'f', "b"}}, {{"t", 'f', "abc"}}, "t",
       ByteSelector{0, 1}, few_entries, "query bound `origin_tree_entries` is 3, maximum 2"},
  };
  for (const auto& row : rows) {
    const auto projection = project(row.before, row.after, row.path, row.selector, row.limits);
    // Fatal, because the next line reads the error, which a successful projection does not have.
    ASSERT_FALSE(projection) << row.name;
    EXPECT_EQ(projection.error().message(), row.message) << row.name;
  }
}

// The correlation's own bound cuts its candidates short: the sources are
// incomplete, so a single occurrence is not "exact".
TEST_F(RangeOrigin, ACorrelationCutShortLeavesTheSourcesIncomplete) {
  // None of these files exists after, so each one is a possible origin of the new "target", and
  // together with "src" there are 4,098. With far fewer, the correlation would stay within its
  // bound and the move from "src" could be found.
  std::vector<TreePath> before;
  for (int i = 0; i < 4'097; ++i) before.push_back({numbered('f', static_cast<std::size_t>(i)), 'f', ""});
  before.push_back({"src", 'f', "moved line\n"});
  const auto projection = project(before, {{"target", 'f', "moved line\n"}}, "target", LineSelector{1, 2});
  ASSERT_TRUE(projection) << projection.error().message();
  EXPECT_EQ(projection->completeness, QueryCompleteness::BoundedIncomplete);
  ASSERT_EQ(projection->segments.size(), 1u);
  // "src" holds exactly the target's bytes, but a list of sources that was cut short must not be
  // reported as if it had been searched in full.
  EXPECT_EQ(projection->segments[0].outcome, OriginOutcome::Unattributed);
  EXPECT_EQ(projection->segments[0].reason, OriginUnattributedReason::AnalysisLimit);
}

// Damaged or wrong-kind objects fail the projection with the store's error.
TEST_F(RangeOrigin, DamagedObjectsGiveTheStoresError) {
  // The objects are made one by one here, not through project(), because the test needs the blob's
  // own id and has to damage an object between two projections.
  const ObjectId blob = g.blob("ab\n");
  const ObjectId tree = g.tree({file("t", blob)});
  const ObjectId before = g.checkpoint(g.tree({file("t", g.blob("old\n"))}));
  const ObjectId after = g.checkpoint(tree);
  // A Blob id stands in the place of the after Checkpoint. This runs before anything is damaged,
  // so the error can only come from the kind.
  const auto wrong_kind = project_range_origin(g.repo(), before, blob, "t", ByteSelector{0, 1});
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().code(), "OBJECT_TYPE_MISMATCH");

  // An id follows from kind and payload, so this is the blob stored above as "t" in the before
  // tree. It differs from the after blob, so the projection has to read it.
  const ObjectId source = ObjectId::for_payload(id::ObjectKind::Blob, "old\n");
  g.damage(source);
  // The error is taken from a direct read after the damage, so the test does not depend on the
  // store's wording. It asks only that the projection passes code and message on unchanged.
  const auto read = g.repo().objects.read(source);
  ASSERT_FALSE(read);
  const auto damaged = project_range_origin(g.repo(), before, after, "t", ByteSelector{0, 1});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code(), read.error().code());
  EXPECT_EQ(damaged.error().message(), read.error().message());
}

}  // namespace range_origin_test
}  // namespace
}  // namespace quorl::origin
