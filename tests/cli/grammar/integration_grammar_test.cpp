// The grammars of the commands that start and follow Integration Runs
// (`integration`, `transplant`, `revert`) under the real root: the records
// their entries read and the usage errors of what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/integration.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace integration_grammar_test {

// Sends complete command lines for starting and applying Integration Runs through the real parser
// and checks what comes back. Accepted lines become records through leaf_record, which fails the
// test and throws if the words reach another entry or are refused. Refused lines are turned into
// text by usage_error and searched for a telling fragment. The IDs are well formed and each
// repeats its own digit, so one that lands in the wrong field can't compare equal by chance.
const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kRunA = "run:v1:b3:" + std::string(64, '3');
const std::string kRunB = "run:v1:b3:" + std::string(64, '6');
const std::string kEvent = "event:v1:b3:" + std::string(64, '4');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '5');

using leaf_records::leaf_identity;
using leaf_records::leaf_record;

using leaf_records::usage_error;

// Supplies the required options of `integration start` except the source, so that a caller can
// leave the source out to provoke the error. The given words go last, which also lets a caller
// repeat an option that is already there.
std::vector<std::string> start_with(std::vector<std::string> sources) {
  std::vector<std::string> words{"integration", "start", "--change", kChange, "--actor", kActor,
                                 "--expected-main-event", kEvent, "--idempotency-key", "k"};
  words.insert(words.end(), sources.begin(), sources.end());
  return words;
}

TEST(IntegrationGrammar, StartKeepsEverySourceUnderEitherNameInOrder) {
  // The two names alternate and kRunB comes twice. Getting B, A, B back shows that both names fill
  // one list, that values are not grouped by name, and that duplicates stay.
  const auto start = leaf_record<IntegrationStartArguments>(
      start_with({"--candidate", kRunB, "--source-candidate", kRunA, "--candidate", kRunB}));
  std::vector<std::string> sources;
  for (const history::RunId& run : start.source_candidate) sources.push_back(run.to_string());
  EXPECT_EQ(sources, (std::vector{kRunB, kRunA, kRunB}));
  // No --mode was given, so this is the default.
  EXPECT_EQ(start.mode, RunModeArgument::Normal);
  EXPECT_EQ(start.change.to_string(), kChange);
  EXPECT_EQ(start.actor.to_string(), kActor);
  EXPECT_EQ(start.expected_main_event.to_string(), kEvent);
  EXPECT_EQ(start.idempotency_key, "k");

  auto speculative = start_with({"--source-candidate", kRunA, "--mode", "speculative"});
  EXPECT_EQ(leaf_record<IntegrationStartArguments>(speculative).mode, RunModeArgument::Speculative);
}

TEST(IntegrationGrammar, TransplantAndRevertTakeTheirOneSourceUnderEitherName) {
  const std::vector<std::string> common{"--change", kChange, "--actor", kActor, "--expected-main-event", kEvent,
                                        "--idempotency-key", "k"};
  // Both spellings must fill the same field. Here that field holds a single ID, where `integration
  // start` has a list.
  for (const std::string name : {"--candidate", "--source-candidate"}) {
    std::vector<std::string> words{"transplant", name, kRunA};
    words.insert(words.end(), common.begin(), common.end());
    const auto transplant = leaf_record<TransplantArguments>(words);
    EXPECT_EQ(transplant.source_candidate.to_string(), kRunA) << name;
    EXPECT_EQ(transplant.mode, RunModeArgument::Normal);
  }
  for (const std::string name : {"--acceptance-event", "--source-acceptance-event"}) {
    // The mode stands between the source and the common options, so the order of the options is
    // not fixed.
    std::vector<std::string> words{"revert", name, kEvent, "--mode", "speculative"};
    words.insert(words.end(), common.begin(), common.end());
    const auto revert = leaf_record<RevertArguments>(words);
    EXPECT_EQ(revert.source_acceptance_event.to_string(), kEvent) << name;
    EXPECT_EQ(revert.mode, RunModeArgument::Speculative);
  }
  // leaf_identity answers an expected whose error side is also a string. Comparing it with a plain
  // value is true just when it holds a value, so an error text can't pass for an identity.
  EXPECT_EQ(leaf_identity({"transplant", "--candidate", kRunA, "--change", kChange, "--actor", kActor,
                           "--expected-main-event", kEvent, "--idempotency-key", "k"}),
            "transplant");
  EXPECT_EQ(leaf_record<IntegrationApplyArguments>({"integration", "apply", kRunA, "--idempotency-key", "k"}).id
                .to_string(),
            kRunA);
}

TEST(IntegrationGrammar, UsageErrorsNameWhatIsRefused) {
  struct Case {
    std::vector<std::string> words;
    std::string fragment;
  };
  // A bare `integration` counts as a usage error whose text includes the description of the
  // command. A missing source is reported as --source-candidate even though --candidate works too.
  // Giving `transplant` one source under each name is refused as a repeat, because both names are
  // one option that takes one value. Wrong-kind IDs are otherwise well formed, so the kind check
  // is what refuses them.
  const std::vector<Case> cases = {
      {{"integration"}, "Start, apply, and inspect provenance-preserving Integration Runs"},
      {start_with({}), "--source-candidate <SOURCE_CANDIDATE>"},
      {start_with({"--source-candidate", kChange}), "expected run id"},
      {start_with({"--source-candidate", kRunA, "--mode", "dry"}), "invalid value 'dry' for '--mode <MODE>'"},
      {start_with({"--source-candidate", kRunA, "--expected-main-event", kEvent}),
       "'--expected-main-event <EXPECTED_MAIN_EVENT>' cannot be used multiple times"},
      {{"integration", "start", "--source-candidate", kRunA, "--actor", kActor, "--expected-main-event", kEvent,
        "--idempotency-key", "k"},
       "--change <CHANGE>"},
      {{"integration", "start", "--source-candidate", kRunA, "--change", kChange, "--actor", kActor,
        "--expected-main-event", kChange, "--idempotency-key", "k"},
       "expected event ID"},
      {{"integration", "apply", kRunA}, "--idempotency-key <IDEMPOTENCY_KEY>"},
      {{"integration", "apply", "--idempotency-key", "k"}, "<ID>"},
      {{"integration", "apply", kChange, "--idempotency-key", "k"}, "expected run id"},
      {{"transplant", "--candidate", kRunA, "--source-candidate", kRunA, "--change", kChange, "--actor", kActor,
        "--expected-main-event", kEvent, "--idempotency-key", "k"},
       "cannot be used multiple times"},
      {{"transplant", "--candidate", kActor, "--change", kChange, "--actor", kActor, "--expected-main-event", kEvent,
        "--idempotency-key", "k"},
       "expected run id"},
      {{"revert", "--source-acceptance-event", kCheckpoint, "--change", kChange, "--actor", kActor,
        "--expected-main-event", kEvent, "--idempotency-key", "k"},
       "expected event ID"},
      {{"revert", "--change", kChange, "--actor", kActor, "--expected-main-event", kEvent, "--idempotency-key", "k"},
       "--source-acceptance-event <SOURCE_ACCEPTANCE_EVENT>"},
  };
  for (const auto& c : cases) {
    const std::string text = usage_error(c.words);
    // The search is case-sensitive, and the messages are not uniform: "expected run id" but
    // "expected event ID". If a line parses after all, the text is "<parsed>", which contains none
    // of the fragments, so the case fails.
    EXPECT_NE(text.find(c.fragment), std::string::npos) << leaf_records::shown(c.words) << "\n" << text;
  }
}

}  // namespace integration_grammar_test
}  // namespace
}  // namespace quorl::cli
