// The grammar of `query current-origin` under the real root: the record its
// entry reads (raw path bytes, at most one range option, the alternative
// limit defaulting to 8 and bounded to 1..16) and what it refuses as a usage
// error. No range option at all passes the grammar: the arm refuses it once
// the repository is found.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/query_current_origin.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace query_current_origin_grammar_test {

// Puts `query current-origin` in front of the given words and reads them into a record or an error
// text. One test compares whole records for accepted words, another runs a table of refused ones,
// and the last checks where the command stands in the help of the `query` group. The tests share
// no mutable state, so their order does not matter.
std::expected<QueryCurrentOriginArguments, std::string> parse(std::vector<std::string> words) {
  words.insert(words.begin(), {"query", "current-origin"});
  return leaf_records::read_leaf<QueryCurrentOriginArguments>(words);
}

TEST(QueryCurrentOriginGrammar, TheRecordItsEntryReads) {
  EXPECT_EQ(leaf_records::leaf_identity({"query", "current-origin", "p"}), "query.current-origin");
  using Range = std::optional<HalfOpenRangeArgument>;
  // The expected record lists path, bytes, lines, hunk and alternative limit in that order. The
  // first row gives no range and the others one each, and the limits 1 and 16 are the two ends of
  // the accepted range. The second row also shows that a range start may carry a plus sign:
  // "+0:65536" reads as 0 to 65536.
  const struct {
    std::vector<std::string> words;
    QueryCurrentOriginArguments record;
  } rows[] = {
      {{"dir/p\xff"}, {"dir/p\xff", std::nullopt, std::nullopt, std::nullopt, 8}},
      {{"--bytes", "+0:65536", "dir/p\xff"}, {"dir/p\xff", Range{{0, 65'536}}, std::nullopt, std::nullopt, 8}},
      {{"dir/p\xff", "--lines", "1:2", "--alternative-limit", "1"},
       {"dir/p\xff", std::nullopt, Range{{1, 2}}, std::nullopt, 1}},
      {{"--alternative-limit", "16", "dir/p\xff", "--hunk", "18446744073709551615"},
       {"dir/p\xff", std::nullopt, std::nullopt, 18'446'744'073'709'551'615u, 16}},
  };
  for (const auto& row : rows) {
    const auto parsed = parse(row.words);
    // The error text is streamed only when the assertion fails, which is the one case where
    // error() may be read.
    ASSERT_TRUE(parsed.has_value()) << leaf_records::shown(row.words) << "\n" << parsed.error();
    EXPECT_EQ(*parsed, row.record) << leaf_records::shown(row.words);
  }
}

TEST(QueryCurrentOriginGrammar, RefusalsAreUsageErrors) {
  // Rows about the limit mostly carry a valid --lines, so the limit is what gets them refused; 0
  // and 17 lie just outside 1..16. "2:2" is an empty half-open range, and 18446744073709551616 is
  // one more than 64 unsigned bits hold.
  const std::vector<std::vector<std::string>> refused = {
      {"p", "--bytes", "0:1", "--lines", "1:2"},
      {"p", "--lines", "1:2", "--bytes", "0:1"},
      {"p", "--bytes", "0:1", "--hunk", "0"},
      {"p", "--hunk", "0", "--lines", "1:2"},
      {"p", "--lines", "1:2", "--alternative-limit", "0"},
      {"p", "--lines", "1:2", "--alternative-limit", "17"},
      {"p", "--lines", "1:2", "--alternative-limit", "-1"},
      {"p", "--lines", "1:2", "--alternative-limit", ""},
      {"p", "--lines", "1:2", "--alternative-limit", "1", "--alternative-limit", "2"},
      {"p", "--bytes", "2:2"},
      {"p", "--lines", ":2"},
      {"p", "--hunk", "18446744073709551616"},
      {"p", "extra"},
      {"--lines", "1:2"},
      {"p", "--before", "checkpoint:v1:b3:" + std::string(64, '1')},
  };
  for (const auto& words : refused) {
    const auto parsed = parse(words);
    ASSERT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    // Failing to parse is not enough: an answer that begins with "<" does not count as a refusal.
    EXPECT_FALSE(parsed.error().starts_with("<")) << leaf_records::shown(words) << "\n" << parsed.error();
  }
}

TEST(QueryCurrentOriginGrammar, ListedInTheGroupsHelpBetweenOriginAndCorrelate) {
  const std::string help = leaf_records::usage_error({"query"});
  const auto origin = help.find("Attribute one byte, line, or exact-diff hunk range across two Checkpoints");
  const auto current = help.find("Trace a range in current canonical main to its accepted lifecycle and alternatives");
  // A missing entry gives npos, the largest size_t. That is why this position is asserted first,
  // while a missing origin line needs no check of its own: npos can never be less than current.
  ASSERT_NE(current, std::string::npos) << help;
  EXPECT_LT(origin, current) << help;
  EXPECT_LT(current, help.find("Correlate exact and modified move/copy candidates")) << help;
}

}  // namespace query_current_origin_grammar_test
}  // namespace
}  // namespace quorl::cli
