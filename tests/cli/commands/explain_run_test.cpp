// `qz explain --run`, `--candidate` and `--at` as the real program runs
// them over Integrations: the documents key-exact, the Candidate refusal
// before anything is explained, the selectors exclusive, the refusals of
// the core with their exit statuses, the human text, and the same answers
// after the index is rebuilt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/explain_run_shapes.hpp"
#include "ledger/explain/integration_explain_lab.hpp"

namespace quorl::cli::command_test {
namespace {
namespace explain_run_test {

using ledger::test::IntegrationExplainLab;

class ExplainRunCommand : public CommandTest {
 protected:
  test::ProcessResult explain(std::vector<std::string> args, bool human = false) const {
    args.insert(args.begin(), "explain");
    if (human) args.insert(args.begin(), "--human");
    return qz(args, std::nullopt, l.lab.repo().root);
  }
  json document(const std::vector<std::string>& args, const test::shape::Shape& shape) const {
    return shaped_success_data(explain(args), args, "explain", shape);
  }

  IntegrationExplainLab l;
  ledger::IntegrationRunView applied = l.integrated({l.s2});
  ledger::IntegrationRunView resolved = l.resolve(applied, l.bob, [](const integration::ConflictRecord& conflict) {
    return IntegrationExplainLab::from_source(conflict);
  });
  std::string integration = applied.run.run_id.to_string();
};

TEST_F(ExplainRunCommand, RunAndCandidateDocumentsDifferOnlyInTheRequestedFlag) {
  const json through_run = document({"k", "--run", integration}, test::shapes::explain_run_document());
  EXPECT_EQ(through_run["candidate_requested"], false);
  EXPECT_EQ(through_run["derivations"][0]["kind"], "conflict_resolved");
  EXPECT_EQ(through_run["timeline"].size(), 3u);

  const json run = document({"a", "--run", l.s1.to_string()}, test::shapes::explain_run_document());
  json candidate = document({"a", "--candidate", l.s1.to_string()}, test::shapes::explain_run_document());
  EXPECT_EQ(candidate["candidate_requested"], true);
  candidate["candidate_requested"] = false;
  EXPECT_EQ(candidate, run);
}

TEST_F(ExplainRunCommand, OnlyACandidateIsExplainedAsOne) {
  // The resolved Integration Run is still active: no Candidate.
  const auto r = explain({"k", "--candidate", integration});
  EXPECT_EQ(r.exit_status, 1);
  const json error = failure_error(r, "explain");
  EXPECT_EQ(error["code"], "RUN_NOT_CANDIDATE");
  EXPECT_EQ(error["message"], "Run " + integration + " is not a Candidate");
  // A Run that does not exist is refused by its read, for both selectors.
  const std::string unknown = history::RunId::from_digest(id::Digest{5}).to_string();
  EXPECT_EQ(failure_error(explain({"k", "--candidate", unknown}), "explain")["code"], "RUN_NOT_FOUND");
  EXPECT_EQ(failure_error(explain({"k", "--run", unknown}), "explain")["code"], "RUN_NOT_FOUND");
}

TEST_F(ExplainRunCommand, TheCheckpointDocumentAndItsRefusals) {
  const json at = document({"a", "--at", l.main_checkpoint.to_string()}, test::shapes::explain_checkpoint_document());
  EXPECT_EQ(at["state"], "modified");
  EXPECT_EQ(at["runs"][0]["candidate_requested"], false);
  EXPECT_EQ(at["acceptance_events"][0]["acceptance_event_id"], l.main.to_string());

  // A directory at the Checkpoint.
  const std::string s1_result = l.result_of(l.s1).to_string();
  const json directory = failure_error(explain({"x", "--at", s1_result}), "explain");
  EXPECT_EQ(directory["code"], "EXPLAIN_UNSUPPORTED_PATH_KIND");
  EXPECT_EQ(directory["details"]["checkpoint_id"], s1_result);
  // A stored Checkpoint outside history answers with its own state only.
  const id::ObjectId outside = l.files({{"a", "elsewhere\n"}}, {});
  const json alone = document({"a", "--at", outside.to_string()}, test::shapes::explain_checkpoint_document());
  EXPECT_EQ(alone["runs"], json::array());
  EXPECT_EQ(alone["acceptance_events"], json::array());
  EXPECT_EQ(alone["state"], "unchanged");
}

TEST_F(ExplainRunCommand, TheSelectorsAreExclusiveAndTyped) {
  const std::string checkpoint = l.main_checkpoint.to_string();
  const std::string run = l.s1.to_string();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"a", "--history", "--at", checkpoint},
                                             {"a", "--at", checkpoint, "--history"},
                                             {"a", "--run", run, "--candidate", run},
                                             {"a", "--candidate", run, "--at", checkpoint},
                                             {"a", "--run", run, "--history"},
                                             {"a", "--at", run},
                                             {"a", "--run", checkpoint},
                                             {"a", "--run", run, "--run", run}}) {
    const auto r = explain(args);
    EXPECT_EQ(r.exit_status, 2) << joined(args);
    EXPECT_EQ(envelope(r)["error"]["code"], "CLI_USAGE") << joined(args);
  }
}

TEST_F(ExplainRunCommand, HumanTextsStartWithTheirHeaders) {
  const std::string run_text = human_text(explain({"k", "--run", integration}, true));
  EXPECT_EQ(run_text.substr(0, run_text.find("\nbase | ")),
            "Path: k\nRun: " + integration + "\nChange: " + l.own.to_string() + "\nState: modified\nTimeline facts: 3");
  const std::string at_text = human_text(explain({"a", "--at", l.main_checkpoint.to_string()}, true));
  EXPECT_EQ(at_text.substr(0, at_text.find("\nacceptance ")),
            "Path: a\nCheckpoint: " + l.main_checkpoint.to_string() +
                "\nState: modified\nCapture records: 0\nAssociated Runs: 1\nPath-changing acceptances: 1\n"
                "Acceptance events: 1");
}

TEST_F(ExplainRunCommand, AnswersAreTheSameAfterTheIndexIsRebuilt) {
  const std::vector<std::vector<std::string>> calls = {
      {"k", "--run", integration},
      {"m", "--run", integration},
      {"a", "--candidate", l.s1.to_string()},
      {"a", "--at", l.main_checkpoint.to_string()},
      {"k", "--at", resolved.resolution->result_checkpoint_id.to_string()}};
  std::vector<std::string> before;
  for (const auto& args : calls) before.push_back(explain(args).out);
  success_data(qz({"index", "rebuild", "--idempotency-key", "rebuild"}, std::nullopt, l.lab.repo().root),
               "index.rebuild");
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(explain(calls[i]).out, before[i]) << joined(calls[i]);
}

}  // namespace explain_run_test
}  // namespace
}  // namespace quorl::cli::command_test
