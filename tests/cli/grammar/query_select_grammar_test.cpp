// The grammar of `query select` under the real root: the selector and
// cursor kept as texts, the page limit any unsigned 16-bit number with 50 by
// default (the query, not the grammar, bounds it), and what it refuses.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/query_select.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace query_select_grammar_test {

// Puts the subcommand words in front of a row's words and reads the record, or the refusal's text,
// from the whole line. The accepting test compares complete records, so a wrong default fails a
// row just as a wrong value does. The refusing test checks that no record comes back and then
// searches the help of the `query` group.
std::expected<QuerySelectArguments, std::string> parse(std::vector<std::string> words) {
  words.insert(words.begin(), {"query", "select"});
  return leaf_records::read_leaf<QuerySelectArguments>(words);
}

TEST(QuerySelectGrammar, TextsAndTheLimit) {
  EXPECT_EQ(leaf_records::leaf_identity({"query", "select", "--selector", "{}"}), "query.select");
  struct Row {
    std::vector<std::string> words;
    QuerySelectArguments expected;
  };
  // The limit rows touch both ends of the 16-bit range, 0 and 65535; a row without --limit expects
  // 50. An empty --cursor is expected as a present, empty text, which differs from std::nullopt
  // for a cursor not given.
  const std::vector<Row> rows = {
      {{"--selector", "{}"}, {"{}", std::nullopt, 50}},
      {{"--selector", "not json", "--cursor", "abc", "--limit", "0"}, {"not json", "abc", 0}},
      {{"--limit", "65535", "--selector", ""}, {"", std::nullopt, 65535}},
      {{"--selector", "selector.json", "--cursor", ""}, {"selector.json", "", 50}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse(row.words).value(), row.expected) << leaf_records::shown(row.words);
}

TEST(QuerySelectGrammar, RefusalsAreUsageErrors) {
  // 65536 is one more than 16 bits hold, and "5x" shows that a number followed by other characters
  // is not cut down to 5.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--cursor", "abc"},
      {"--selector", "{}", "--limit", "65536"},
      {"--selector", "{}", "--limit", "-1"},
      {"--selector", "{}", "--limit", "5x"},
      {"--selector", "{}", "--selector", "{}"},
      {"--selector", "{}", "--cursor", "a", "--cursor", "b"},
      {"--selector"},
      {"--selector", "{}", "extra"},
  };
  for (const auto& words : refused) {
    const auto parsed = parse(words);
    ASSERT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    // A text that starts with "<" is a marker and not a usage error, so it fails the row.
    EXPECT_FALSE(parsed.error().starts_with("<")) << leaf_records::shown(words) << "\n" << parsed.error();
  }
  const std::string help = leaf_records::usage_error({"query"});
  EXPECT_NE(help.find("Evaluate one strict, explicitly versioned selector JSON request against a frozen snapshot"),
            std::string::npos)
      << help;
}

}  // namespace query_select_grammar_test
}  // namespace
}  // namespace quorl::cli
