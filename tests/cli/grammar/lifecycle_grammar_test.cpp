// The grammars of `actor`, `change`, `run` and `evidence` under the real
// root: the records their entries read (defaults, flags, texts kept byte
// for byte, the option that fills a differently named field) and the usage
// errors of values their types refuse.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/actor.hpp"
#include "grammar/commands/change.hpp"
#include "grammar/commands/evidence.hpp"
#include "grammar/commands/run.hpp"
#include "cli/grammar/leaf_records.hpp"
#include "cli/grammar/usage_texts.hpp"

namespace quorl::cli {
namespace {
namespace lifecycle_grammar_test {

// Feeds command lines of four command groups to the real parser and checks the record that comes
// out, or the usage error that comes instead. Accepted lines pass through leaf_record, which
// throws when no record was read, so the field checks never see a missing one. Refused lines pass
// through usage_error, which answers "<parsed>" if the line was accepted. `change accept` gets the
// most attention, since each of its four declarations can be made by a list option or by a flag
// saying it was not recorded.
const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '4');
// A second run ID, so that a candidate and the other evaluated runs can be told apart, and so that
// order and repeats become visible in a list.
const std::string kOtherRun = "run:v1:b3:" + std::string(64, '5');
const std::string kEvidence = "evidence:v1:b3:" + std::string(64, '6');
const std::string kRationale = "rationale:v1:b3:" + std::string(64, '7');

// `change accept` with `extra` after its required options.
std::vector<std::string> accept_words(std::vector<std::string> extra) {
  // These words alone do not parse: the four declaration pairs are still open, and extra has to
  // settle them or leave one unsettled on purpose.
  std::vector<std::string> words = {"change", "accept", kChange, "--candidate", kRun, "--actor", kActor,
                                    "--idempotency-key", "k"};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

using leaf_records::leaf_record;

using leaf_records::usage_error;

TEST(LifecycleGrammar, RunRecordsTakeTheirDefaultsAndFlags) {
  // Returns the record by value, so each check below parses its own line and carries nothing over
  // from the one before.
  const auto start = [](std::vector<std::string> extra) {
    std::vector<std::string> words = {
        "run", "start", "--change", kChange, "--actor", kActor, "--base-checkpoint", kCheckpoint, "--idempotency-key",
        "k"};
    words.insert(words.end(), extra.begin(), extra.end());
    return leaf_record<RunStartArguments>(words);
  };
  EXPECT_EQ(start({}).mode, RunModeArgument::Normal);
  EXPECT_EQ(start({"--mode", "speculative"}).mode, RunModeArgument::Speculative);
  EXPECT_EQ(start({}).base_checkpoint.to_string(), kCheckpoint);

  const auto complete = [](std::vector<std::string> words) { return leaf_record<RunCompleteArguments>(words); };
  EXPECT_FALSE(complete({"run", "complete", kRun, "--checkpoint", kCheckpoint, "--idempotency-key", "k"}).candidate);
  // Here --candidate is a flag and takes no value, so the next word is read as an option again.
  // Under `change accept` the option of the same name takes a run ID.
  EXPECT_TRUE(complete({"run", "complete", kRun, "--candidate", "--checkpoint", kCheckpoint, "--idempotency-key", "k"})
                  .candidate);

  const auto fail = leaf_record<RunFailArguments>({"run", "fail", kRun, "--idempotency-key", "k"});
  EXPECT_EQ(fail.checkpoint, std::nullopt);
  EXPECT_EQ(fail.reason, std::nullopt);
  // An empty reason is a given reason: the field holds an empty string, which differs from the
  // nullopt of a line without --reason. Code that reads the record must keep the two apart.
  const auto empty_reason =
      leaf_record<RunFailArguments>({"run", "fail", kRun, "--reason", "", "--idempotency-key", "k"});
  EXPECT_EQ(empty_reason.reason, std::optional<std::string>(""));

  const auto list = leaf_record<RunListArguments>({"run", "list"});
  EXPECT_EQ(list.order, ListOrderArgument::OldestFirst);
  // As a filter, the mode has no default and stays absent, whereas `run start` falls back to
  // Normal. The order does have a default.
  EXPECT_EQ(list.mode, std::nullopt);
  EXPECT_FALSE(list.pagination.page_request().has_value());
}

TEST(LifecycleGrammar, TextsReachTheirFieldsUnchanged) {
  // Empty and padded texts pass the grammar untouched. The value of --type ends up in actor_type,
  // and in evidence_type for `evidence attach` below.
  const auto reg = leaf_record<ActorRegisterArguments>(
      {"actor", "register", "--type", "", "--name", " spaced ", "--idempotency-key", "k"});
  EXPECT_EQ(reg.actor_type, "");
  EXPECT_EQ(reg.name, " spaced ");
  EXPECT_EQ(reg.system, std::nullopt);

  // The same change is given as the one superseded and as its successor. The grammar accepts this,
  // since it looks at each ID by itself.
  const auto supersede =
      leaf_record<ChangeSupersedeArguments>({"change", "supersede", kChange, "--by", kChange, "--actor", kActor,
                                             "--reason", "why\nnot", "--idempotency-key", "k"});
  EXPECT_EQ(supersede.reason, std::optional<std::string>("why\nnot"));
  EXPECT_EQ(supersede.by.to_string(), kChange);

  // A lone "-" is taken as the value of --artifact and not as the start of another option.
  const auto attach = leaf_record<EvidenceAttachArguments>({"evidence", "attach", "--actor", kActor, "--run", kRun,
                                                            "--checkpoint", kCheckpoint, "--type", "lint", "--result",
                                                            "pass", "--artifact", "-", "--idempotency-key", "k"});
  EXPECT_EQ(attach.evidence_type, "lint");
  EXPECT_EQ(attach.artifact, std::optional<std::string>("-"));
  EXPECT_EQ(attach.command, std::nullopt);
}

TEST(LifecycleGrammar, AcceptKeepsEachDeclarationOrItsNotRecordedFlag) {
  // Three declarations are made by lists and the evidence by its flag. The criterion "b, c" must
  // stay one entry, which shows that values are not split at commas, and " a" must keep its space.
  // Repeated options are mixed with others, and each list still collects its own values in order.
  const auto accept = leaf_record<ChangeAcceptArguments>(accept_words(
      {"--evaluated-candidate", kOtherRun, "--criterion", "b, c", "--evaluated-candidate", kRun, "--criterion", " a",
       "--evaluated-candidate", kOtherRun, "--evidence-not-recorded", "--used-rationale", kRationale}));
  EXPECT_EQ(accept.id.to_string(), kChange);
  EXPECT_EQ(accept.candidate.to_string(), kRun);
  EXPECT_EQ(accept.actor.to_string(), kActor);
  EXPECT_EQ(accept.idempotency_key, "k");
  std::vector<std::string> evaluated;
  for (const history::RunId& run : accept.evaluated_candidate) evaluated.push_back(run.to_string());
  EXPECT_EQ(evaluated, (std::vector<std::string>{kOtherRun, kRun, kOtherRun}));  // order and duplicates kept
  EXPECT_FALSE(accept.evaluated_not_recorded);
  EXPECT_EQ(accept.criterion, (std::vector<std::string>{"b, c", " a"}));
  EXPECT_FALSE(accept.criteria_not_recorded);
  EXPECT_TRUE(accept.used_evidence.empty());
  EXPECT_TRUE(accept.evidence_not_recorded);
  // The size is asserted first because the next line indexes the vector, which has no bounds
  // check.
  ASSERT_EQ(accept.used_rationale.size(), 1u);
  EXPECT_EQ(accept.used_rationale[0].to_string(), kRationale);
  EXPECT_FALSE(accept.rationales_not_recorded);

  // The opposite case: four flags and no lists. Flags and lists are separate fields, so an empty
  // list alone doesn't say that the declaration was marked as not recorded.
  const auto nothing = leaf_record<ChangeAcceptArguments>(accept_words(
      {"--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded"}));
  EXPECT_TRUE(nothing.evaluated_not_recorded && nothing.criteria_not_recorded && nothing.evidence_not_recorded &&
              nothing.rationales_not_recorded);
  EXPECT_TRUE(nothing.evaluated_candidate.empty() && nothing.criterion.empty() && nothing.used_evidence.empty() &&
              nothing.used_rationale.empty());
}

// Each declaration pair of `change accept` demands exactly one side: with
// neither the list option is missing, with both the first given is refused
// with the other. The usage line keeps what stays valid of the line.
TEST(LifecycleGrammar, AcceptDeclarationPairsAreUsageErrorsWithoutOrWithBothSides) {
  using usage_texts::with_usage;
  // Common start of the usage lines, with the required options in a fixed order and placeholders
  // for their values. The trailing space matters, since each case appends its own options
  // directly.
  const std::string kUsage =
      "quorl change accept --candidate <CANDIDATE> --actor <ACTOR> --idempotency-key <IDEMPOTENCY_KEY> ";
  // The first four cases leave out one pair each; the missing list option is then shown after the
  // flags that were given and before <ID>, whichever pair it belongs to. The other four give both
  // sides of one pair. In the criteria case the flag comes first, so the message starts with the
  // flag and the usage line keeps it and drops --criterion. In the rationale case the list option
  // comes first and is the one kept.
  const struct {
    std::vector<std::string> extra;
    std::string text;
  } cases[] = {
      {{"--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded"},
       with_usage("the following required arguments were not provided:\n  --evaluated-candidate <EVALUATED_CANDIDATE>",
                  kUsage + "--criteria-not-recorded --evidence-not-recorded --rationales-not-recorded "
                           "--evaluated-candidate <EVALUATED_CANDIDATE> <ID>")},
      {{"--evaluated-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded"},
       with_usage("the following required arguments were not provided:\n  --criterion <CRITERION>",
                  kUsage + "--evaluated-not-recorded --evidence-not-recorded --rationales-not-recorded "
                           "--criterion <CRITERION> <ID>")},
      {{"--evaluated-not-recorded", "--criteria-not-recorded", "--rationales-not-recorded"},
       with_usage("the following required arguments were not provided:\n  --used-evidence <USED_EVIDENCE>",
                  kUsage + "--evaluated-not-recorded --criteria-not-recorded --rationales-not-recorded "
                           "--used-evidence <USED_EVIDENCE> <ID>")},
      {{"--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded"},
       with_usage("the following required arguments were not provided:\n  --used-rationale <USED_RATIONALE>",
                  kUsage + "--evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded "
                           "--used-rationale <USED_RATIONALE> <ID>")},
      {{"--evaluated-candidate", kRun, "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
        "--rationales-not-recorded"},
       with_usage("the argument '--evaluated-candidate <EVALUATED_CANDIDATE>' cannot be used with "
                  "'--evaluated-not-recorded'",
                  kUsage + "--evaluated-candidate <EVALUATED_CANDIDATE> --criteria-not-recorded "
                           "--evidence-not-recorded --rationales-not-recorded <ID>")},
      {{"--evaluated-not-recorded", "--criteria-not-recorded", "--criterion", "x", "--evidence-not-recorded",
        "--rationales-not-recorded"},
       with_usage("the argument '--criteria-not-recorded' cannot be used with '--criterion <CRITERION>'",
                  kUsage + "--evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded "
                           "--rationales-not-recorded <ID>")},
      {{"--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded", "--used-evidence", kEvidence,
        "--rationales-not-recorded"},
       with_usage("the argument '--evidence-not-recorded' cannot be used with '--used-evidence <USED_EVIDENCE>'",
                  kUsage + "--evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded "
                           "--rationales-not-recorded <ID>")},
      {{"--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded", "--used-rationale",
        kRationale, "--rationales-not-recorded"},
       with_usage("the argument '--used-rationale <USED_RATIONALE>' cannot be used with '--rationales-not-recorded'",
                  kUsage + "--evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded "
                           "--used-rationale <USED_RATIONALE> <ID>")},
  };
  // The full text is compared here, not a fragment, because the order of the options in the usage
  // line is part of what is being checked.
  for (const auto& c : cases) EXPECT_EQ(usage_error(accept_words(c.extra)), c.text);
}

TEST(LifecycleGrammar, RefusedValuesAreUsageErrors) {
  const struct {
    std::vector<std::string> words;
    std::string fragment;
  } cases[] = {
      {{"run", "show", kChange}, "expected run id"},
      {{"run", "start", "--change", kChange, "--actor", kActor, "--base-checkpoint", kRun, "--idempotency-key", "k"},
       "expected checkpoint ID"},
      {{"run", "start", "--change", kChange, "--actor", kActor, "--base-checkpoint", kCheckpoint, "--mode", "Normal",
        "--idempotency-key", "k"},
       "invalid value 'Normal' for '--mode <MODE>'"},
      {{"change", "list", "--status", "closed"}, "invalid value 'closed' for '--status <STATUS>'"},
      {{"evidence", "attach", "--actor", kActor, "--run", kRun, "--checkpoint", kCheckpoint, "--type", "t", "--result",
        "r", "--artifact", "", "--idempotency-key", "k"},
       "a value is required for '--artifact <PATH>' but none was supplied"},
      {{"actor", "register", "--type", "agent", "--idempotency-key", "k"}, "--name <NAME>"},
      {{"change", "reject", kChange, "--actor", kActor}, "--idempotency-key <IDEMPOTENCY_KEY>"},
      {{"evidence"}, "Usage: quorl evidence"},
      {accept_words({"--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
                     "--used-rationale", kEvidence}),
       "expected Rationale ID"},
      {accept_words({"--evaluated-not-recorded", "--criteria-not-recorded", "--used-evidence", kRun,
                     "--rationales-not-recorded"}),
       "expected Evidence ID"},
  };
  for (const auto& c : cases) {
    const std::string text = usage_error(c.words);
    // Fragments are matched with their exact case, and the ID messages differ in it: "run id",
    // "checkpoint ID", "Rationale ID".
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
}

}  // namespace lifecycle_grammar_test
}  // namespace
}  // namespace quorl::cli
