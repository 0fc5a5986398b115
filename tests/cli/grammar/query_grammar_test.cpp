// The grammar of `query correlate` under the real root: the record its entry
// reads (positional Checkpoints, raw path bytes, the maxima always
// delivered), the values it leaves to the correlation, and what it refuses.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/query.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace query_grammar_test {

const std::string kBefore = "checkpoint:v1:b3:" + std::string(64, '1');
const std::string kAfter = "checkpoint:v1:b3:" + std::string(64, '2');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');

std::expected<QueryCorrelateArguments, std::string> parse_correlate(std::vector<std::string> words) {
  words.insert(words.begin(), {"query", "correlate"});
  return leaf_records::read_leaf<QueryCorrelateArguments>(words);
}

TEST(QueryCorrelateGrammar, CheckpointsArePositionalAndTheMaximaAlwaysDelivered) {
  EXPECT_EQ(leaf_records::leaf_identity({"query", "correlate", kBefore, kAfter}), "query.correlate");
  const auto bare = parse_correlate({kBefore, kAfter}).value();
  EXPECT_EQ(bare.before.to_string(), kBefore);
  EXPECT_EQ(bare.after.to_string(), kAfter);
  EXPECT_EQ(bare.path, std::nullopt);
  EXPECT_EQ(bare.maximum_candidate_pairs, 4096u);
  EXPECT_EQ(bare.maximum_candidates_per_target, 64u);

  // The path is kept as its raw bytes, whatever they are; options may come
  // before the positionals.
  const auto full = parse_correlate({"--maximum-candidates-per-target", "2", kBefore, "--path", "dir/b\xff",
                                     kAfter, "--maximum-candidate-pairs", "7"})
                        .value();
  EXPECT_EQ(full.before.to_string(), kBefore);
  EXPECT_EQ(full.after.to_string(), kAfter);
  EXPECT_EQ(full.path, std::optional<std::string>("dir/b\xff"));
  EXPECT_EQ(full.maximum_candidate_pairs, 7u);
  EXPECT_EQ(full.maximum_candidates_per_target, 2u);
}

// The correlation refuses maxima outside its ranges with its own messages;
// the grammar takes any unsigned number.
TEST(QueryCorrelateGrammar, MaximaOutsideTheCorrelationsRangesPassTheGrammar) {
  const auto wide = parse_correlate({kBefore, kAfter, "--maximum-candidate-pairs", "4097",
                                     "--maximum-candidates-per-target", "0"})
                        .value();
  EXPECT_EQ(wide.maximum_candidate_pairs, 4097u);
  EXPECT_EQ(wide.maximum_candidates_per_target, 0u);
  EXPECT_EQ(parse_correlate({kBefore, kAfter, "--maximum-candidate-pairs", "18446744073709551615"})
                .value()
                .maximum_candidate_pairs,
            18446744073709551615u);
}

TEST(QueryCorrelateGrammar, RefusalsAreUsageErrors) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {kBefore},
      {kBefore, kAfter, "extra"},
      {kRun, kAfter},
      {kBefore, "checkpoint:v1:b3:12"},
      {"--before", kBefore, kAfter},
      {kBefore, "--at", kAfter},
      {kBefore, kAfter, "--maximum-candidate-pairs", "-1"},
      {kBefore, kAfter, "--maximum-candidates-per-target", "many"},
      {kBefore, kAfter, "--maximum-candidate-pairs", "18446744073709551616"},
      {kBefore, kAfter, "--path"},
  };
  for (const auto& words : refused) {
    const auto parsed = parse_correlate(words);
    ASSERT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    EXPECT_FALSE(parsed.error().starts_with("<")) << leaf_records::shown(words) << "\n" << parsed.error();
  }
}

// The group word alone answers with the group's help, which lists its
// subcommands; a word the group does not define is refused.
TEST(QueryCorrelateGrammar, GroupWithoutASubcommandShowsItsHelp) {
  const std::string help = leaf_records::usage_error({"query"});
  EXPECT_NE(help.find("Run bounded versioned discovery and provenance projections"), std::string::npos) << help;
  EXPECT_NE(help.find("correlate"), std::string::npos) << help;
  EXPECT_NE(help.find("Correlate exact and modified move/copy candidates without changing Integration behavior"),
            std::string::npos)
      << help;
  EXPECT_NE(leaf_records::usage_error({"query", "correlations", kBefore, kAfter}), "<parsed>");
}

}  // namespace query_grammar_test
}  // namespace
}  // namespace quorl::cli
