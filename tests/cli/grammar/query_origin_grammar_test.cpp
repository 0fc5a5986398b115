// The grammar of `query origin` under the real root: the record its entry
// reads (raw path bytes, --at filling `after`, at most one range option) and
// what it refuses as a usage error. No range option at all passes the
// grammar: the arm refuses it once the repository is found.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/query_origin.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace query_origin_grammar_test {

// Checks `query origin` by putting the two command words in front of each row and reading the
// result as a record or an error text. The accepted rows vary the range option and the word order
// while the path and both Checkpoints stay fixed. The refused rows mostly extend a complete
// command, and a final test looks at the order of the group's help. The two Checkpoints use
// different digits, so swapping before and after would be noticed.
const std::string kBefore = "checkpoint:v1:b3:" + std::string(64, '1');
const std::string kAfter = "checkpoint:v1:b3:" + std::string(64, '2');
const std::string kEvent = "event:v1:b3:" + std::string(64, '3');

// Takes the words by value because it inserts the command words into its own copy; the caller's
// row stays intact for the failure messages.
std::expected<QueryOriginArguments, std::string> parse_origin(std::vector<std::string> words) {
  words.insert(words.begin(), {"query", "origin"});
  return leaf_records::read_leaf<QueryOriginArguments>(words);
}

TEST(QueryOriginGrammar, TheRecordItsEntryReads) {
  EXPECT_EQ(leaf_records::leaf_identity({"query", "origin", "p", "--before", kBefore, "--at", kAfter}),
            "query.origin");
  // Only the range fields are stored per row, since the loop compares the path and Checkpoints
  // with the same constants each time. The hunk value 18446744073709551615 is the largest a 64-bit
  // unsigned field can hold.
  const struct {
    std::vector<std::string> words;
    std::optional<HalfOpenRangeArgument> bytes;
    std::optional<HalfOpenRangeArgument> lines;
    std::optional<std::uint64_t> hunk;
  } rows[] = {
      {{"dir/p\xff", "--before", kBefore, "--at", kAfter}, std::nullopt, std::nullopt, std::nullopt},
      {{"--bytes", "+0:65536", "--at", kAfter, "dir/p\xff", "--before", kBefore},
       HalfOpenRangeArgument{0, 65'536}, std::nullopt, std::nullopt},
      {{"dir/p\xff", "--before", kBefore, "--at", kAfter, "--lines", "1:2"}, std::nullopt,
       HalfOpenRangeArgument{1, 2}, std::nullopt},
      {{"dir/p\xff", "--before", kBefore, "--at", kAfter, "--hunk", "18446744073709551615"}, std::nullopt,
       std::nullopt, 18'446'744'073'709'551'615u},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_origin(row.words);
    ASSERT_TRUE(parsed.has_value()) << leaf_records::shown(row.words) << "\n" << parsed.error();
    EXPECT_EQ(parsed->path, "dir/p\xff");
    EXPECT_EQ(parsed->before.to_string(), kBefore);
    // The words say --at, but the value arrives in the field named after.
    EXPECT_EQ(parsed->after.to_string(), kAfter);
    EXPECT_EQ(parsed->bytes, row.bytes) << leaf_records::shown(row.words);
    EXPECT_EQ(parsed->lines, row.lines) << leaf_records::shown(row.words);
    EXPECT_EQ(parsed->hunk, row.hunk) << leaf_records::shown(row.words);
  }
}

TEST(QueryOriginGrammar, RefusalsAreUsageErrors) {
  // These words are accepted without a range, as the first row of the test above shows, so
  // whatever is appended to them causes the refusal.
  const std::vector<std::string> both = {"p", "--before", kBefore, "--at", kAfter};
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = both;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  };
  // "2:2" is empty, "2:1" runs backwards, "2" has no colon and ":2" has no start. A hunk is
  // stricter than a range bound: "+1" is refused here although "+0:65536" is accepted for --bytes.
  // Further down, --after is no substitute for --at, an event ID cannot serve as a Checkpoint, and
  // the Checkpoints may not be given as positionals.
  const std::vector<std::vector<std::string>> refused = {
      with({"--bytes", "0:1", "--lines", "1:2"}),
      with({"--lines", "1:2", "--bytes", "0:1"}),
      with({"--bytes", "0:1", "--hunk", "0"}),
      with({"--hunk", "0", "--lines", "1:2"}),
      with({"--lines", "1:2", "--lines", "1:3"}),
      with({"--bytes", "2:2"}),
      with({"--bytes", "2:1"}),
      with({"--bytes", "2"}),
      with({"--lines", ":2"}),
      with({"--hunk", "+1"}),
      with({"--hunk", "18446744073709551616"}),
      with({"extra"}),
      {"--before", kBefore, "--at", kAfter},
      {"p", "--at", kAfter},
      {"p", "--before", kBefore},
      {"p", "--before", kBefore, "--after", kAfter},
      {"p", "--before", kEvent, "--at", kAfter},
      {"p", kBefore, kAfter},
  };
  for (const auto& words : refused) {
    const auto parsed = parse_origin(words);
    // Ends the test at the first row that parses, because the next line reads error(), which
    // exists only for a refusal.
    ASSERT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    EXPECT_FALSE(parsed.error().starts_with("<")) << leaf_records::shown(words) << "\n" << parsed.error();
  }
}

TEST(QueryOriginGrammar, ListedInTheGroupsHelpBeforeCorrelate) {
  const std::string help = leaf_records::usage_error({"query"});
  const auto origin = help.find("Attribute one byte, line, or exact-diff hunk range across two Checkpoints");
  // Asserted before the comparison so that a missing entry prints the whole help and stops,
  // instead of comparing npos as if it were a position.
  ASSERT_NE(origin, std::string::npos) << help;
  EXPECT_LT(origin, help.find("Correlate exact and modified move/copy candidates")) << help;
}

}  // namespace query_origin_grammar_test
}  // namespace
}  // namespace quorl::cli
