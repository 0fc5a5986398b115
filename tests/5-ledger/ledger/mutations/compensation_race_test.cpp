// The revert that compensates an acceptance reads its source under the
// shared lock, lets it go, and starts the Run under the exclusive lock. A
// caller held between the two meets there whatever happened meanwhile:
// the same compensation recorded under its key (it answers that one,
// replayed), or `main` moved by another acceptance (refused, naming the new
// `main`). Many callers under one key record one Run.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/text_format.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "ledger/mutations/revert_stage.hpp"
#include "repository/paths.hpp"
#include "support/race.hpp"

namespace quorl::ledger::test {
namespace {
namespace compensation_race_test {

constexpr int kProcesses = 12;

struct Compensation {
  std::string root;
  id::ObjectId source;
  history::ActorId actor;
  RevertAcceptedCompensation request;

  // "new <Event> <Run>", "replayed <Event> <Run>", or "CODE <actual_event_id>".
  std::string operator()(const std::string& key, const OperationCompensation& kind) const {
    auto repo = repository::Repository::open_root(root);
    if (!repo) return repo.error().message();
    TestInstaller installer;
    auto outcome = compensate_operation(*repo, source, actor, key, kind, installer);
    if (!outcome) {
      std::string actual = "-";
      if (const error::Value* field = outcome.error().field("actual_event_id"))
        if (const auto* id = std::get_if<std::optional<error::Rendered>>(field); id && *id) actual = (*id)->text;
      return std::string(outcome.error().code()) + " " + actual;
    }
    return format("{} {} {}", outcome->replayed ? "replayed" : "new", outcome->compensation_operation_id,
                  outcome->integration->run.run_id);
  }
  std::string operator()(const std::string& key) const { return (*this)(key, request); }
};

Compensation compensation_of(RevertStage& r) {
  return {r.s.lab.repo().root, r.second, r.s.alice, {.change = r.s.own, .expected_main_event = r.second}};
}

// How many times a compensation opens the control directory before it has
// read its source: a release of the acceptance is refused right after.
int control_opens_through_the_source_read(const Compensation& call) {
  int opens = 0;
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
    if (step == unix_fs::fault::ReadStep::OpenDir && name == repository::kControlDirName) ++opens;
  });
  const std::string refused = call("probe", ReleaseCompensation{});
  unix_fs::fault::observe_reads({});
  EXPECT_TRUE(refused.starts_with("OPERATION_NOT_COMPENSATABLE")) << refused;
  return opens;
}

// Held right after reading its source, before the exclusive lock.
quorl::test::HoldAt after_the_source_read(const Compensation& call) {
  return {unix_fs::fault::ReadStep::OpenDir, quorl::test::named(std::string(repository::kControlDirName)),
          control_opens_through_the_source_read(call) + 1};
}

TEST(CompensationRace, ACallerHeldAfterItsReadAnswersTheSameKeysRecordedRevert) {
  RevertStage r;
  const Compensation call = compensation_of(r);
  const std::size_t events = r.s.lab.events();
  quorl::test::HeldChild held({after_the_source_read(call)}, [&] { return call("undo"); });
  ASSERT_TRUE(held.wait_held());
  const std::string recorded = call("undo");
  ASSERT_TRUE(recorded.starts_with("new ")) << recorded;
  held.release();
  EXPECT_EQ(held.finish(), "replayed " + recorded.substr(4));
  EXPECT_EQ(r.s.lab.events(), events + 1);
}

TEST(CompensationRace, ACallerHeldAfterItsReadMeetsTheMainAnotherAcceptanceMade) {
  RevertStage r;
  const Compensation call = compensation_of(r);
  quorl::test::HeldChild held({after_the_source_read(call)}, [&] { return call("undo"); });
  ASSERT_TRUE(held.wait_held());
  const id::ObjectId moved = r.move_main();
  const std::size_t events = r.s.lab.events();
  held.release();
  EXPECT_EQ(held.finish(), "INTEGRATION_MAIN_CONFLICT " + moved.to_string());
  EXPECT_EQ(r.s.lab.events(), events);
}

TEST(CompensationRace, ManyCallersUnderOneKeyRecordOneRevert) {
  RevertStage r;
  const Compensation call = compensation_of(r);
  const std::size_t events = r.s.lab.events();
  const std::vector<std::string> answers = quorl::test::race(kProcesses, [&](int) { return call("undo"); });
  std::map<std::string, int> kinds;
  std::set<std::string> recorded;
  for (const std::string& answer : answers) {
    const std::size_t space = answer.find(' ');
    ++kinds[answer.substr(0, space)];
    recorded.insert(answer.substr(space + 1));
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"new", 1}, {"replayed", kProcesses - 1}})) << answers.front();
  EXPECT_EQ(recorded.size(), 1u);
  EXPECT_EQ(r.s.lab.events(), events + 1);
}

}  // namespace compensation_race_test
}  // namespace
}  // namespace quorl::ledger::test
