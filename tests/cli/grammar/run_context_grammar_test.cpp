// The grammar of `run context` under the real root: the record its entry
// reads (defaults, lists in command-line order, raw path-scope bytes, the
// comma split of --expand only), the subject rules it enforces, and what it
// leaves to the command's run time.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/run_context.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace run_context_grammar_test {

const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kActor = "actor:v1:b3:" + std::string(64, '4');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '1');

std::expected<RunContextArguments, std::string> parse_context(std::vector<std::string> words) {
  words.insert(words.begin(), {"run", "context"});
  return leaf_records::read_leaf<RunContextArguments>(words);
}

TEST(RunContextGrammar, DefaultsAndListsAsGiven) {
  const auto identity = leaf_records::leaf_identity({"run", "context", "--run", kRun});
  EXPECT_EQ(identity.value_or(identity.has_value() ? "" : identity.error()), "run.context");
  const auto bare = parse_context({"--run", kRun}).value();
  EXPECT_EQ(bare.run->to_string(), kRun);
  EXPECT_EQ(bare.document_version, 3u);
  EXPECT_EQ(bare.attempt_limit, 20u);
  EXPECT_EQ(bare.overlap_limit, 50u);
  EXPECT_FALSE(bare.detail.has_value());
  EXPECT_TRUE(bare.expand.empty());
  EXPECT_FALSE(bare.operation.has_value());

  const std::string raw_scope = std::string("src/\xff\xfe/**");
  const auto full = parse_context({"--change", kChange, "--actor", kActor, "--base-checkpoint", kCheckpoint,
                                   "--target", "b,c", "--target", "a", "--target", "a", "--path-scope", raw_scope,
                                   "--tag", "x,y", "--operation", "edit", "--attempt-limit", "0", "--overlap-limit",
                                   "65535", "--document-version", "1", "--detail", "summary", "--expand",
                                   "evidence,candidate", "--expand", "candidate"})
                        .value();
  EXPECT_FALSE(full.run.has_value());
  EXPECT_EQ(full.change->to_string(), kChange);
  EXPECT_EQ(full.actor->to_string(), kActor);
  EXPECT_EQ(full.base_checkpoint->to_string(), kCheckpoint);
  // A comma stays inside a target or tag; duplicates and order are kept.
  EXPECT_EQ(full.target, (std::vector<std::string>{"b,c", "a", "a"}));
  EXPECT_EQ(full.tag, (std::vector<std::string>{"x,y"}));
  EXPECT_EQ(full.path_scope, (std::vector<std::string>{raw_scope}));
  EXPECT_EQ(full.operation, "edit");
  // Limits and version 1 with --detail are the run time's to refuse.
  EXPECT_EQ(full.attempt_limit, 0u);
  EXPECT_EQ(full.overlap_limit, 65535u);
  EXPECT_EQ(full.document_version, 1u);
  EXPECT_EQ(full.detail, ListDetailArgument::Summary);
  EXPECT_EQ(full.expand,
            (std::vector<RunContextExpansionArgument>{RunContextExpansionArgument::Evidence,
                                                      RunContextExpansionArgument::Candidate,
                                                      RunContextExpansionArgument::Candidate}));

  // No subject at all parses; the command refuses it when it runs.
  EXPECT_TRUE(parse_context({}).has_value());
}

TEST(RunContextGrammar, RefusesMixedOrPartialSubjectsAndBadValues) {
  const std::vector<std::vector<std::string>> refused = {
      {"--run", kRun, "--change", kChange},
      {"--run", kRun, "--actor", kActor},
      {"--change", kChange, "--actor", kActor},
      {"--base-checkpoint", kCheckpoint},
      {"--run", kChange},
      {"--run", kRun, "--document-version", "0"},
      {"--run", kRun, "--document-version", "4"},
      {"--run", kRun, "--attempt-limit", "65536"},
      {"--run", kRun, "--expand", "run"},
      {"--run", kRun, "--detail", "Full"},
      {"--run", kRun, "--run", kRun},
  };
  for (const auto& words : refused) {
    const auto parsed = parse_context(words);
    EXPECT_FALSE(parsed.has_value()) << leaf_records::shown(words);
    if (!parsed) {
      EXPECT_TRUE(parsed.error().starts_with("error: ")) << parsed.error();
    }
  }
}

}  // namespace run_context_grammar_test
}  // namespace
}  // namespace quorl::cli
