// Explaining a path at one Checkpoint: the captures and Runs tied to it
// (never through a base alone), the accepted revisions and acceptances
// targeting it, the state history assigns to it, the collected facts, a
// Checkpoint outside history, the directory refusals, an unknown
// Checkpoint refused before the index is touched, and the same answers
// after the index is rebuilt.
#include "ledger/explain/checkpoint_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ledger/explain/explain_lab.hpp"
#include "ledger/explain/integration_explain_lab.hpp"
#include "ledger/index/protocol.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace checkpoint_path_test {

workspace::WorkspaceId workspace_of(std::uint8_t byte) {
  workspace::WorkspaceId id;
  id.bytes.fill(byte);
  return id;
}

std::vector<history::RunId> runs_of(const ExplainCheckpointView& view) {
  std::vector<history::RunId> out;
  for (const ExplainRunView& run : view.runs) out.push_back(run.run.run_id);
  return out;
}

class CheckpointPath : public ::testing::Test {
 protected:
  ExplainCheckpointView explain(const std::string& path, const id::ObjectId& checkpoint) {
    return must(explain_path_at_checkpoint(l.lab.repo(), path, checkpoint));
  }

  IntegrationExplainLab l;
};

TEST_F(CheckpointPath, ACheckpointOutsideHistoryHasOnlyItsOwnState) {
  const id::ObjectId outside = l.files({{"a", "elsewhere\n"}}, {});
  // The base of every Run here, and of nothing else: no Run is tied to it.
  for (const id::ObjectId& checkpoint : {outside, l.base}) {
    for (const auto& [path, state] : std::vector<std::pair<std::string, ExplainPathState>>{
             {"a", ExplainPathState::Unchanged}, {"n", ExplainPathState::Absent}}) {
      const ExplainCheckpointView view = explain(path, checkpoint);
      EXPECT_EQ(view.state, state) << path;
      EXPECT_EQ(view.entry.has_value(), state == ExplainPathState::Unchanged);
      EXPECT_TRUE(view.capture_records.empty());
      EXPECT_TRUE(view.runs.empty());
      EXPECT_TRUE(view.acceptances.empty());
      EXPECT_TRUE(view.acceptance_events.empty());
      ExplainEpistemicView expected;
      expected.derived.push_back({.kind = "checkpoint_path_state",
                                  .summary = "resolved exact raw path state from immutable Checkpoint Trees",
                                  .object_id = checkpoint,
                                  .event_id = std::nullopt,
                                  .causal_stage = std::nullopt});
      EXPECT_EQ(view.epistemic, expected);
    }
  }
}

TEST_F(CheckpointPath, AnAcceptedCheckpointReportsItsRevisionAndItsAcceptance) {
  const ExplainCheckpointView changed = explain("a", l.main_checkpoint);
  EXPECT_EQ(runs_of(changed), std::vector<history::RunId>{l.landed_run});
  ASSERT_EQ(changed.acceptances.size(), 1u);
  EXPECT_EQ(changed.acceptances[0].attribution.acceptance_event_id, l.main);
  EXPECT_EQ(changed.state, ExplainPathState::Modified);
  ASSERT_EQ(changed.acceptance_events.size(), 1u);
  const CheckpointAcceptanceView& acceptance = changed.acceptance_events[0];
  EXPECT_EQ(acceptance.acceptance_event_id, l.main);
  EXPECT_EQ(acceptance.target_checkpoint_id, l.main_checkpoint);
  EXPECT_EQ(acceptance.previous_main_event_id, std::nullopt);
  EXPECT_EQ(acceptance.change.change_id, l.landed);
  EXPECT_EQ(acceptance.run.run_id, l.landed_run);
  EXPECT_EQ(acceptance.decision_actor.actor_id, l.alice);
  EXPECT_EQ(acceptance.selection.acceptance_event_id, l.main);
  EXPECT_EQ(acceptance.accepted_at, l.snapshot().events.at(l.main).timestamp());

  // A path the acceptance did not change: no revision, the same acceptance,
  // and the state of the Run step that produced the Checkpoint.
  const ExplainCheckpointView untouched = explain("n", l.main_checkpoint);
  EXPECT_TRUE(untouched.acceptances.empty());
  EXPECT_EQ(untouched.acceptance_events.size(), 1u);
  EXPECT_EQ(untouched.state, ExplainPathState::Absent);
  const ExplainCheckpointView kept = explain("x", l.main_checkpoint);
  EXPECT_EQ(kept.state, ExplainPathState::Unchanged);
}

