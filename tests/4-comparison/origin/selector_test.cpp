// Origin selectors: the byte, line and hunk ranges a range origin query asks
// about, resolved against the target Blob, with every refusal's exact text,
// what a hunk charges to the budget, and the identity of a hunk.
#include "origin/selector.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/encoding.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "support/process.hpp"

namespace quorl::origin {
namespace {
namespace selector_test {

using id::ObjectId;
using namespace checkpoint::test_support;

constexpr OriginBudgetMaxima kRoomy{.path_bytes = 268'435'456,
                                    .tree_bytes = 268'435'456,
                                    .tree_entries = 100'000,
                                    .source_bytes = 67'108'864,
                                    .comparison_cells = 4'000'000};

// The ranges as "[start,end)" with " Lk" for a line range, joined by spaces.
std::string ranges_of(const std::vector<TargetRange>& ranges) {
  std::string out;
  for (const TargetRange& r : ranges) {
    if (!out.empty()) out += " ";
    out += "[" + std::to_string(r.bytes.start) + "," + std::to_string(r.bytes.end) + ")";
    if (r.line) {
      EXPECT_EQ(r.line->end, r.line->start + 1);
      out += " L" + std::to_string(r.line->start);
    }
  }
  return out;
}

std::string resolved_of(const ResolvedOriginSelector& selector) {
  if (const auto* b = std::get_if<ResolvedByteSelector>(&selector))
    return "bytes " + std::to_string(b->start) + ":" + std::to_string(b->end);
  if (const auto* l = std::get_if<ResolvedLineSelector>(&selector))
    return "lines " + std::to_string(l->start) + ":" + std::to_string(l->end) + " bytes " +
           std::to_string(l->byte_start) + ":" + std::to_string(l->byte_end);
  const auto& h = std::get<ResolvedHunkSelector>(selector);
  return "hunk " + std::to_string(h.index) + " " + std::string(h.patch_algorithm) + " -" +
         std::to_string(h.before_start) + "," + std::to_string(h.before_lines) + " +" +
         std::to_string(h.after_start) + "," + std::to_string(h.after_lines) + " bytes " +
         std::to_string(h.byte_start) + ":" + std::to_string(h.byte_end);
}

// The outcome of a resolution in one line: the error's display text, or the
// ranges, the resolved selector and the algorithm.
std::string outcome_of(const Result<ResolvedSelection>& resolved) {
  if (!resolved) return "error: " + resolved.error().message();
  return ranges_of(resolved->ranges) + " | " + resolved_of(resolved->selector) + " | " +
         std::string(resolved->algorithm);
}

std::string numbered_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "l\n";
  return out;
}

TEST(OriginSelector, ByteAndLineSelectorsResolveOrRefuseAndChargeNothing) {
  const std::string big(70'000, 'z');
  const struct {
    std::string name;
    std::string target;
    OriginSelector selector;
    std::string outcome;
  } rows[] = {
      {"bytes 0:0", "abcdef", ByteSelector{0, 0},
       "error: invalid argument: origin byte range must be nonempty and half-open"},
      {"bytes 5:3", "abcdef", ByteSelector{5, 3},
       "error: invalid argument: origin byte range must be nonempty and half-open"},
      {"bytes inside", "abcdef", ByteSelector{1, 4}, "[1,4) | bytes 1:4 | exact_range_occurrence_v1"},
      {"bytes to the very end", "abcdef", ByteSelector{0, 6}, "[0,6) | bytes 0:6 | exact_range_occurrence_v1"},
      {"bytes past the end", "abcdef", ByteSelector{2, 7},
       "error: invalid argument: origin byte range ends at 7, but the target has 6 bytes"},
      {"65,536 bytes exactly", std::string(65'536, 'a'), ByteSelector{0, 65'536},
       "[0,65536) | bytes 0:65536 | exact_range_occurrence_v1"},
      {"65,537 bytes", big, ByteSelector{0, 65'537},
       "error: invalid argument: origin byte range has 65537 bytes; maximum is 65536"},
      {"past the end is tested before the size", big, ByteSelector{0, 70'001},
       "error: invalid argument: origin byte range ends at 70001, but the target has 70000 bytes"},
      {"an attributed range has no byte cap", big, ByteSelector{0, 70'000, ByteRangeSource::Attributed},
       "[0,70000) | bytes 0:70000 | exact_range_occurrence_v1"},
      {"an attributed range must still be nonempty", big, ByteSelector{3, 3, ByteRangeSource::Attributed},
       "error: invalid argument: origin byte range must be nonempty and half-open"},
      {"an attributed range must still lie inside", big, ByteSelector{0, 70'001, ByteRangeSource::Attributed},
       "error: invalid argument: origin byte range ends at 70001, but the target has 70000 bytes"},
      {"lines 0:1", "a\nb\n", LineSelector{0, 1},
       "error: invalid argument: origin line range must be one-based, nonempty, and end-exclusive"},
      {"lines 2:2", "a\nb\n", LineSelector{2, 2},
       "error: invalid argument: origin line range must be one-based, nonempty, and end-exclusive"},
      {"lines 3:1", "a\nb\n", LineSelector{3, 1},
       "error: invalid argument: origin line range must be one-based, nonempty, and end-exclusive"},
      {"an unterminated last line, ending at L + 1", "a\nb", LineSelector{1, 3},
       "[0,2) L1 [2,3) L2 | lines 1:3 bytes 0:3 | exact_line_occurrence_v1"},
      {"ending past L + 1", "a\nb", LineSelector{1, 4},
       "error: invalid argument: origin line range ends at 4, but the target has 2 lines"},
      {"an empty Blob has no line", "", LineSelector{1, 2},
       "error: invalid argument: origin line range ends at 2, but the target has 0 lines"},
      {"one middle line", "a\nbb\nccc\n", LineSelector{2, 3},
       "[2,5) L2 | lines 2:3 bytes 2:5 | exact_line_occurrence_v1"},
      {"a carriage return is an ordinary byte", "x\r\n", LineSelector{1, 2},
       "[0,3) L1 | lines 1:2 bytes 0:3 | exact_line_occurrence_v1"},
      {"a lone line feed is one empty line", "\n\n", LineSelector{2, 3},
       "[1,2) L2 | lines 2:3 bytes 1:2 | exact_line_occurrence_v1"},
      {"4,097 lines is tested before the line count", "a\n", LineSelector{1, 4'098},
       "error: invalid argument: origin line range has 4097 lines; maximum is 4096"},
  };
  ObjectGraph g;
  const Snapshot none;
  const ObjectId before = g.checkpoint_of({});
  for (const auto& row : rows) {
    OriginWorkBudget budget(kRoomy);
    const auto resolved =
        resolve_selector(g.repo(), SelectorContext{none, none, before, before, "t"}, row.target, row.selector, budget);
    EXPECT_EQ(outcome_of(resolved), row.outcome) << row.name;
    EXPECT_EQ(budget.comparison_cells, 0u) << row.name;
    EXPECT_EQ(budget.source_bytes, 0u) << row.name;
    EXPECT_TRUE(budget.considered_blobs.empty()) << row.name;
  }
}

TEST(OriginSelector, TheLongestLineRangeResolvesToOneRangePerLine) {
  const std::string target = numbered_lines(4'096);
  OriginWorkBudget budget(kRoomy);
  const Snapshot none;
  ObjectGraph g;
  const ObjectId cp = g.checkpoint_of({});
  const auto resolved =
      resolve_selector(g.repo(), SelectorContext{none, none, cp, cp, "t"}, target, LineSelector{1, 4'097}, budget);
  ASSERT_TRUE(resolved) << resolved.error().message();
  ASSERT_EQ(resolved->ranges.size(), 4'096u);
  EXPECT_EQ(resolved->ranges.back(), (TargetRange{{8'190, 8'192}, OriginLineRange{4'096, 4'097}}));
  EXPECT_EQ(resolved_of(resolved->selector), "lines 1:4097 bytes 0:8192");
}

TEST(OriginSelector, InsertionPointAfterLines) {
  const auto lines = line_offsets("a\nbb\nc");
  EXPECT_EQ(byte_offset_after_lines(lines, 0).value(), 0u);
  EXPECT_EQ(byte_offset_after_lines(lines, 1).value(), 2u);
  EXPECT_EQ(byte_offset_after_lines(lines, 3).value(), 6u);
  const auto outside = byte_offset_after_lines(lines, 4);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "invalid argument: origin hunk insertion point is outside the target");
}

// A hunk selector between two Checkpoints of one path each (kind 'f' file,
// 'x' executable, 'l' symlink, 'd' directory, '-' absent).
struct Side {
  char kind = '-';
  std::string content;
};

class HunkSelector : public ::testing::Test {
 protected:
  ObjectId checkpoint(const Side& side) {
    std::vector<Entry> entries;
    switch (side.kind) {
      case 'f':
      case 'x':
        entries.push_back(file("t", g.blob(side.content), side.kind == 'x'));
        break;
      case 'l':
        entries.push_back(link("t", g.blob(side.content)));
        break;
      case 'd':
        entries.push_back(dir("t", g.tree({file("inner", g.blob(side.content))})));
        break;
      default:
        break;
    }
    return g.checkpoint_of(entries);
  }

  Result<ResolvedSelection> resolve(const Side& before, const Side& after, std::uint64_t index,
                                    OriginWorkBudget& budget) {
    before_id = checkpoint(before);
    after_id = checkpoint(after);
    const Snapshot b = flatten_checkpoint(g.repo(), before_id, budget).value();
    const Snapshot a = flatten_checkpoint(g.repo(), after_id, budget).value();
    return resolve_selector(g.repo(), SelectorContext{b, a, before_id, after_id, "t"}, after.content,
                            OriginSelector{origin::HunkSelector{index}}, budget);
  }

  ObjectGraph g;
  ObjectId before_id;
  ObjectId after_id;
};

TEST_F(HunkSelector, ResolvesOrRefusesWithExactCharges) {
  // Two changes ten lines apart make two hunks.
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line" + std::to_string(i) + "\n";
  std::string edited = twelve;
  edited.replace(edited.find("line1\n"), 6, "LINE1\n");
  edited.replace(edited.find("line12\n"), 7, "LINE12\n");
  const struct {
    std::string name;
    Side before;
    Side after;
    std::uint64_t index;
    OriginBudgetMaxima maxima;
    std::string outcome;
    std::uint64_t cells;
    std::uint64_t source_bytes;
  } rows[] = {
      {"no change", {'f', "a\n"}, {'f', "a\n"}, 0, kRoomy,
       "error: invalid argument: origin hunk path has no change", 0, 0},
      {"the executable flag alone", {'f', "a\n"}, {'x', "a\n"}, 0, kRoomy,
       "error: invalid argument: origin hunk requires a regular-file content change", 0, 0},
      {"a symlink", {'l', "a"}, {'l', "b"}, 0, kRoomy,
       "error: invalid argument: origin hunk requires a regular-file content change", 0, 0},
      {"a file that became a directory", {'f', "a\n"}, {'d', "a\n"}, 0, kRoomy,
       "error: invalid argument: origin hunk requires a regular-file content change", 0, 0},
      {"a symlink that became a file", {'l', "a"}, {'f', "a\n"}, 0, kRoomy,
       "error: invalid argument: origin hunk requires a regular-file content change", 0, 0},
      {"an added file: nothing loaded for the missing side", {'-', ""}, {'f', "a\nb\n"}, 0, kRoomy,
       "[0,2) L1 [2,4) L2 | hunk 0 lcs_v1 -0,0 +1,2 bytes 0:4 | lcs_v1_exact_line_origin_v1", 3, 4},
      {"a removal of every line: one empty range at the top", {'f', "a\nb\n"}, {'f', ""}, 0, kRoomy,
       "[0,0) | hunk 0 lcs_v1 -1,2 +0,0 bytes 0:0 | lcs_v1_exact_line_origin_v1", 3, 4},
      {"a removal after the last line", {'f', "a\nb\nc\nd\ne\n"}, {'f', "a\nb\nc\nd\n"}, 0, kRoomy,
       "[2,4) L2 [4,6) L3 [6,8) L4 | hunk 0 lcs_v1 -2,4 +2,3 bytes 2:8 | lcs_v1_exact_line_origin_v1", 30, 18},
      {"the second of two hunks", {'f', twelve}, {'f', edited}, 1, kRoomy,
       "[48,54) L9 [54,61) L10 [61,68) L11 [68,75) L12 | hunk 1 lcs_v1 -9,4 +9,4 bytes 48:75 | "
       "lcs_v1_exact_line_origin_v1",
       169, 150},
      {"an index equal to the number of hunks", {'f', twelve}, {'f', edited}, 2, kRoomy,
       "error: invalid argument: origin hunk index 2 is outside 0..2", 169, 150},
      {"a NUL byte: no text patch, nothing charged", {'f', std::string("a\0b\n", 4)}, {'f', "ab\n"}, 0, kRoomy,
       "error: invalid argument: origin hunk requires a bounded UTF-8 text patch", 0, 7},
      {"not UTF-8", {'f', "a\xff\n"}, {'f', "a\n"}, 0, kRoomy,
       "error: invalid argument: origin hunk requires a bounded UTF-8 text patch", 0, 5},
      {"a patch that costs one cell too many", {'f', "a\nb\n"}, {'f', "a\nc\n"}, 0,
       OriginBudgetMaxima{268'435'456, 268'435'456, 100, 1'000, 8},
       "error: query bound `origin_comparison_cells` is 9, maximum 8", 0, 8},
      {"a patch that costs exactly what is left", {'f', "a\nb\n"}, {'f', "a\nc\n"}, 0,
       OriginBudgetMaxima{268'435'456, 268'435'456, 100, 1'000, 9},
       "[0,2) L1 [2,4) L2 | hunk 0 lcs_v1 -1,2 +1,2 bytes 0:4 | lcs_v1_exact_line_origin_v1", 9, 8},
      {"the two sides past the total source bytes", {'f', "a\nb\n"}, {'f', "a\nc\n"}, 0,
       OriginBudgetMaxima{268'435'456, 268'435'456, 100, 7, 100},
       "error: query bound `origin_source_bytes` is 8, maximum 7", 0, 4},
  };
  for (const auto& row : rows) {
    OriginWorkBudget budget(row.maxima);
    EXPECT_EQ(outcome_of(resolve(row.before, row.after, row.index, budget)), row.outcome) << row.name;
    EXPECT_EQ(budget.comparison_cells, row.cells) << row.name;
    EXPECT_EQ(budget.source_bytes, row.source_bytes) << row.name;
  }
}

TEST_F(HunkSelector, ABlobOverFourMebibytesIsRefusedByName) {
  OriginWorkBudget budget(kRoomy);
  const std::string huge = std::string(4'194'305, 'a');
  const auto refused = resolve({'f', huge}, {'f', "a\n"}, 0, budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "QUERY_LIMIT_EXCEEDED");
  EXPECT_EQ(refused.error().message(), "query bound `origin_source_blob_bytes` is 4194305, maximum 4194304");
  EXPECT_EQ(budget.source_bytes, 0u);
}

TEST_F(HunkSelector, TheHunkIdCoversCheckpointsPathPositionAndLines) {
  OriginWorkBudget budget(kRoomy);
  const auto resolved = resolve({'f', "a\nb\n"}, {'f', "a\nc"}, 0, budget);
  ASSERT_TRUE(resolved) << resolved.error().message();
  const auto& hunk = std::get<ResolvedHunkSelector>(resolved->selector);

  // The digest input written out byte by byte and hashed by another program.
  std::string input = "quorl:origin-hunk:v1";
  input += '\0';
  const auto digest_bytes = [](const ObjectId& id) { return std::string(id.digest.begin(), id.digest.end()); };
  const auto u64 = [](std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    return out;
  };
  input += digest_bytes(before_id) + digest_bytes(after_id) + u64(1) + "t" + u64(0);
  input += u64(1) + u64(2) + u64(1) + u64(2);
  // Context "a", remove "b", add "c" without a line feed.
  input += std::string("\x00\x01", 2) + u64(1) + "a";
  input += std::string("\x01\x01", 2) + u64(1) + "b";
  input += std::string("\x02\x00", 2) + u64(1) + "c";
  const std::string file = g.repository_temp() + "/hunk-input";
  {
    std::ofstream out(file, std::ios::binary);
    out << input;
  }
  const quorl::test::ProcessResult b3 = quorl::test::run_program("/usr/bin/b3sum", {"--no-names", file});
  ASSERT_EQ(b3.exit_status, 0) << b3.err;
  EXPECT_EQ(hunk.hunk_id, "origin-hunk:v1:b3:" + b3.out.substr(0, 64));

  diff::TextHunk text{1, 2, 1, 2,
                      {{"a", true, line_diff::Operation::Context},
                       {"b", true, line_diff::Operation::Remove},
                       {"c", false, line_diff::Operation::Add}}};
  EXPECT_EQ(hunk_id(before_id, after_id, "t", 0, text), hunk.hunk_id);
  diff::TextHunk flipped = text;
  flipped.lines.back().has_newline = true;
  for (const std::string& other : {hunk_id(after_id, before_id, "t", 0, text), hunk_id(before_id, after_id, "u", 0, text),
                                   hunk_id(before_id, after_id, "t", 1, text),
                                   hunk_id(before_id, after_id, "t", 0, flipped)})
    EXPECT_NE(other, hunk.hunk_id);
}

}  // namespace selector_test
}  // namespace
}  // namespace quorl::origin
