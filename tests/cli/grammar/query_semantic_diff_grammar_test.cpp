// The grammar of `query semantic-diff` under the real root: the record its
// entry reads (raw path bytes, --at filling `after`, the three defaults) and
// what it refuses as a usage error, with the texts of the refusals that
// name a bound or a token.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/query_semantic_diff.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace query_semantic_diff_grammar_test {

// Checks accepted lines field by field and refused lines by a piece of their usage text. Both
// tables go through parse, which adds the subcommand words, so rows hold only what follows them.
// The last test looks at the help of the `query` group and compares where two descriptions stand.
// kBefore and kAfter are of the same kind and differ only in their digits, so a record with the
// two exchanged would be noticed; kRun serves as an ID of the wrong kind.
const std::string kBefore = "checkpoint:v1:b3:" + std::string(64, '1');
const std::string kAfter = "checkpoint:v1:b3:" + std::string(64, '2');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');

std::expected<QuerySemanticDiffArguments, std::string> parse(std::vector<std::string> words) {
  words.insert(words.begin(), {"query", "semantic-diff"});
  return leaf_records::read_leaf<QuerySemanticDiffArguments>(words);
}

TEST(QuerySemanticDiffGrammar, TheRecordItsEntryReads) {
  EXPECT_EQ(leaf_records::leaf_identity({"query", "semantic-diff", "p", "--before", kBefore, "--at", kAfter}),
            "query.semantic-diff");
  // Only the language, offset and limit vary between rows; path, before and after are the same in
  // each and are compared with fixed texts in the loop. The rows move the positional path and the
  // options around, so the order of words must not matter. 4294967295 is the largest 32-bit offset
  // and 1000 the largest limit accepted.
  const struct {
    std::vector<std::string> words;
    SemanticLanguageArgument language;
    std::uint32_t offset;
    std::uint16_t limit;
  } rows[] = {
      {{"src/a.rs\xff", "--before", kBefore, "--at", kAfter}, SemanticLanguageArgument::Auto, 0, 100},
      {{"--at", kAfter, "--language", "rust", "src/a.rs\xff", "--before", kBefore}, SemanticLanguageArgument::Rust,
       0, 100},
      {{"src/a.rs\xff", "--before", kBefore, "--at", kAfter, "--language", "auto", "--offset", "4294967295",
        "--limit", "1000"},
       SemanticLanguageArgument::Auto, 4'294'967'295u, 1'000},
      {{"src/a.rs\xff", "--limit", "1", "--before", kBefore, "--at", kAfter, "--offset", "7"},
       SemanticLanguageArgument::Auto, 7, 1},
  };
  for (const auto& row : rows) {
    const auto parsed = parse(row.words);
    // Stops before parsed is dereferenced, which would be undefined behaviour without a record.
    ASSERT_TRUE(parsed.has_value()) << leaf_records::shown(row.words) << "\n" << parsed.error();
    EXPECT_EQ(parsed->path, "src/a.rs\xff");
    EXPECT_EQ(parsed->before.to_string(), kBefore);
    EXPECT_EQ(parsed->after.to_string(), kAfter);
    EXPECT_EQ(parsed->language, row.language) << leaf_records::shown(row.words);
    EXPECT_EQ(parsed->offset, row.offset) << leaf_records::shown(row.words);
    EXPECT_EQ(parsed->limit, row.limit) << leaf_records::shown(row.words);
  }
}

TEST(QuerySemanticDiffGrammar, RefusalsAreUsageErrors) {
  // A complete, acceptable line: each row built from it by `with` is refused for the added words
  // alone.
  const std::vector<std::string> both = {"p.rs", "--before", kBefore, "--at", kAfter};
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = both;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  };
  // The limit is bounded by the grammar itself: 0 and 1001 lie just outside 1..=1000, and the
  // refusal quotes both the number and the range. For the offset, 4294967296 is one past the
  // 32-bit maximum. Language names are matched with their case, so "RUST" is refused where "rust"
  // is read. The later rows leave out a required part, use --after where the option is --at, or
  // give a Run ID as a Checkpoint.
  const struct {
    std::vector<std::string> words;
    std::string contains;  // a piece of the usage text, when the refusal names one
  } refused[] = {
      {with({"--limit", "0"}), "0 is not in 1..=1000"},
      {with({"--limit", "1001"}), "1001 is not in 1..=1000"},
      {with({"--limit", "65536"}), ""},
      {with({"--offset", "4294967296"}), "4294967296 is not in 0..=4294967295"},
      {with({"--offset", "-1"}), ""},
      {with({"--offset", "+1"}), ""},
      {with({"--language", "RUST"}), "RUST"},
      {with({"--language", "c"}), ""},
      {with({"--language", ""}), ""},
      {with({"--language", "rust", "--language", "auto"}), ""},
      {with({"--limit", "1", "--limit", "2"}), ""},
      {with({"extra"}), ""},
      {{"--before", kBefore, "--at", kAfter}, ""},
      {{"p.rs", "--at", kAfter}, ""},
      {{"p.rs", "--before", kBefore}, ""},
      {{"p.rs", "--before", kBefore, "--after", kAfter}, ""},
      {{"p.rs", "--before", kRun, "--at", kAfter}, ""},
      {{"p.rs", kBefore, kAfter}, ""},
  };
  for (const auto& row : refused) {
    const auto parsed = parse(row.words);
    ASSERT_FALSE(parsed.has_value()) << leaf_records::shown(row.words);
    EXPECT_FALSE(parsed.error().starts_with("<")) << leaf_records::shown(row.words) << "\n" << parsed.error();
    EXPECT_NE(parsed.error().find(row.contains), std::string::npos)
        << leaf_records::shown(row.words) << "\n" << parsed.error();
  }
}

TEST(QuerySemanticDiffGrammar, HelpListsItsOptionsAfterRegression) {
  const std::string group = leaf_records::usage_error({"query"});
  const auto semantic = group.find("Compare named Rust definitions while retaining exact immutable source anchors");
  // Must hold before the comparison below: npos is the largest size_t, so a missing description
  // would otherwise count as standing after the regression one.
  ASSERT_NE(semantic, std::string::npos) << group;
  // If the regression text were missing, find would return npos, which is not less than any
  // position, and the check would fail as it should.
  EXPECT_LT(group.find("Advance a caller-driven regression search"), semantic) << group;
}

}  // namespace query_semantic_diff_grammar_test
}  // namespace
}  // namespace quorl::cli
