// The data set of the newest run context version: only the families the
// packet evaluates, the subject's own Actor, Change and Integration, the
// Checkpoint closure of the base (and of main), and the record of what the
// bounded load read; the subject checked against the replayed history.
#include <gtest/gtest.h>

#include <string>

#include "ledger/history_lab.hpp"
#include "ledger/lock/history_lock.hpp"
#include "run_context/load.hpp"
#include "run_context/query.hpp"
#include "run_context/run_context_lab.hpp"

namespace quorl::run_context {
namespace {
namespace load_test {

TEST(RunContextLoad, TheSubjectsRecordsAndTheBaseClosure) {
  ledger::test::HistoryLab lab;
  const auto b = lab.basics();
  const id::ObjectId elder = lab.checkpoint("elder");
  const id::ObjectId child = lab.checkpoint("child", {elder});
  const history::ChangeId other_change = lab.change(b.actor, "other");
  lab.emit(history::ChangeCreated{other_change});
  const history::RunId second = lab.run(other_change, b.actor, child);
  lab.emit(history::RunStarted{second});
  lab.store_events();
  const ledger::HistoryLock lock = ledger::lock_repository_control_with(lab.repo(), false).value();

  const auto loaded = load_run_context_data_v3_locked(lab.repo(), lock, SubjectRequest{second});
  ASSERT_TRUE(loaded) << loaded.error().message();
  const agent_query::AgentQueryData& data = loaded->first;
  ASSERT_EQ(data.changes.size(), 1u);
  EXPECT_EQ(data.changes[0].change_id, other_change);
  ASSERT_EQ(data.actors.size(), 1u);
  EXPECT_EQ(data.runs.size(), 2u);
  EXPECT_TRUE(data.events.empty());
  EXPECT_TRUE(data.captures.empty());
  EXPECT_TRUE(data.relations.empty());
  EXPECT_TRUE(data.integrations.empty());  // not an Integration Run
  // The base's closure only, main being unborn; each visible, none associated.
  ASSERT_EQ(data.checkpoints.size(), 2u);
  for (const agent_query::AgentCheckpointQueryView& view : data.checkpoints) {
    EXPECT_TRUE(view.history_visible);
    EXPECT_TRUE(view.associated_run_ids.empty());
    EXPECT_TRUE(view.checkpoint_id == elder || view.checkpoint_id == child);
  }
  ASSERT_TRUE(data.history_validation.has_value());
  const agent_query::AgentQueryHistoryValidation& validation = *data.history_validation;
  EXPECT_EQ(validation.current_graph_events, 5u);
  EXPECT_EQ(validation.replayed_events, 5u);
  EXPECT_EQ(data.retained_event_count, 5u);
  EXPECT_EQ(validation.projected_records, 1u + 1u + 2u + 2u);
  EXPECT_EQ(data.snapshot.causal_cut, loaded->second.frontier);

  // A prospective subject of an unknown Change loads without its view.
  const auto unknown = load_run_context_data_v3_locked(
      lab.repo(), lock, SubjectRequest{ProspectiveRun{test::change_id(9), b.actor, b.base}});
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_TRUE(unknown->first.changes.empty());
  EXPECT_EQ(unknown->first.actors.size(), 1u);
}

TEST(RunContextLoad, SubjectsHistoryDoesNotHold) {
  ledger::test::HistoryLab lab;
  const auto b = lab.basics();
  const id::ObjectId stored_only = lab.checkpoint("stored only");
  lab.store_events();
  const ledger::HistoryLock lock = ledger::lock_repository_control_with(lab.repo(), false).value();
  EXPECT_EQ(test::failure_of(load_run_context_data_v3_locked(lab.repo(), lock, SubjectRequest{test::run_id(3)})),
            "RUN_NOT_FOUND: Run " + test::run_id(3).to_string() + " does not exist");
  EXPECT_EQ(test::failure_of(load_run_context_data_v3_locked(
                lab.repo(), lock, SubjectRequest{ProspectiveRun{b.change, b.actor, stored_only}})),
            "OBJECT_NOT_FOUND: object " + stored_only.to_string() + " does not exist");
}

// 129 concurrent tips: more than the whole-history versions take, well
// within what the newest takes.
TEST(RunContextLoad, CausalTipsBoundTheWholeHistoryVersionsOnly) {
  ledger::test::HistoryLab lab;
  const auto b = lab.basics();
  for (int i = 0; i < 129; ++i) lab.emit(history::ActorRegistered{lab.actor("a" + std::to_string(i))},
                                         ledger::test::Emit().parents({b.start}));
  lab.store_events();
  const RunContextRequest request = test::request(b.run);
  const std::string tips = "QUERY_LIMIT_EXCEEDED: query bound `snapshot_causal_tips` is 129, maximum 128";
  EXPECT_EQ(test::failure_of(query_run_context(lab.repo(), request)), tips);
  EXPECT_EQ(test::failure_of(query_run_context_v2(lab.repo(), request, {})), tips);
  const auto v3 = query_run_context_v3(lab.repo(), request, {});
  ASSERT_TRUE(v3) << test::failure_of(v3);
  EXPECT_EQ(v3->packet.sections.usage.causal_tips, 129u);
  EXPECT_EQ(v3->packet.sections.bounds.maximum_causal_tips, 1536u);
}

}  // namespace load_test
}  // namespace
}  // namespace quorl::run_context
