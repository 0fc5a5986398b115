// File text patches: splitting into lines, hunks with three lines of
// context, the choice between the exact table and the bounded comparison,
// the byte, line and cell limits, binary sides, and the patch forms chosen
// from a changed path over a real object store.
#include "diff/patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quorl::diff {
namespace {
namespace patch_test {

using line_diff::Operation;
using quorl::test::oid;

// The kind text also picks the kind of identity: "directory" names a Tree, any other text a Blob.
// That choice has to be made before the text is moved into the result. Nothing is stored under the
// identity, so such a state suits only patches that are built without reading the object.
EntryState state(std::string kind, std::uint8_t id_byte, bool executable = false) {
  id::ObjectKind object_kind = kind == "directory" ? id::ObjectKind::Tree : id::ObjectKind::Blob;
  return EntryState{std::move(kind), executable, oid(object_kind, id_byte)};
}

// A regular-file change whose sides exist as given.
DiffEntry file_change(bool before, bool after) {
  // A missing before side is tested first, so a change counts as Removed only when the before side
  // exists and the after side does not.
  DiffKind change = !before ? DiffKind::Added : !after ? DiffKind::Removed : DiffKind::Modified;
  // The before side is always the Blob made from byte 1 and the after side the one made from byte
  // 2. The binary patch test expects exactly these identities in its result.
  return DiffEntry{"f.txt", change, before ? std::optional(state("file", 1)) : std::nullopt,
                   after ? std::optional(state("file", 2)) : std::nullopt};
}

// The patch of a modified file between two texts.
DiffPatch patch_of(std::string before, std::string after) {
  // A failed build is recorded but does not end the test, since a fatal assertion cannot be used
  // in a function that returns a value. The caller then gets a default patch.
  auto patch = build_file_patch(file_change(true, true), std::move(before), std::move(after));
  EXPECT_TRUE(patch) << patch.error().message();
  return patch ? *patch : DiffPatch{};
}

// Hunks in a compact text: "@@ -start,lines +start,lines @@" then one line
// per patch line, " ", "-" or "+" before the content and "\" after a line
// that has no line feed.
std::string render(const std::vector<TextHunk>& hunks) {
  std::string out;
  for (const TextHunk& hunk : hunks) {
    out += "@@ -" + std::to_string(hunk.before_start) + "," + std::to_string(hunk.before_lines) + " +" +
           std::to_string(hunk.after_start) + "," + std::to_string(hunk.after_lines) + " @@\n";
    for (const PatchLine& line : hunk.lines) {
      // Each branch is a single character, so this appends one marker before the content. A final
      // "b" added without its line feed comes out as "+b\" and then a line break.
      out += line.operation == Operation::Context ? ' ' : line.operation == Operation::Remove ? '-' : '+';
      out += line.content;
      out += line.has_newline ? "\n" : "\\\n";
    }
  }
  return out;
}

// The returned reference points into the patch passed in, so the caller must keep that patch in a
// variable for as long as it uses the form.
const DiffPatch::Text& text_form(const DiffPatch& patch) {
  // The fallback is static because a reference to it may be returned after this function has
  // ended. With it, a patch of another form fails the expectation and the caller goes on with
  // empty values.
  static const DiffPatch::Text kNone;
  const auto* text = std::get_if<DiffPatch::Text>(&patch.form);
  EXPECT_NE(text, nullptr) << "patch kind " << patch.kind();
  return text ? *text : kNone;
}

// Works as text_form does, with the same demand on the lifetime of the patch.
const DiffPatch::TooLarge& too_large_form(const DiffPatch& patch) {
  static const DiffPatch::TooLarge kNone;
  const auto* form = std::get_if<DiffPatch::TooLarge>(&patch.form);
  EXPECT_NE(form, nullptr) << "patch kind " << patch.kind();
  return form ? *form : kNone;
}

// Lines "1\n" .. "n\n", with the lines named in `replaced` (one-based) made
// "x<number>\n" instead.
std::string numbered_text(std::size_t n, std::vector<std::size_t> replaced = {}) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) {
    bool swap = std::find(replaced.begin(), replaced.end(), i) != replaced.end();
    out += (swap ? "x" : "") + std::to_string(i) + "\n";
  }
  return out;
}

