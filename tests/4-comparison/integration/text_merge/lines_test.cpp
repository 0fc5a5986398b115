// Exact lines and the edits between two texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/text_merge/lines.hpp"

namespace quorl::integration {
namespace {
namespace lines_test {

using Op = LineOperation;

ExactLine nl(std::string bytes) { return {std::move(bytes), true}; }
ExactLine bare(std::string bytes) { return {std::move(bytes), false}; }

std::string written(const std::vector<ExactLine>& lines) {
  std::string out;
  for (const ExactLine& line : lines) write_line(out, line);
  return out;
}

TEST(ExactLines, SplitKeepsEveryByteAndWritesBackTheSameText) {
  struct Case {
    std::string text;
    std::vector<ExactLine> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {bare("a")}},
      {"a\n", {nl("a")}},
      {"\n", {nl("")}},
      {"\n\n", {nl(""), nl("")}},
      {"a\nb", {nl("a"), bare("b")}},
      {"a\r\nb\r", {nl("a\r"), bare("b\r")}},
      {std::string("\0\n\xff", 3), {nl(std::string(1, '\0')), bare("\xff")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_exact_lines(c.text), c.lines);
    EXPECT_EQ(count_exact_lines(c.text), c.lines.size());
    EXPECT_EQ(written(c.lines), c.text);
  }
}

TEST(ExactLines, OrderByUnsignedBytesThenTheNewline) {
  // Each line orders before the next.
  const std::vector<ExactLine> ascending = {bare(""), nl(""), bare("a"), nl("a"), bare("ab"), nl("ab"),
                                            bare("b"), bare("\x7f"), bare("\x80"), bare("\xff")};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(ascending[i], ascending[i + 1]);
    EXPECT_NE(ascending[i], ascending[i + 1]);
  }
}

TEST(LineEdits, EachRunOfDeletesAndInsertsIsOneEditInAnyInterleaving) {
  const std::vector<ExactLine> side = {nl("x"), nl("k"), nl("y"), nl("z")};
  struct Case {
    std::vector<Op> operations;
    std::vector<LineEdit> edits;
  };
  const std::vector<Case> cases = {
      {{Op::Context, Op::Context}, {}},
      // Base [a, k, b] into [x, k, y, z]: the same edits whichever of a run's
      // steps comes first.
      {{Op::Add, Op::Remove, Op::Context, Op::Add, Op::Remove, Op::Add},
       {{0, 1, 0, 1, {nl("x")}}, {2, 3, 2, 4, {nl("y"), nl("z")}}}},
      {{Op::Remove, Op::Add, Op::Context, Op::Add, Op::Add, Op::Remove},
       {{0, 1, 0, 1, {nl("x")}}, {2, 3, 2, 4, {nl("y"), nl("z")}}}},
      // Pure insertion and pure deletion.
      {{Op::Add, Op::Context, Op::Remove, Op::Add, Op::Add},
       {{0, 0, 0, 1, {nl("x")}}, {1, 2, 2, 4, {nl("y"), nl("z")}}}},
      {{Op::Remove, Op::Remove, Op::Add, Op::Context, Op::Add, Op::Add, Op::Remove},
       {{0, 2, 0, 1, {nl("x")}}, {3, 4, 2, 4, {nl("y"), nl("z")}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replacements_from_operations(side, cases[i].operations), cases[i].edits);
  }
  const std::vector<ExactLine> none;
  EXPECT_EQ(replacements_from_operations(none, std::vector<Op>{Op::Remove, Op::Remove}),
            (std::vector<LineEdit>{{0, 2, 0, 0, {}}}));
}

Result<std::vector<LineEdit>> table_edits(const std::vector<ExactLine>& base, const std::vector<ExactLine>& side) {
  return line_replacements(base, side, (base.size() + 1) * (side.size() + 1));
}

TEST(LineEdits, TheTableDropsABaseLineBeforeAddingOnATie) {
  struct Case {
    std::string name;
    std::vector<ExactLine> base;
    std::vector<ExactLine> side;
    std::vector<LineEdit> edits;
  };
  const std::vector<Case> cases = {
      // Keeping "a" or keeping "b" is equally long; the tie at (0, 0) drops
      // "a", so "b" is kept and "a" is added after it.
      {"swap", {nl("a"), nl("b")}, {nl("b"), nl("a")}, {{0, 1, 0, 0, {}}, {2, 2, 1, 2, {nl("a")}}}},
      // "a" kept; at (1, 1) "b" against "c" ties: one replacement.
      {"replace", {nl("a"), nl("b")}, {nl("a"), nl("c")}, {{1, 2, 1, 2, {nl("c")}}}},
      // Longer common subsequence wins over the tie rule: adding "x" keeps
      // both "a" and "b".
      {"insert first", {nl("a"), nl("b")}, {nl("x"), nl("a"), nl("b")}, {{0, 0, 0, 1, {nl("x")}}}},
      // [a, b, a] into [b, a, b]: both "b, a" and "a, b" are two lines
      // long; the ties drop the first "a" first, keeping "b, a", and add "b".
      {"alternating",
       {nl("a"), nl("b"), nl("a")},
       {nl("b"), nl("a"), nl("b")},
       {{0, 1, 0, 0, {}}, {3, 3, 2, 3, {nl("b")}}}},
      {"empty base", {}, {nl("a"), bare("b")}, {{0, 0, 0, 2, {nl("a"), bare("b")}}}},
      {"empty side", {nl("a")}, {}, {{0, 1, 0, 0, {}}}},
      // The newline flag is part of the line.
      {"final newline", {bare("a")}, {nl("a")}, {{0, 1, 0, 1, {nl("a")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<LineEdit>> edits = table_edits(c.base, c.side);
    ASSERT_TRUE(edits) << edits.error().message();
    EXPECT_EQ(*edits, c.edits);
  }
}

TEST(LineEdits, TheTableRefusesACellCountThatIsNotItsShape) {
  const std::vector<ExactLine> base = {nl("a")};
  const std::vector<ExactLine> side = {nl("b"), nl("c")};
  for (std::uint64_t cells : {0ull, 5ull, 7ull, 1ull << 40}) {
    Result<std::vector<LineEdit>> edits = line_replacements(base, side, cells);
    ASSERT_FALSE(edits) << cells;
    EXPECT_EQ(edits.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(edits.error().message(), "invalid argument: text merge table has " + std::to_string(cells) +
                                           " cells for 1 base and 2 side lines");
  }
  EXPECT_TRUE(line_replacements(base, side, 6));
}

}  // namespace lines_test
}  // namespace
}  // namespace quorl::integration
