// Line comparison: exact scripts and work-unit counts on small cases, the
// budget boundary, and a seeded random check that every script is a valid and
// minimal edit script with additions before removals in each run of changes.
#include "line_diff/compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorl::line_diff {
namespace {
namespace compare_test {

using Lines = std::vector<std::string>;

// "C", "R", "A" per step, so expected scripts read as one word.
std::string letters(const EditScript& script) {
  std::string out;
  for (Operation op : script) out += op == Operation::Context ? 'C' : op == Operation::Remove ? 'R' : 'A';
  return out;
}

std::optional<std::string> run(const Lines& left, const Lines& right, std::uint64_t budget) {
  auto script = compare_lines(left, right, budget);
  if (!script) return std::nullopt;
  return letters(*script);
}

// The fewest units with which the comparison gives a result, found by
// bisection: a result at some budget implies one at every larger budget.
std::uint64_t units_needed(const Lines& left, const Lines& right) {
  std::uint64_t low = 0;             // known to fail
  std::uint64_t high = 100'000'000;  // known to succeed for these small inputs
  while (high - low > 1) {
    std::uint64_t mid = low + (high - low) / 2;
    (compare_lines(left, right, mid) ? high : low) = mid;
  }
  return high;
}

Lines numbered(std::size_t count, std::string_view prefix) {
  Lines out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

struct SmallCase {
  Lines left;
  Lines right;
  std::string script;
  std::uint64_t units;
};

TEST(LineComparison, SmallCasesGiveExactScriptsAndUnitCounts) {
  const std::vector<SmallCase> cases = {
      {{}, {}, "", 1},
      {{"a", "b", "c"}, {"a", "b", "c"}, "CCC", 4},
      {{}, {"a", "b"}, "AA", 4},
      {{"a", "b"}, {}, "RR", 6},
      {{"a"}, {"b"}, "AR", 6},
      {{"a", "b"}, {"b", "a"}, "ACR", 8},
      {{"a", "b", "c"}, {"a", "x", "c"}, "CARC", 0},
      {{"a", "b", "c", "d"}, {"x", "b", "y", "d"}, "ARCARC", 0},
      {{"a", "b"}, {"a", "b", "c"}, "CCA", 0},
      {{"x", "a", "b"}, {"a", "b"}, "RCC", 0},
      {{"a", "a", "b"}, {"a", "b", "b"}, "CRCA", 0},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.left) + " -> " + ::testing::PrintToString(c.right));
    EXPECT_EQ(run(c.left, c.right, 1'000'000), c.script);
    if (c.units == 0) continue;
    EXPECT_EQ(units_needed(c.left, c.right), c.units);
    EXPECT_EQ(run(c.left, c.right, c.units), c.script);
    EXPECT_EQ(run(c.left, c.right, c.units - 1), std::nullopt);
  }
}

TEST(LineComparison, BudgetOfZeroNeverSucceeds) {
  EXPECT_EQ(run({}, {}, 0), std::nullopt);
  EXPECT_EQ(run({}, {}, 1), "");
}

// Equal lists of n lines need n + 1 units; an empty left list against m lines
// needs m (m + 1) / 2 + 1, since every row up to the last visits all its
// diagonals.
TEST(LineComparison, UnitCountsFollowTheClosedForms) {
  for (std::size_t n : {1u, 2u, 7u, 40u}) {
    SCOPED_TRACE(n);
    Lines lines = numbered(n, "line ");
    EXPECT_EQ(run(lines, lines, n + 1), std::string(n, 'C'));
    EXPECT_EQ(run(lines, lines, n), std::nullopt);
    const std::uint64_t additions = n * (n + 1) / 2 + 1;
    EXPECT_EQ(run({}, lines, additions), std::string(n, 'A'));
    EXPECT_EQ(run({}, lines, additions - 1), std::nullopt);
  }
}

// At the callers' budget of 4,000,000 units, additions alone fit up to 2,827
// lines (3,997,379 units) and no longer at 2,828 (4,000,207 units).
TEST(LineComparison, CallersBudgetBoundsThePureAdditionDistance) {
  constexpr std::uint64_t kBudget = 4'000'000;
  EXPECT_TRUE(compare_lines(Lines{}, numbered(2827, ""), kBudget).has_value());
  EXPECT_FALSE(compare_lines(Lines{}, numbered(2828, ""), kBudget).has_value());
}

// Two long lists with nothing in common run out of budget quickly instead of
// searching an edit distance of 200,000.
TEST(LineComparison, DistantLongListsRunOutOfBudget) {
  EXPECT_FALSE(compare_lines(numbered(100'000, "left "), numbered(100'000, "right "), 4'000'000).has_value());
}

TEST(LineComparison, NumbersLinesByFirstAppearanceAcrossBothLists) {
  const Lines left = {"b", "a", "b"};
  const Lines right = {"c", "a", "d", "c"};
  std::vector<std::uint32_t> left_numbers;
  std::vector<std::uint32_t> right_numbers;
  ASSERT_TRUE(detail::intern<std::string>(left, right, left_numbers, right_numbers));
  EXPECT_EQ(left_numbers, (std::vector<std::uint32_t>{0, 1, 0}));
  EXPECT_EQ(right_numbers, (std::vector<std::uint32_t>{2, 1, 3, 2}));
}

// A line type whose order ignores a field: lines equal under the order are
// the same line, whatever else they carry.
struct TaggedLine {
  std::string text;
  int tag = 0;
  friend bool operator<(const TaggedLine& a, const TaggedLine& b) { return a.text < b.text; }
};

TEST(LineComparison, SameLineMeansEqualUnderTheLineOrder) {
  const std::vector<TaggedLine> left = {{"a", 1}, {"b", 1}};
  const std::vector<TaggedLine> right = {{"a", 2}, {"c", 2}};
  auto script = compare_lines(left, right, 1000);
  ASSERT_TRUE(script);
  EXPECT_EQ(letters(*script), "CAR");
}

// Independent reference: the length of a longest common subsequence.
std::size_t lcs_length(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

// Replays a script: every Context must pair equal lines, and the script must
// consume both lists exactly. Returns the problem found, if any.
std::string replay_fault(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                         const EditScript& script) {
  std::size_t i = 0;
  std::size_t j = 0;
  std::vector<std::uint32_t> rebuilt;
  for (Operation op : script) {
    switch (op) {
      case Operation::Context:
        if (i >= a.size() || j >= b.size()) return "context past an end";
        if (a[i] != b[j]) return "context pairs unequal lines";
        rebuilt.push_back(a[i]);
        ++i;
        ++j;
        break;
      case Operation::Remove:
        if (i >= a.size()) return "remove past the left end";
        ++i;
        break;
      case Operation::Add:
        if (j >= b.size()) return "add past the right end";
        rebuilt.push_back(b[j]);
        ++j;
        break;
    }
  }
  if (i != a.size() || j != b.size()) return "script does not consume both lists";
  if (rebuilt != b) return "applying the script does not give the right list";
  return "";
}

// Within every run of changes no Add follows a Remove.
bool additions_lead_each_run(const EditScript& script) {
  bool removed = false;
  for (Operation op : script) {
    if (op == Operation::Context) removed = false;
    if (op == Operation::Remove) removed = true;
    if (op == Operation::Add && removed) return false;
  }
  return true;
}

TEST(LineComparison, RandomScriptsAreValidMinimalAndOrdered) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::uniform_int_distribution<std::uint32_t> alphabet(0, 1 + round % 6);
    std::uniform_int_distribution<std::size_t> length(0, 5 + round % 40);
    std::vector<std::uint32_t> a(length(random));
    std::vector<std::uint32_t> b(length(random));
    for (auto& line : a) line = alphabet(random);
    // Half the rounds derive the right list from the left by a few edits, so
    // long common runs are exercised as well as unrelated lists.
    if (round % 2 == 0) {
      for (auto& line : b) line = alphabet(random);
    } else {
      b = a;
      for (int edit = 0; edit < 1 + round % 4 && !b.empty(); ++edit) {
        std::size_t at = random() % b.size();
        if (random() % 2) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        else b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), alphabet(random));
      }
    }
    SCOPED_TRACE(::testing::PrintToString(a) + " -> " + ::testing::PrintToString(b));
    auto script = compare(a, b, 1'000'000);
    ASSERT_TRUE(script);
    ASSERT_EQ(replay_fault(a, b, *script), "");
    EXPECT_EQ(static_cast<std::size_t>(std::count(script->begin(), script->end(), Operation::Context)),
              lcs_length(a, b));
    EXPECT_TRUE(additions_lead_each_run(*script)) << letters(*script);
  }
}

// Whatever the budget, a result is the full-budget result, and the smallest
// succeeding budget is exact: one unit less gives nothing.
TEST(LineComparison, RandomBudgetBoundaryIsExact) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::uniform_int_distribution<int> alphabet(0, 3);
    std::uniform_int_distribution<std::size_t> length(0, 25);
    Lines a(length(random));
    Lines b(length(random));
    for (auto& line : a) line = std::string(1, static_cast<char>('a' + alphabet(random)));
    for (auto& line : b) line = std::string(1, static_cast<char>('a' + alphabet(random)));
    auto full = run(a, b, 1'000'000);
    ASSERT_TRUE(full);
    std::uint64_t units = units_needed(a, b);
    EXPECT_EQ(run(a, b, units), full);
    EXPECT_EQ(run(a, b, units - 1), std::nullopt);
  }
}

}  // namespace compare_test
}  // namespace
}  // namespace quorl::line_diff