TEST(SplitLines, SplitsAtLineFeedsOnly) {
  struct Case {
    std::string bytes;
    std::vector<SourceLine> lines;
  };
  // A line feed ends a line and does not open another: "a\n" is one line, while "\n\n" is two
  // empty ones. A carriage return stays in the line's bytes. The last case passes its length
  // because a string built from a bare literal would stop at the NUL byte.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {{"", true}}},
      {"a", {{"a", false}}},
      {"a\n", {{"a", true}}},
      {"a\nb", {{"a", true}, {"b", false}}},
      {"\n\n", {{"", true}, {"", true}}},
      {"a\r\nb\r", {{"a\r", true}, {"b\r", false}}},
      {std::string("\0\n\xff", 3), {{std::string(1, '\0'), true}, {"\xff", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(split_lines(c.bytes), c.lines);
  }
}

TEST(SourceLine, OrdersByBytesUnsignedThenByLineFeed) {
  // With equal bytes, the line without a line feed comes first.
  EXPECT_LT((SourceLine{"a", false}), (SourceLine{"a", true}));
  // The bytes decide before the line feed does. Here the smaller line has the line feed, which
  // would put it last if the flag were compared first.
  EXPECT_LT((SourceLine{"a", true}), (SourceLine{"ab", false}));
  // As signed characters, 0x80 would be -128 and sort before 0x7f; as unsigned bytes the values
  // are 128 and 127.
  EXPECT_LT((SourceLine{"\x7f", true}), (SourceLine{"\x80", false}));
  EXPECT_NE((SourceLine{"a", false}), (SourceLine{"a", true}));
  // So the line comparison never pairs them.
  auto script = line_diff::compare_lines(std::vector<SourceLine>{{"a", false}}, std::vector<SourceLine>{{"a", true}},
                                         100);
  ASSERT_TRUE(script);
  // Had the two lines been paired, the script would be a single Context. Unpaired, they give one
  // Add and one Remove.
  EXPECT_EQ(*script, (line_diff::EditScript{Operation::Add, Operation::Remove}));
}

TEST(ComparisonCells, CountsTheTableOfTextSidesOnly) {
  using Sides = std::pair<std::optional<std::string_view>, std::optional<std::string_view>>;
  // The sides are views of string literals, which live as long as the program, so the table may
  // hold them without owning any text.
  struct Case {
    Sides sides;
    std::optional<std::uint64_t> cells;
  };
  // The count is (before lines + 1) x (after lines + 1), and a missing side has no lines. Two
  // lines against a missing side give 3 x 1 = 3. The smallest count for text is therefore 1, which
  // leaves 0 free to mean that a side is not text.
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt}, 1},
      {{"", ""}, 1},
      {{"a\nb", "x\n"}, 6},                      // 3 x 2
      {{"a\n\n", std::nullopt}, 3},              // two lines, one of them empty
      {{std::string_view("a\0", 2), "x"}, 0},     // a NUL byte
      {{"x", "\xc3"}, 0},                        // truncated UTF-8
      {{std::nullopt, std::string_view("\0", 1)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(file_patch_comparison_cells(c.sides.first, c.sides.second), c.cells);
}

// The expected hunks are written in the form render produces; an empty string means that there are
// no hunks.
struct HunkCase {
  const char* name;
  std::string before;
  std::string after;
  std::string hunks;
};

TEST(FilePatch, HunksCarryThreeLinesOfContextAndOneBasedStarts) {
  const std::vector<HunkCase> cases = {
      {"empty file", "", "", ""},
      {"no change", "a\nb\n", "a\nb\n", ""},
      {"two lines added to an empty file", "", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"only line removed", "a\n", "", "@@ -1,1 +0,0 @@\n-a\n"},
      {"line 11 of 12 replaced", numbered_text(12), numbered_text(12, {11}),
       "@@ -8,5 +8,5 @@\n 8\n 9\n 10\n-11\n+x11\n 12\n"},
      {"insertion at the top", "b\nc\n", "a\nb\nc\n", "@@ -1,2 +1,3 @@\n+a\n b\n c\n"},
      {"insertion in the middle", "a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\nX\ne\nf\ng\nh\n",
       "@@ -2,6 +2,7 @@\n b\n c\n d\n+X\n e\n f\n g\n"},
      {"six unchanged lines between changes", numbered_text(10, {2, 9}), numbered_text(10),
       "@@ -1,10 +1,10 @@\n 1\n-x2\n+2\n 3\n 4\n 5\n 6\n 7\n 8\n-x9\n+9\n 10\n"},
      {"seven unchanged lines between changes", numbered_text(11, {2, 10}), numbered_text(11),
       "@@ -1,5 +1,5 @@\n 1\n-x2\n+2\n 3\n 4\n 5\n"
       "@@ -7,5 +7,5 @@\n 7\n 8\n 9\n-x10\n+10\n 11\n"},
      {"line feed removed from the last line", "a\nb\n", "a\nb", "@@ -1,2 +1,2 @@\n a\n-b\n+b\\\n"},
      {"line feed added to the last line", "a", "a\n", "@@ -1,1 +1,1 @@\n-a\\\n+a\n"},
      {"carriage returns are ordinary bytes", "a\r\n", "a\n", "@@ -1,1 +1,1 @@\n-a\r\n+a\n"},
  };
  for (const HunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    DiffPatch patch = patch_of(c.before, c.after);
    const DiffPatch::Text& text = text_form(patch);
    // The algorithm and the context width are reported even when there are no hunks. The largest
    // table here is 13 x 13 cells, so every case stays with the exact comparison.
    EXPECT_EQ(text.algorithm, PatchAlgorithm::LcsV1);
    EXPECT_EQ(text.context_lines, 3u);
    EXPECT_EQ(render(text.hunks), c.hunks);
  }
}

TEST(FilePatch, TextCarriesWholeSideSizes) {
  DiffPatch patch = patch_of("a\nbb\nc", "a\n");
  // The sizes describe the whole sides, not the lines shown in hunks. The final "c" counts as a
  // line although it has no line feed, which makes three lines in six bytes.
  const DiffPatch::Text& text = text_form(patch);
  EXPECT_EQ(patch.kind(), "text");
  EXPECT_EQ(text.before_bytes, 6u);
  EXPECT_EQ(text.after_bytes, 2u);
  EXPECT_EQ(text.before_lines, 3u);
  EXPECT_EQ(text.after_lines, 1u);
}

TEST(FilePatch, MissingSidesAreEmpty) {
  auto added = build_file_patch(file_change(false, true), std::nullopt, "a\nb\n");
  ASSERT_TRUE(added);
  EXPECT_EQ(render(text_form(*added).hunks), "@@ -0,0 +1,2 @@\n+a\n+b\n");
  // Bytes handed in for a side the entry does not have are not part of it.
  auto removed = build_file_patch(file_change(true, false), "a\n", "ignored\n");
  ASSERT_TRUE(removed);
  EXPECT_EQ(render(text_form(*removed).hunks), "@@ -1,1 +0,0 @@\n-a\n");
  // The eight bytes handed in for the after side are not counted, so the size agrees with the
  // entry and not with the argument.
  EXPECT_EQ(text_form(*removed).after_bytes, 0u);
}

// A table of exactly 4,000,000 cells (1,999 lines a side) is compared exactly;
// one line more on a side passes to the bounded comparison. A replaced line
// shows which one ran: the table removes first, the bounded comparison adds
// first.
TEST(FilePatch, AlgorithmFollowsTheTableSize) {
  // Replacing a line keeps the line count, so the table is (1,999 + 1) x (1,999 + 1) = 4,000,000
  // cells, and the limit itself still counts as within bounds.
  DiffPatch exact = patch_of(numbered_text(1999), numbered_text(1999, {1000}));
  EXPECT_EQ(text_form(exact).algorithm, PatchAlgorithm::LcsV1);
  EXPECT_EQ(render(text_form(exact).hunks),
            "@@ -997,7 +997,7 @@\n 997\n 998\n 999\n-1000\n+x1000\n 1001\n 1002\n 1003\n");

  DiffPatch bounded = patch_of(numbered_text(1999), numbered_text(2000, {1000}));
  EXPECT_EQ(text_form(bounded).algorithm, PatchAlgorithm::MyersV1);
  EXPECT_EQ(render(text_form(bounded).hunks),
            "@@ -997,7 +997,7 @@\n 997\n 998\n 999\n+x1000\n-1000\n 1001\n 1002\n 1003\n"
            "@@ -1997,3 +1997,4 @@\n 1997\n 1998\n 1999\n+2000\n");
}

TEST(FilePatch, BoundedComparisonOutOfWorkIsTooLargeByCellsAlone) {
  std::string before;
  std::string after;
  for (int i = 0; i < 3000; ++i) {
    // The different prefixes keep every before line unlike every after line. The shortest script
    // is then 3,000 removals and 3,000 additions, which is more work than the bounded comparison
    // accepts.
    before += "left " + std::to_string(i) + "\n";
    after += "right " + std::to_string(i) + "\n";
  }
  DiffPatch patch = patch_of(before, after);
  const DiffPatch::TooLarge& form = too_large_form(patch);
  EXPECT_EQ(patch.kind(), "too_large");
  // Both sides are far below the byte and line limits, so the cells are the only reason. A table
  // of this size is not refused at once: the bounded comparison is tried, and this form is the
  // result when it gives up.
  EXPECT_EQ(form.reasons, std::vector<PatchLimitReason>{PatchLimitReason::ComparisonCells});
  EXPECT_EQ(form.comparison_cells, 3001u * 3001u);
  EXPECT_EQ(form.before_lines, 3000u);
  EXPECT_EQ(form.after_lines, 3000u);
  EXPECT_EQ(form.before_bytes, before.size());
  EXPECT_EQ(form.after_bytes, after.size());
  // The limits are written out as numbers here, so changing a constant in the code under test
  // makes this test fail until the new value is entered as well.
  EXPECT_EQ(form.maximum_bytes_per_side, 4'194'304u);
  EXPECT_EQ(form.maximum_lines_per_side, 100'000u);
  EXPECT_EQ(form.maximum_comparison_cells, 4'000'000u);
}

std::string repeated_lines(std::size_t count, std::string_view line) {
  std::string out;
  // The extra byte per line is the line feed. Reserving the full size avoids repeated copying,
  // since one case asks for 2,100,000 lines.
  out.reserve(count * (line.size() + 1));
  for (std::size_t i = 0; i < count; ++i) (out += line) += '\n';
  return out;
}

TEST(FilePatch, LimitsListEveryReasonInTheFixedOrder) {
  using R = PatchLimitReason;
  // One byte past the limit but only one line, so neither the line limit nor the cell limit is
  // touched.
  const std::string big_text(kMaxPatchBytesPerSide + 1, 'a');  // one line
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::vector<R> reasons;
  };
  // Each limit is inclusive. Too many cells are listed only beside another reason here, because
  // alone they lead to the bounded comparison. In the last case the before side has 2,100,000 x 2
  // = 4,200,000 bytes, above 4,194,304, while the after side has only 200,002, so AfterBytes is
  // not in the list.
  const std::vector<Case> cases = {
      {"before one byte over", big_text, "small\n", {R::BeforeBytes}},
      {"after one byte over", "", big_text, {R::AfterBytes}},
      {"exactly the byte limit", std::string(kMaxPatchBytesPerSide, 'a'), "", {}},
      {"exactly the line limit", repeated_lines(100'000, ""), "", {}},
      // 125,000 x 32 cells = 4,000,000 exactly: the lines alone.
      {"lines over, table at its limit", repeated_lines(124'999, ""), repeated_lines(31, "b"), {R::BeforeLines}},
      // 125,000 x 33 cells = 4,125,000: the lines and the cells.
      {"lines over, table past its limit", repeated_lines(124'999, ""), repeated_lines(32, "b"),
       {R::BeforeLines, R::ComparisonCells}},
      {"after lines over", "", repeated_lines(100'001, ""), {R::AfterLines}},
      {"everything over", repeated_lines(2'100'000, "a"), repeated_lines(100'001, "b"),
       {R::BeforeBytes, R::BeforeLines, R::AfterLines, R::ComparisonCells}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiffPatch patch = patch_of(c.before, c.after);
    // No reasons means the pair is within the limits and gets a text patch; asking for the too
    // large form would then fail.
    if (c.reasons.empty()) {
      EXPECT_EQ(patch.kind(), "text");
      continue;
    }
    const DiffPatch::TooLarge& form = too_large_form(patch);
    EXPECT_EQ(form.reasons, c.reasons);
    EXPECT_EQ(form.before_bytes, c.before.size());
    EXPECT_EQ(form.after_bytes, c.after.size());
    // The counts are expected in full even past a limit: a refused side still reports its true
    // number of lines. They are held in 64 bits because the product for the last case, 2,100,001 x
    // 100,002, does not fit in 32.
    std::uint64_t before_lines = split_lines(c.before).size();
    std::uint64_t after_lines = split_lines(c.after).size();
    EXPECT_EQ(form.before_lines, before_lines);
    EXPECT_EQ(form.after_lines, after_lines);
    EXPECT_EQ(form.comparison_cells, (before_lines + 1) * (after_lines + 1));
  }
}

TEST(FilePatch, NonTextSideGivesBinaryForEveryPresentSide) {
  // NUL is valid UTF-8, so this text is binary through its NUL byte alone. The next one is binary
  // through its encoding alone: 0xE9 opens a longer sequence, and the line feed after it cannot
  // continue one.
  const std::string with_nul("a\0b", 3);
  const std::string invalid_utf8 = "caf\xe9\n";
  // The only NUL is the very last byte, so it is found only if all 10,000,001 bytes are looked at.
  const std::string large_binary = std::string(10'000'000, 'x') + std::string(1, '\0');

  auto both = build_file_patch(file_change(true, true), "plain text\n", with_nul);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->kind(), "binary");
  // One side that is not text makes the whole patch binary, and the plain text side is then
  // described by size and identity too, without its lines.
  EXPECT_EQ(*both, (DiffPatch{DiffPatch::Binary{
                       BinaryPatchSide{.bytes = 11, .object_id = oid(id::ObjectKind::Blob, 1),
                                       .valid_utf8 = true, .contains_nul = false},
                       BinaryPatchSide{.bytes = 3, .object_id = oid(id::ObjectKind::Blob, 2),
                                       .valid_utf8 = true, .contains_nul = true}}}));

  auto invalid = build_file_patch(file_change(true, true), invalid_utf8, "x\n");
  ASSERT_TRUE(invalid);
  const auto& sides = std::get<DiffPatch::Binary>(invalid->form);
  EXPECT_FALSE(sides.before->valid_utf8);
  EXPECT_FALSE(sides.before->contains_nul);
  EXPECT_TRUE(sides.after->valid_utf8);

  // Past every size limit, a binary side is still described, not refused.
  auto added = build_file_patch(file_change(false, true), std::nullopt, large_binary);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, (DiffPatch{DiffPatch::Binary{
                        std::nullopt, BinaryPatchSide{.bytes = 10'000'001, .object_id = oid(id::ObjectKind::Blob, 2),
                                                      .valid_utf8 = true, .contains_nul = true}}}));
}

// Rebuilds the after text from the before text and the hunks alone, checking
// every Context and Remove line against the before side on the way; this
// proves the hunk numbers as well as the lines.
std::string apply_hunks(const std::vector<SourceLine>& before, const std::vector<TextHunk>& hunks) {
  std::vector<SourceLine> out;
  std::size_t next = 0;  // index of the next unconsumed before line
  for (const TextHunk& hunk : hunks) {
    // A start is one-based when the hunk has before lines, so 7 means index 6. With no before
    // lines it is the number of lines that come before the hunk, which already is the index.
    std::size_t first = hunk.before_lines > 0 ? hunk.before_start - 1 : hunk.before_start;
    // Hunks must come in order and must not overlap. This also has to hold for the next check,
    // where first - next is unsigned and would wrap around.
    EXPECT_GE(first, next);
    // Checked before the unchanged lines in between are copied, so those are added to the output
    // size. For the second hunk of the seven-line case, five lines are written and one is pending,
    // so the start is 5 + 1 + 1 = 7.
    EXPECT_EQ(hunk.after_start, hunk.after_lines > 0 ? out.size() + (first - next) + 1 : out.size() + (first - next));
    while (next < first) out.push_back(before.at(next++));
    for (const PatchLine& line : hunk.lines) {
      SourceLine source{line.content, line.has_newline};
      // An added line uses up no before line, so the position on the before side stays where it
      // is.
      if (line.operation == Operation::Add) {
        out.push_back(source);
        continue;
      }
      // Reading with at() makes a hunk that runs past the before side throw instead of reading
      // outside the vector.
      EXPECT_EQ(before.at(next), source);
      ++next;
      // A removed line has been checked and passed over, but does not reach the output.
      if (line.operation == Operation::Context) out.push_back(source);
    }
  }
  while (next < before.size()) out.push_back(before[next++]);
  std::string text;
  for (const SourceLine& line : out) text += line.bytes + (line.has_newline ? "\n" : "");
  return text;
}

std::size_t changed_lines(const std::vector<TextHunk>& hunks) {
  std::size_t count = 0;
  // Each comparison counts as 1 or 0, so additions and removals are summed together and a replaced
  // line counts twice.
  for (const TextHunk& hunk : hunks)
    for (const PatchLine& line : hunk.lines) count += line.operation != Operation::Context;
  return count;
}

// Finds the length of the longest common subsequence apart from the code under test, so it can
// serve as a reference. Only two rows are kept: row[j] is the length for a from i on and b from j
// on, and next_row is the same for i + 1. For a = {x, y} and b = {y}, the row for y is 1, and the
// row for x takes over that 1.
std::size_t lcs_length(const std::vector<SourceLine>& a, const std::vector<SourceLine>& b) {
  std::vector<std::size_t> next_row(b.size() + 1, 0);
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;)
      row[j] = a[i] == b[j] ? next_row[j + 1] + 1 : std::max(next_row[j], row[j + 1]);
    // The finished row becomes next_row, which is why the answer is read from there; for an empty
    // a it is still the initial 0. The old values left in row do no harm, since each cell is
    // written before its left neighbour reads it. The last cell is never written and stays 0.
    std::swap(row, next_row);
  }
  return next_row[0];
}

// A text of `lines` lines over a small vocabulary, so that lines repeat, the
// last line sometimes without its line feed.
std::string random_text(std::mt19937& random, std::size_t lines, int vocabulary) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) out += "w" + std::to_string(random() % vocabulary) + "\n";
  // Every line holds at least "w" and a digit, so dropping the line feed leaves the number of
  // lines unchanged.
  if (!out.empty() && random() % 3 == 0) out.pop_back();
  return out;
}

// Both algorithms: applying the hunks to the before side gives the after
// side, and the number of changed lines is the least possible.
TEST(FilePatch, RandomPatchesApplyAndAreMinimal) {
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on the next run.
  std::mt19937 random(1106);
  struct Shape {
    std::size_t max_lines;
    int vocabulary;
    int rounds;
  };
  // The first two shapes reach at most 31 x 31 and 61 x 61 cells and use the exact table. The
  // third has 2,400 before lines and about 2,380 after lines, over 5.7 million cells, and so takes
  // the bounded comparison.
  for (Shape shape : {Shape{30, 4, 400}, Shape{60, 40, 200}, Shape{2400, 3000, 4}}) {
    for (int round = 0; round < shape.rounds; ++round) {
      std::string before;
      std::string after;
      if (shape.max_lines > 2000) {
        // A large pair a few edits apart, so the bounded comparison finishes.
        before = random_text(random, shape.max_lines, shape.vocabulary);
        std::vector<SourceLine> lines = split_lines(before);
        // Twenty removals from 2,400 lines never empty the vector, so the remainder is always
        // taken by a number above zero.
        for (int edit = 0; edit < 20; ++edit) lines.erase(lines.begin() + static_cast<long>(random() % lines.size()));
        for (const SourceLine& line : lines) after += line.bytes + (line.has_newline ? "\n" : "");
        // If the last remaining line has no line feed, this text joins that line instead of
        // forming a new one.
        after += "tail\n";
      } else {
        // The added one lets the length run from 0 to the maximum, so empty texts occur as well.
        before = random_text(random, random() % (shape.max_lines + 1), shape.vocabulary);
        after = random_text(random, random() % (shape.max_lines + 1), shape.vocabulary);
      }
      SCOPED_TRACE(before + "\n=>\n" + after);
      DiffPatch patch = patch_of(before, after);
      const DiffPatch::Text& text = text_form(patch);
      std::vector<SourceLine> before_lines = split_lines(before);
      std::vector<SourceLine> after_lines = split_lines(after);
      EXPECT_EQ(text.algorithm, (before_lines.size() + 1) * (after_lines.size() + 1) > 4'000'000
                                    ? PatchAlgorithm::MyersV1
                                    : PatchAlgorithm::LcsV1);
      EXPECT_EQ(apply_hunks(before_lines, text.hunks), after);
      // Every line of the common subsequence saves one removal and one addition. Two sides of
      // three lines with two in common need 3 + 3 - 2 x 2 = 2 changed lines.
      EXPECT_EQ(changed_lines(text.hunks),
                before_lines.size() + after_lines.size() - 2 * lcs_length(before_lines, after_lines));
    }
  }
}

TEST(SparsePatchLines, TakesBeforeLinesForContextAndRemovals) {
  std::vector<SourceLine> before = {{"a", true}, {"b", false}};
  std::vector<SourceLine> after = {{"x", true}, {"a", true}, {"b", true}};
  // Add takes the next after line, Remove the next before line, and Context moves on both sides.
  // The script here uses up both: "x" from after, "a" from both, "b" with its line feed from
  // after, then "b" without one from before.
  auto lines = sparse_patch_lines(before, after,
                                  {Operation::Add, Operation::Context, Operation::Add, Operation::Remove});
  EXPECT_EQ(lines, (std::vector<PatchLine>{{"x", true, Operation::Add},
                                           {"a", true, Operation::Context},
                                           {"b", true, Operation::Add},
                                           {"b", false, Operation::Remove}}));
}

// Long runs of changes with no context at all stay one hunk, built in time
// proportional to the lines.
TEST(BuildHunks, LongRunOfChangesIsOneHunk) {
  std::vector<PatchLine> lines;
  for (int i = 0; i < 200'000; ++i)
    lines.push_back(PatchLine{"l", true, i < 100'000 ? Operation::Remove : Operation::Add});
  auto hunks = build_hunks(std::move(lines));
  // A fatal check, because the lines below index the first hunk and must not run if there is none.
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].before_start, 1u);
  EXPECT_EQ(hunks[0].before_lines, 100'000u);
  EXPECT_EQ(hunks[0].after_start, 1u);
  EXPECT_EQ(hunks[0].after_lines, 100'000u);
  EXPECT_EQ(hunks[0].lines.size(), 200'000u);
}

TEST(PatchTexts, NamesMatchTheDocumentWords) {
  EXPECT_EQ(as_str(Operation::Context), "context");
  EXPECT_EQ(as_str(Operation::Remove), "remove");
  EXPECT_EQ(as_str(Operation::Add), "add");
  EXPECT_EQ(as_str(PatchLimitReason::BeforeBytes), "before_bytes");
  EXPECT_EQ(as_str(PatchLimitReason::AfterBytes), "after_bytes");
  EXPECT_EQ(as_str(PatchLimitReason::BeforeLines), "before_lines");
  EXPECT_EQ(as_str(PatchLimitReason::AfterLines), "after_lines");
  EXPECT_EQ(as_str(PatchLimitReason::ComparisonCells), "comparison_cells");
  EXPECT_EQ(as_str(NotApplicableReason::Directory), "directory");
  EXPECT_EQ(as_str(NotApplicableReason::TypeChanged), "type_changed");
  EXPECT_EQ(as_str(PatchAlgorithm::LcsV1), "lcs_v1");
  EXPECT_EQ(as_str(PatchAlgorithm::MyersV1), "myers_v1");
  // The forms are left at their default values, since the kind text depends only on which form the
  // patch holds.
  const std::vector<std::pair<DiffPatch, std::string_view>> kinds = {
      {DiffPatch{DiffPatch::Text{}}, "text"},
      {DiffPatch{DiffPatch::Binary{}}, "binary"},
      {DiffPatch{DiffPatch::Symlink{}}, "symlink"},
      {DiffPatch{DiffPatch::Metadata{}}, "metadata"},
      {DiffPatch{DiffPatch::NotApplicable{}}, "not_applicable"},
      {DiffPatch{DiffPatch::TooLarge{}}, "too_large"},
  };
  for (const auto& [patch, kind] : kinds) EXPECT_EQ(patch.kind(), kind);
}

// The form of a patch from a changed path, reading Blobs from a real store.
class BuildPatch : public ::testing::Test {
 protected:
  // The repository can be opened only once its directory exists, so the optional member stays
  // empty until this has run. A failure to open ends the test here through value().
  void SetUp() override {
    std::string root = repository::test_support::make_repository(tmp_.path() + "/repo");
    repository_ = repository::Repository::open(root).value();
  }

  // Always stores a Blob, whatever the kind text says, so it fits files and symbolic links but not
  // directories.
  EntryState stored(std::string kind, std::string_view bytes, bool executable = false) {
    auto put = repository_->objects.put_canonical(id::ObjectKind::Blob, std::string(bytes));
    EXPECT_TRUE(put) << put.error().message();
    return EntryState{std::move(kind), executable, put->id};
  }

  // Hands back the result unopened, so that tests can look at errors as well as patches.
  Result<DiffPatch> build(DiffKind change, std::optional<EntryState> before, std::optional<EntryState> after) {
    return build_patch(repository_->objects, DiffEntry{"p", change, std::move(before), std::move(after)});
  }

  // Members are destroyed in reverse order, so the repository goes before the temporary directory
  // that holds its files. Swapping the two declarations would reverse that.
  quorl::test::TempDir tmp_{"quorl-patch"};
  std::optional<repository::Repository> repository_;
};

// None of these forms reads an object: the states name objects that are not
// stored at all.
TEST_F(BuildPatch, FormsDecidedWithoutReading) {
  struct Case {
    const char* name;
    DiffKind change;
    std::optional<EntryState> before;
    std::optional<EntryState> after;
    DiffPatch patch;
  };
  // A changed type is reported as such even when one side is a directory; the directory reason is
  // for one that was added or removed. The flag cases name the same object on both sides, and the
  // metadata form carries the before flag first, then the after flag.
  const std::vector<Case> cases = {
      {"file to symlink", DiffKind::TypeChanged, state("file", 1), state("symlink", 2),
       DiffPatch{DiffPatch::NotApplicable{NotApplicableReason::TypeChanged}}},
      {"file to directory", DiffKind::TypeChanged, state("file", 1), state("directory", 2),
       DiffPatch{DiffPatch::NotApplicable{NotApplicableReason::TypeChanged}}},
      {"flag set", DiffKind::ExecutableChanged, state("file", 1, false), state("file", 1, true),
       DiffPatch{DiffPatch::Metadata{false, true}}},
      {"flag cleared", DiffKind::ExecutableChanged, state("file", 1, true), state("file", 1, false),
       DiffPatch{DiffPatch::Metadata{true, false}}},
      {"added directory", DiffKind::Added, std::nullopt, state("directory", 3),
       DiffPatch{DiffPatch::NotApplicable{NotApplicableReason::Directory}}},
      {"removed directory", DiffKind::Removed, state("directory", 3), std::nullopt,
       DiffPatch{DiffPatch::NotApplicable{NotApplicableReason::Directory}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto patch = build(c.change, c.before, c.after);
    ASSERT_TRUE(patch) << patch.error().message();
    EXPECT_EQ(*patch, c.patch);
  }
}

TEST_F(BuildPatch, SymlinkTargetsAreTheBlobPayloads) {
  // The targets are expected back byte for byte, so "../old" is neither resolved nor normalised,
  // and nothing has to exist where it points.
  auto modified = build(DiffKind::Modified, stored("symlink", "../old"), stored("symlink", "new/target"));
  ASSERT_TRUE(modified) << modified.error().message();
  EXPECT_EQ(*modified, (DiffPatch{DiffPatch::Symlink{"../old", "new/target"}}));

  auto added = build(DiffKind::Added, std::nullopt, stored("symlink", "t"));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, (DiffPatch{DiffPatch::Symlink{std::nullopt, "t"}}));
}

TEST_F(BuildPatch, RegularFilesGiveTheFilePatch) {
  // The executable flag changes together with the content here. The change kind Modified still
  // leads to a text patch, not to the metadata form.
  auto patch = build(DiffKind::Modified, stored("file", "a\nb\n"), stored("file", "a\nc\n", true));
  ASSERT_TRUE(patch) << patch.error().message();
  EXPECT_EQ(render(text_form(*patch).hunks), "@@ -1,2 +1,2 @@\n a\n-b\n+c\n");

  auto binary = build(DiffKind::Removed, stored("file", std::string("\0", 1)), std::nullopt);
  ASSERT_TRUE(binary) << binary.error().message();
  EXPECT_EQ(binary->kind(), "binary");
}

TEST_F(BuildPatch, ReadsBeforeThenAfterAndRefusesNonBlobs) {
  // Neither object is stored. A type error for the Tree can therefore come only from the kind in
  // its identity, since reading it would have reported a missing object.
  const id::ObjectId tree = oid(id::ObjectKind::Tree, 7);
  const id::ObjectId missing = oid(id::ObjectKind::Blob, 8);
  const std::string mismatch = "object " + tree.to_string() + " has type tree, expected blob";

  // A Tree named by a file side is refused by its identity, before any read.
  EXPECT_EQ(quorl::test::outcome(build(DiffKind::Modified, EntryState{"file", false, tree}, stored("file", "x")),
                          "OBJECT_TYPE_MISMATCH"),
            mismatch);
  EXPECT_EQ(quorl::test::outcome(build(DiffKind::Modified, stored("symlink", "x"), EntryState{"symlink", false, tree}),
                          "OBJECT_TYPE_MISMATCH"),
            mismatch);
  // The before side is read first: its missing Blob is reported although the
  // after side names a Tree.
  EXPECT_EQ(build(DiffKind::Modified, EntryState{"file", false, missing}, EntryState{"file", false, tree})
                .error()
                .code(),
            "OBJECT_NOT_FOUND");
}

}  // namespace patch_test
}  // namespace
}  // namespace quorl::diff
