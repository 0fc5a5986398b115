// The `log` arm over a history made by hand, where the clock cannot be
// steered: Events of one instant come newest first by the larger Event ID,
// whether the whole log is reordered by the arm or a page is cut in the core,
// and an Event dated before its parents is placed by its Timestamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch/arms/log.hpp"
#include "ledger/history_lab.hpp"

namespace quorl::cli {
namespace {
namespace log_arm_test {

namespace h = quorl::history;
using ledger::test::at;
using ledger::test::Emit;
using ledger::test::HistoryLab;
using ledger::test::kEpoch;

std::vector<std::string> ids_of(const nlohmann::json& data) {
  std::vector<std::string> ids;
  for (const nlohmann::json& event : data["events"]) ids.push_back(event["event_id"]);
  return ids;
}

TEST(LogArm, NewestFirstBreaksEqualTimestampsByTheLargerEventId) {
  HistoryLab lab;
  const HistoryLab::Basics b = lab.basics();
  const std::vector<id::ObjectId> frontier = lab.frontier();
  const h::Timestamp instant = lab.next_time();
  std::vector<id::ObjectId> tied = {
      lab.emit(h::ActorRegistered{lab.actor("dave")}, Emit().parents(frontier).when(instant)),
      lab.emit(h::ActorRegistered{lab.actor("erin")}, Emit().parents(frontier).when(instant)),
  };
  std::sort(tied.begin(), tied.end());
  const id::ObjectId early = lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().when(at(kEpoch - 10)));
  lab.store_events();

  GlobalOptions globals;
  globals.repository = lab.repo().root;
  const std::vector<std::string> newest = {tied[1].to_string(),   tied[0].to_string(), b.start.to_string(),
                                           b.creation.to_string(), b.registration.to_string(), early.to_string()};
  for (bool summary : {false, true}) {
    for (bool paged : {false, true}) {
      SCOPED_TRACE(std::string(summary ? "summary" : "full") + (paged ? ", paged" : ""));
      LogArguments args;
      args.order = ListOrderArgument::NewestFirst;
      if (summary) args.projection.detail = ListDetailArgument::Summary;
      if (paged) args.pagination.limit = 100;
      const ArmResult result = run_log(args, globals);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(ids_of(result->json), newest);
      EXPECT_EQ(result->json.contains("page"), paged);
      EXPECT_EQ(result->json.contains("projection"), summary);
      // The causal order puts the early Change last, after its parents.
      args.order = ListOrderArgument::OldestFirst;
      const ArmResult causal = run_log(args, globals);
      ASSERT_TRUE(causal.has_value());
      EXPECT_EQ(ids_of(causal->json).back(), early.to_string());
    }
  }
}

}  // namespace log_arm_test
}  // namespace
}  // namespace quorl::cli
