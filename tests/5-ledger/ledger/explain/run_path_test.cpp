// Explaining a path through one Run: the timeline of base, captures,
// restores, Integration application and resolution and result, in causal
// order, each with its state, difference and exact Evidence; the current
// values; the failed and the active Run; the directory refusals; and the
// same answers after the query index is rebuilt.
#include "ledger/explain/run_path.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ledger/explain/integration_explain_lab.hpp"
#include "ledger/index/protocol.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace run_path_test {

// Every byte of the ID gets the same value, so two workspaces differ exactly when their arguments
// do.
workspace::WorkspaceId workspace_of(std::uint8_t byte) {
  workspace::WorkspaceId id;
  id.bytes.fill(byte);
  return id;
}

// Each test writes its history through the lab and compares the timeline as short lines of text. A
// Checkpoint made by a test is entered in `names` first, so that the expected lines can call it by
// name.
class RunPath : public ::testing::Test {
 protected:
  // "kind checkpoint state [change]" per step, Checkpoints by their names here.
  std::vector<std::string> steps(const ExplainRunView& view) const {
    // The last word appears only when the step has a path change. In "capture c1 added added" the
    // first "added" is the state and the second the change; "restore null deleted" has a state
    // only.
    std::vector<std::string> out;
    for (const ExplainRunTimelineEntryView& step : view.timeline)
      out.push_back(std::string(as_str(step.kind)) + " " + name(step.checkpoint_id) + " " +
                    std::string(as_str(step.state)) +
                    (step.path_change ? " " + std::string(diff::as_str(step.path_change->change)) : ""));
    return out;
  }
  // A step without a Checkpoint gives "null". One not entered in `names` gives its full ID, so a
  // forgotten name shows up in the failed comparison.
  std::string name(const std::optional<id::ObjectId>& checkpoint) const {
    if (!checkpoint) return "null";
    const auto found = names.find(*checkpoint);
    return found == names.end() ? checkpoint->to_string() : found->second;
  }
  // For paths that have an answer; tests of refusals call explain_run_path() directly to read the
  // error.
  ExplainRunView explain(const std::string& path, const history::RunId& run) {
    return must(explain_run_path(l.lab.repo(), path, run));
  }

  IntegrationExplainLab l;
  // Follows `l` because its first entry reads `l.base`.
  std::map<id::ObjectId, std::string> names{{l.base, "base"}};
  const workspace::WorkspaceId w = workspace_of(0x51);
};

using Lines = std::vector<std::string>;

TEST_F(RunPath, ATimelineOrdersCapturesRestoresAndTheResultAndCarriesExactEvidence) {
  const history::RunId run = l.lab.run(l.own, l.alice, l.base);
  // "n" first appears in c1. The next Checkpoint changes only "a", so for "n" the second capture
  // has to be reported as unchanged.
  const id::ObjectId c1 = l.files({{"a", "1\n2\n3\n"}, {"k", "k\n"}, {"n", "one\n"}, {"x", "x\n"}}, {l.base});
  const id::ObjectId c2 = l.files({{"a", "changed\n"}, {"k", "k\n"}, {"n", "one\n"}, {"x", "x\n"}}, {c1});
  names[c1] = "c1";
  names[c2] = "c2";
  l.capture(run, w, c1, l.base);
  const evidence::EvidenceId on_c1 = l.evidence(run, c1);
  l.evidence(l.s1, c1);  // another Run's, on the same Checkpoint
  l.evidence(run, c2);   // this Run's, on another Checkpoint than c1
  l.capture(run, w, c2, c1);
  l.restore(run, w, l.base, "n");  // "n" is absent from the base: removed
  // The result is c2, which still holds "n", although the restore just before removed it from the
  // workspace. The last step therefore says "added" again after "deleted".
  must(complete_run_idempotent(l.lab.repo(), run, c2, l.lab.key(), l.lab.installer));

  const ExplainRunView view = explain("n", run);
  EXPECT_EQ(steps(view), (Lines{"base base absent", "capture c1 added added", "capture c2 unchanged",
                                "restore null deleted", "result c2 added added"}));
  // The result is measured against the base, the capture against its parent.
  EXPECT_EQ(view.timeline[4].basis_checkpoint_id, l.base);
  // The second capture is compared with c1 and not with the base; against the base, "n" would
  // count as added.
  EXPECT_EQ(view.timeline[2].basis_checkpoint_id, c1);
  EXPECT_EQ(view.timeline[3].basis_checkpoint_id, l.base);
  ASSERT_TRUE(view.timeline[1].capture.has_value());
  EXPECT_EQ(view.timeline[1].capture->checkpoint_id, c1);
  ASSERT_TRUE(view.timeline[3].restore.has_value());
  EXPECT_EQ(view.timeline[3].restore->path, "n");
  EXPECT_FALSE(view.timeline[3].entry.has_value());
  // Three pieces of Evidence were attached, but only one matches both this Run and c1. The one by
  // `s1` has the wrong Run, and the other has the wrong Checkpoint.
  ASSERT_EQ(view.timeline[1].evidence.size(), 1u);
  EXPECT_EQ(view.timeline[1].evidence[0].evidence_id, on_c1);
  EXPECT_EQ(view.timeline[2].evidence.size(), 1u);
  EXPECT_TRUE(view.timeline[0].evidence.empty());
  EXPECT_TRUE(view.timeline[3].evidence.empty());
  EXPECT_EQ(view.path, "n");
  EXPECT_EQ(view.run.run_id, run);
  EXPECT_EQ(view.change.change_id, l.own);
  EXPECT_EQ(view.actor.actor_id, l.alice);
  // The overall state, Checkpoint and entry are those of the last step, the result, and not of the
  // restore before it.
  EXPECT_EQ(view.state, ExplainPathState::Added);
  EXPECT_EQ(view.current_checkpoint_id, c2);
  EXPECT_EQ(view.current_entry, view.timeline[4].entry);
  EXPECT_TRUE(view.derivations.empty());
}

