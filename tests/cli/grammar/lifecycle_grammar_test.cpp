// The grammars of `actor`, `change`, `run` and `evidence` under the real
// root: the records their readers build (defaults, flags, texts kept byte
// for byte, the option that fills a differently named field) and the usage
// errors of values their types refuse.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "grammar/commands/actor.hpp"
#include "grammar/commands/change.hpp"
#include "grammar/commands/evidence.hpp"
#include "grammar/commands/run.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {
namespace {

const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '4');

// The record of the selected subcommand of `words`, read by `read`; a usage
// error fails the test (and the access to the absent record throws).
template <class Command, class Read>
Command parsed(const std::vector<std::string>& words, Read read) {
  auto out = parse_command_line(words);
  if (const auto* e = std::get_if<grammar::UsageError>(&out)) {
    ADD_FAILURE() << e->text;
    return std::optional<Command>().value();
  }
  const auto& line = std::get<grammar::ParsedCommandLine>(out);
  auto command = read(line);
  if (!command) {
    ADD_FAILURE() << command.error().text;
    return std::optional<Command>().value();
  }
  return std::move(*command);
}

std::string usage_error(const std::vector<std::string>& words) {
  auto out = parse_command_line(words);
  if (const auto* e = std::get_if<grammar::UsageError>(&out)) return e->text;
  return "<parsed>";
}

TEST(LifecycleGrammar, RunRecordsTakeTheirDefaultsAndFlags) {
  const auto start = [](std::vector<std::string> extra) {
    std::vector<std::string> words = {
        "run", "start", "--change", kChange, "--actor", kActor, "--base-checkpoint", kCheckpoint, "--idempotency-key",
        "k"};
    words.insert(words.end(), extra.begin(), extra.end());
    return std::get<RunStartArguments>(parsed<RunCommand>(words, extract_run_command));
  };
  EXPECT_EQ(start({}).mode, RunModeArgument::Normal);
  EXPECT_EQ(start({"--mode", "speculative"}).mode, RunModeArgument::Speculative);
  EXPECT_EQ(start({}).base_checkpoint.to_string(), kCheckpoint);

  const auto complete = [](std::vector<std::string> words) {
    return std::get<RunCompleteArguments>(parsed<RunCommand>(words, extract_run_command));
  };
  EXPECT_FALSE(complete({"run", "complete", kRun, "--checkpoint", kCheckpoint, "--idempotency-key", "k"}).candidate);
  EXPECT_TRUE(complete({"run", "complete", kRun, "--candidate", "--checkpoint", kCheckpoint, "--idempotency-key", "k"})
                  .candidate);

  const auto fail = std::get<RunFailArguments>(
      parsed<RunCommand>({"run", "fail", kRun, "--idempotency-key", "k"}, extract_run_command));
  EXPECT_EQ(fail.checkpoint, std::nullopt);
  EXPECT_EQ(fail.reason, std::nullopt);
  const auto empty_reason = std::get<RunFailArguments>(
      parsed<RunCommand>({"run", "fail", kRun, "--reason", "", "--idempotency-key", "k"}, extract_run_command));
  EXPECT_EQ(empty_reason.reason, std::optional<std::string>(""));

  const auto list = std::get<RunListArguments>(parsed<RunCommand>({"run", "list"}, extract_run_command));
  EXPECT_EQ(list.order, ListOrderArgument::OldestFirst);
  EXPECT_EQ(list.mode, std::nullopt);
  EXPECT_FALSE(list.pagination.page_request().has_value());
}

TEST(LifecycleGrammar, TextsReachTheirFieldsUnchanged) {
  const auto reg = std::get<ActorRegisterArguments>(parsed<ActorCommand>(
      {"actor", "register", "--type", "", "--name", " spaced ", "--idempotency-key", "k"}, extract_actor_command));
  EXPECT_EQ(reg.actor_type, "");
  EXPECT_EQ(reg.name, " spaced ");
  EXPECT_EQ(reg.system, std::nullopt);

  const auto supersede = std::get<ChangeSupersedeArguments>(
      parsed<ChangeCommand>({"change", "supersede", kChange, "--by", kChange, "--actor", kActor, "--reason", "why\nnot",
                             "--idempotency-key", "k"},
                            extract_change_command));
  EXPECT_EQ(supersede.reason, std::optional<std::string>("why\nnot"));
  EXPECT_EQ(supersede.by.to_string(), kChange);

  const auto attach = std::get<EvidenceAttachArguments>(
      parsed<EvidenceCommand>({"evidence", "attach", "--actor", kActor, "--run", kRun, "--checkpoint", kCheckpoint,
                               "--type", "lint", "--result", "pass", "--artifact", "-", "--idempotency-key", "k"},
                              extract_evidence_command));
  EXPECT_EQ(attach.evidence_type, "lint");
  EXPECT_EQ(attach.artifact, std::optional<std::string>("-"));
  EXPECT_EQ(attach.command, std::nullopt);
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
  };
  for (const auto& c : cases) {
    const std::string text = usage_error(c.words);
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quorl::cli
