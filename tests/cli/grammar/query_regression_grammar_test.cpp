// The grammar of `query regression` under the real root: two Event IDs
// required, observations kept as texts in command-line order (none is
// allowed), and what it refuses.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/query_regression.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace query_regression_grammar_test {

// Runs argument lists through parse and checks either the record that comes back or the refusal.
// The first test compares IDs as texts after a round trip through to_string, the second walks a
// table of refused lists and then searches the help of the `query` group. Each ID repeats a digit
// of its own 64 times, so swapped options would show up as unequal texts.
const std::string kGood = "event:v1:b3:" + std::string(64, '1');
const std::string kBad = "event:v1:b3:" + std::string(64, '2');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '3');

// Callers give only the words after the subcommand; taking them by value leaves a row's own list
// unchanged for the failure message.
std::expected<QueryRegressionArguments, std::string> parse(std::vector<std::string> words) {
  words.insert(words.begin(), {"query", "regression"});
  return leaf_records::read_leaf<QueryRegressionArguments>(words);
}

TEST(QueryRegressionGrammar, EventsAndObservationsInOrder) {
  EXPECT_EQ(leaf_records::leaf_identity({"query", "regression", "--good-event", kGood, "--bad-event", kBad}),
            "query.regression");
  const auto bare = parse({"--good-event", kGood, "--bad-event", kBad}).value();
  EXPECT_EQ(bare.good_event.to_string(), kGood);
  EXPECT_EQ(bare.bad_event.to_string(), kBad);
  EXPECT_TRUE(bare.observation.empty());
  // Texts are kept as given, malformed ones too: reading them is the command's work.
  const auto three = parse({"--observation", "{\"b\": 2}", "--bad-event", kBad, "--observation", "not json",
                            "--good-event", kGood, "--observation", ""})
                         .value();
  // The Event options stand between the observations without disturbing their order, and an empty
  // text still counts as an entry.
  EXPECT_EQ(three.observation, (std::vector<std::string>{"{\"b\": 2}", "not json", ""}));
}

TEST(QueryRegressionGrammar, RefusalsAreUsageErrors) {
  // A second --good-event is refused even when it repeats the same value.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--good-event", kGood},
      {"--bad-event", kBad},
      {"--good-event", kCheckpoint, "--bad-event", kBad},
      {"--good-event", kGood, "--bad-event", "event:v1:b3:12"},
      {"--good-event", kGood, "--bad-event", kBad, "--good-event", kGood},
      {"--good-event", kGood, "--bad-event", kBad, "--observation"},
      {"--good-event", kGood, "--bad-event", kBad, kGood},
  };
  for (const auto& words : refused) {
    const auto parsed = parse(words);
    // This must end the test on failure, because error() on a result that holds a record is
    // undefined behaviour.
    ASSERT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    EXPECT_FALSE(parsed.error().starts_with("<")) << leaf_records::shown(words) << "\n" << parsed.error();
  }
  const std::string help = leaf_records::usage_error({"query"});
  EXPECT_NE(help.find("Advance a caller-driven regression search; QUORL never executes the test"), std::string::npos)
      << help;
}

}  // namespace query_regression_grammar_test
}  // namespace
}  // namespace quorl::cli