TEST_F(RunPath, ARestoreOfAnAncestorDirectoryIsJudgedAtItsSourceCheckpoint) {
  const history::RunId run = l.lab.run(l.own, l.alice, l.base);
  const id::ObjectId s1_result = l.result_of(l.s1);
  names[s1_result] = "s1";
  // The base holds a file at "x", and the source holds a directory there. The event names only
  // "x", so the entry for "x/y/z" has to be looked up below it in the source Checkpoint.
  l.restore(run, w, s1_result, "x");
  EXPECT_EQ(steps(explain("x/y/z", run)), (Lines{"base base absent", "restore null modified"}));
  // The same restore is of a directory at "x" itself: refused, naming the
  // Checkpoint it came from.
  EXPECT_EQ(quorl::test::coded(explain_run_path(l.lab.repo(), "x", run)),
            "EXPLAIN_UNSUPPORTED_PATH_KIND: repository path [120] resolves to unsupported directory at Checkpoint " +
                s1_result.to_string());
  // A restore of "x" says nothing of "xy".
  EXPECT_EQ(steps(explain("xy", run)), Lines{"base base absent"});
}

TEST_F(RunPath, ActiveAndFailedRunsEndWhereTheirLatestStepLeftThePath) {
  // Nothing has happened in this Run yet, so the base is the only step and also supplies the
  // current values.
  const history::RunId active = l.lab.run(l.own, l.alice, l.base);
  const ExplainRunView present = explain("a", active);
  EXPECT_EQ(steps(present), Lines{"base base unchanged"});
  EXPECT_EQ(present.current_checkpoint_id, l.base);
  EXPECT_EQ(present.state, ExplainPathState::Unchanged);
  EXPECT_EQ(steps(explain("n", active)), Lines{"base base absent"});

  const id::ObjectId c1 = l.files({{"a", "1\n2\n3\n"}, {"k", "k\n"}, {"n", "one\n"}, {"x", "x\n"}}, {l.base});
  names[c1] = "c1";
  l.capture(active, w, c1, l.base);
  // The Run fails without a result Checkpoint, right after a capture that added "n".
  must(fail_run_idempotent(l.lab.repo(), {.run = active}, l.lab.key(), l.lab.installer));
  const ExplainRunView failed = explain("n", active);
  // The failed result names no Checkpoint, yet its state is still "added": it carries on from the
  // capture. The current entry is likewise the capture's, while the current Checkpoint is empty.
  EXPECT_EQ(steps(failed), (Lines{"base base absent", "capture c1 added added", "result null added"}));
  EXPECT_EQ(failed.current_checkpoint_id, std::nullopt);
  EXPECT_EQ(failed.state, ExplainPathState::Added);
  EXPECT_EQ(failed.current_entry, failed.timeline[1].entry);
  EXPECT_FALSE(failed.timeline[2].path_change.has_value());
}