TEST_F(CheckpointPath, RunsThatCapturedOrProducedTheCheckpointAreExplainedInStartOrder) {
  const id::ObjectId shared = l.files({{"a", "1\n2\n3\n"}, {"k", "k\n"}, {"n", "shared\n"}, {"x", "x\n"}}, {l.base});
  const history::RunId first = l.lab.run(l.own, l.alice, l.base);
  const history::RunId second = l.lab.run(l.own, l.bob, l.base);
  l.capture(second, workspace_of(0x61), shared, l.base);
  l.capture(first, workspace_of(0x62), shared, l.base);
  l.capture(first, workspace_of(0x63), shared, l.base);
  const history::RunId producer = l.candidate(l.own, shared);

  const ExplainCheckpointView view = explain("n", shared);
  EXPECT_EQ(view.capture_records.size(), 3u);
  EXPECT_EQ(view.capture_records[0].run_id, second);
  EXPECT_EQ(runs_of(view), (std::vector<history::RunId>{first, second, producer}));
  EXPECT_EQ(view.state, ExplainPathState::Added);
  // The facts of every Run in Run order, duplicates kept, then the
  // Checkpoint's own fact.
  std::vector<ExplainEpistemicFactView> derived;
  for (const ExplainRunView& run : view.runs)
    derived.insert(derived.end(), run.epistemic.derived.begin(), run.epistemic.derived.end());
  ASSERT_EQ(view.epistemic.derived.size(), derived.size() + 1);
  EXPECT_TRUE(std::equal(derived.begin(), derived.end(), view.epistemic.derived.begin()));
  EXPECT_EQ(view.epistemic.derived.back().kind, "checkpoint_path_state");
  std::size_t missing = 0;
  for (const ExplainRunView& run : view.runs) missing += run.epistemic.missing.size();
  EXPECT_EQ(view.epistemic.missing.size(), missing);
}

TEST_F(CheckpointPath, DirectoriesAreRefusedAtTheCheckpointAndAtAnAssociatedRunsBase) {
  const id::ObjectId s1_result = l.result_of(l.s1);
  // "x" is a directory at s1's result, and a file again at a Run's result
  // made on it.
  const history::RunId back = l.lab.run(l.own, l.alice, s1_result);
  const id::ObjectId flat = l.files({{"a", "1\n2\n3\n"}, {"x", "x\n"}}, {s1_result});
  must(complete_run_idempotent(l.lab.repo(), back, flat, l.lab.key(), l.lab.installer));
  const std::string refusal =
      "EXPLAIN_UNSUPPORTED_PATH_KIND: repository path [120] resolves to unsupported directory at Checkpoint ";
  EXPECT_EQ(quorl::test::coded(explain_path_at_checkpoint(l.lab.repo(), "x", s1_result)),
            refusal + s1_result.to_string());
  EXPECT_EQ(quorl::test::coded(explain_path_at_checkpoint(l.lab.repo(), "x", flat)), refusal + s1_result.to_string());
}

TEST_F(CheckpointPath, AnUnknownCheckpointIsRefusedBeforeTheIndexIsOpened) {
  const std::string index = l.lab.repo().control_path + "/index.db";
  std::filesystem::remove(index);
  const id::ObjectId unknown{id::ObjectKind::Checkpoint, id::Digest{3}};
  const auto refused = explain_path_at_checkpoint(l.lab.repo(), "a", unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "OBJECT_NOT_FOUND");
  EXPECT_FALSE(std::filesystem::exists(index));
  // A known one opens (and so builds) the index.
  explain("a", l.base);
  EXPECT_TRUE(std::filesystem::exists(index));
  // A bad path is refused before the Checkpoint is read.
  EXPECT_EQ(quorl::test::coded(explain_path_at_checkpoint(l.lab.repo(), "a//b", unknown)).substr(0, 16),
            "INVALID_ARGUMENT");
}

TEST_F(CheckpointPath, AnswersAreTheSameAfterTheIndexIsRebuilt) {
  const IntegrationRunView applied = l.integrated({l.s1});
  const id::ObjectId result = *applied.application->result_checkpoint_id;
  const std::vector<std::pair<std::string, id::ObjectId>> asked{
      {"a", l.main_checkpoint}, {"a", result}, {"x/y/z", result}, {"n", l.base}};
  std::vector<ExplainCheckpointView> before;
  for (const auto& [path, at] : asked) before.push_back(explain(path, at));
  EXPECT_EQ(before[1].runs.size(), 1u);
  must(rebuild_index(l.lab.repo()));
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(explain(asked[i].first, asked[i].second), before[i]);
}

TEST(CheckpointPathWithoutMain, AnswersWithNoAcceptances) {
  ExplainLab lab;
  const id::ObjectId checkpoint = lab.checkpoint({{"f", file("one\n")}});
  const ExplainCheckpointView view = must(explain_path_at_checkpoint(lab.repo(), "f", checkpoint));
  EXPECT_EQ(view.state, ExplainPathState::Unchanged);
  EXPECT_TRUE(view.acceptances.empty());
  EXPECT_TRUE(view.acceptance_events.empty());
}

}  // namespace checkpoint_path_test
}  // namespace
}  // namespace quorl::ledger::test
