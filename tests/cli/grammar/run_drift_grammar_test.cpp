// The grammar of `run drift` under the real root: the record its entry reads
// (the Run positional, the optional Checkpoint, the limit always delivered),
// the limits it leaves to the analysis, and what it refuses.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/run_drift.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace run_drift_grammar_test {

const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '1');

std::expected<RunDriftArguments, std::string> parse_drift(std::vector<std::string> words) {
  words.insert(words.begin(), {"run", "drift"});
  return leaf_records::read_leaf<RunDriftArguments>(words);
}

TEST(RunDriftGrammar, TheRunIsPositionalAndTheLimitAlwaysDelivered) {
  const auto identity = leaf_records::leaf_identity({"run", "drift", kRun});
  EXPECT_EQ(identity.value_or(identity.has_value() ? "" : identity.error()), "run.drift");
  const auto bare = parse_drift({kRun}).value();
  EXPECT_EQ(bare.id.to_string(), kRun);
  EXPECT_FALSE(bare.checkpoint.has_value());
  EXPECT_EQ(bare.detail_limit, 100u);

  const auto full = parse_drift({"--detail-limit", "7", kRun, "--checkpoint", kCheckpoint}).value();
  EXPECT_EQ(full.id.to_string(), kRun);
  ASSERT_TRUE(full.checkpoint.has_value());
  EXPECT_EQ(full.checkpoint->to_string(), kCheckpoint);
  EXPECT_EQ(full.detail_limit, 7u);

  // 0 and 1,001 are the analysis's to refuse; any 16-bit value parses.
  EXPECT_EQ(parse_drift({kRun, "--detail-limit", "0"}).value().detail_limit, 0u);
  EXPECT_EQ(parse_drift({kRun, "--detail-limit", "65535"}).value().detail_limit, 65535u);
}

TEST(RunDriftGrammar, RefusesWhatIsNotARunCheckpointOrSixteenBitLimit) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {kCheckpoint},
      {kRun, "--checkpoint", kRun},
      {kRun, "--detail-limit", "65536"},
      {kRun, "--detail-limit", "-1"},
      {kRun, "--detail-limit", ""},
      {kRun, "--checkpoint", kCheckpoint, "--checkpoint", kCheckpoint},
      {kRun, kRun},
  };
  for (const auto& words : refused) {
    const auto parsed = parse_drift(words);
    EXPECT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    if (!parsed) {
      EXPECT_TRUE(parsed.error().starts_with("error: ")) << parsed.error();
    }
  }
}

}  // namespace run_drift_grammar_test
}  // namespace
}  // namespace quorl::cli