TEST_F(RunPath, AnIntegrationRunShowsItsApplicationFromTheProvisionalTreeAndItsResolution) {
  const IntegrationRunView applied = l.integrated({l.s2});
  // The Integration Run's base is its destination, so it is named "dest" to keep it apart from the
  // lab's own "base".
  names[applied.run.base_checkpoint_id] = "dest";
  const IntegrationRunView resolved = l.resolve(applied, l.alice, [](const integration::ConflictRecord& conflict) {
    return IntegrationExplainLab::from_source(conflict);
  });
  names[resolved.resolution->result_checkpoint_id] = "resolved";

  // The Run is resolved but not completed, so the timeline ends with the resolution and has no
  // result step.
  const ExplainRunView view = explain("k", applied.run.run_id);
  // The Conflict's provisional entry is the destination's; the resolution
  // took the source's.
  EXPECT_EQ(steps(view), (Lines{"base dest unchanged", "integration_applied null unchanged",
                                "conflicts_resolved resolved modified modified"}));
  EXPECT_TRUE(view.timeline[1].integration_application.has_value());
  EXPECT_EQ(view.timeline[1].basis_checkpoint_id, applied.run.base_checkpoint_id);
  EXPECT_TRUE(view.timeline[2].integration_resolution.has_value());
  ASSERT_EQ(view.derivations.size(), 1u);
  EXPECT_EQ(view.derivations[0].kind, ExplainDerivationKind::ConflictResolved);
  // The derivation's facts follow the Run's own.
  std::vector<std::string> derived;
  for (const ExplainEpistemicFactView& fact : view.epistemic.derived) derived.push_back(fact.kind);
  // Guards the index below: with fewer than two facts, the unsigned `size() - 2` would wrap
  // around.
  ASSERT_GE(derived.size(), 2u);
  EXPECT_EQ(derived[derived.size() - 2], "integration_conflict_resolved");
  EXPECT_EQ(derived.back(), "integration_source_origin");

  // A path merged beside the Conflict: added by the application itself.
  EXPECT_EQ(steps(explain("m", applied.run.run_id)), (Lines{"base dest absent", "integration_applied null added added",
                                                            "conflicts_resolved resolved added added"}));
}

TEST_F(RunPath, RefusalsComeInTheOrderOfTheSteps) {
  const id::ObjectId s1_result = l.result_of(l.s1);
  // This Run starts on the result of `s1`, where "x" is a directory, so the base step alone is
  // enough for the refusal and no capture is needed.
  const history::RunId on_directory = l.lab.run(l.own, l.alice, s1_result);
  const history::RunId unknown = history::RunId::from_digest(id::Digest{7});
  struct Case {
    std::string path;
    history::RunId run;
    std::string expected;
  };
  const Case cases[] = {
      {"n", unknown, "RUN_NOT_FOUND: Run " + unknown.to_string() + " does not exist"},
      {"x", on_directory,
       "EXPLAIN_UNSUPPORTED_PATH_KIND: repository path [120] resolves to unsupported directory at Checkpoint " +
           s1_result.to_string()},
      {".quorl/x", on_directory, "INVALID_ARGUMENT: invalid argument: Explain path top-level `.quorl` is reserved"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quorl::test::coded(explain_run_path(l.lab.repo(), c.path, c.run)), c.expected) << c.path;
}

TEST_F(RunPath, AnswersAreTheSameAfterTheIndexIsRebuilt) {
  // The history mixes an Integration Run with a settled Conflict, a plain Run with a restore, and
  // the earlier Candidate `s1`, so that different kinds of steps are compared.
  const IntegrationRunView applied = l.integrated({l.s2});
  l.resolve(applied, l.bob, IntegrationExplainLab::keep_current);
  const history::RunId run = l.lab.run(l.own, l.alice, l.base);
  // The source holds "m" and the base does not, so this restore brings an entry in, unlike one
  // that removes a path.
  l.restore(run, w, l.result_of(l.s2), "m");
  const std::vector<std::pair<std::string, history::RunId>> asked{
      {"k", applied.run.run_id}, {"m", applied.run.run_id}, {"m", run}, {"a", l.s1}};
  std::vector<ExplainRunView> before;
  // All answers are collected before the rebuild; asking later would compare the rebuilt index
  // only with itself.
  for (const auto& [path, by] : asked) before.push_back(explain(path, by));
  must(rebuild_index(l.lab.repo()));
  // Whole views are compared, including Evidence, derivations and epistemic facts, and not only
  // the lines that steps() prints.
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(explain(asked[i].first, asked[i].second), before[i]);
}

}  // namespace run_path_test
}  // namespace
}  // namespace quorl::ledger::test
