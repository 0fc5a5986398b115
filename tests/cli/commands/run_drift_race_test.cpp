// `run drift` while Events are being recorded: every answer is computed from
// one consistent cut of history. A drift held inside its shared lock keeps
// the writer out and answers from before the write; one held just before
// the lock answers from after it; and drifts racing a writer in other
// processes all succeed, each answer being exactly what its own snapshot,
// reloaded later, gives again.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_query/load.hpp"
#include "cli/commands/command_fixture.hpp"
#include "cli/commands/racing_reads.hpp"
#include "drift/query.hpp"
#include "render/drift_json.hpp"
#include "repository/repository.hpp"
#include "support/race.hpp"

namespace quorl::cli::command_test {
namespace {
namespace run_drift_race_test {

using quorl::test::HeldChild;
using quorl::test::named;
using unix_fs::fault::ReadStep;

class RunDriftRace : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    const std::string actor =
        ok({"actor", "register", "--type", "agent", "--name", "builder", "--idempotency-key", "a"},
           "actor.register")["actor_id"];
    const std::string change =
        ok({"change", "create", "--actor", actor, "--intent", "race", "--idempotency-key", "c"}, "change.create")
            ["change_id"];
    const std::string base = create_checkpoint(root_, "base");
    run_ = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base, "--idempotency-key",
               "r"},
              "run.start")["run_id"];
    // The Run stays active, so the writers below may lease on its behalf;
    // its base is the Checkpoint observed.
    ok({"intent", "reserve", "--run", run_, "--operation", "edit", "--summary", "s", "--target", "api",
        "--path-scope", "main.c", "--idempotency-key", "i"},
       "intent.reserve");
    base_ = base;
  }

  // A new Lease of the Run, recorded by the program.
  void acquire(const std::string& key) const {
    ok({"lease", "acquire", "--run", run_, "--scope", "src/" + key + "/**", "--ttl", "3600", "--idempotency-key", key},
       "lease.acquire");
  }

  // The document the library gives for the Run, computed in this process.
  std::string drift_in_process() const {
    const auto repo = repository::Repository::open_root(root_);
    if (!repo) return repo.error().message();
    const auto report = drift::query_run_drift(*repo, history::RunId::parse(run_).value(), base(), 100);
    if (!report) return std::string(report.error().code()) + ": " + report.error().message();
    return declared_observed_drift_json(*report).dump();
  }

  // The document the same analysis gives over `doc`'s snapshot reloaded
  // now, without the count of Events loaded (it counts every Event retained
  // now); `doc` is compared without it too.
  json reanalysed(const json& doc) const {
    agent_query::AgentQuerySnapshot snapshot;
    for (const json& event : doc["snapshot"]["causal_cut"])
      snapshot.causal_cut.push_back(id::ObjectId::parse(event.get<std::string>()).value());
    snapshot.event_set_fingerprint = doc["snapshot"]["event_set_fingerprint"];
    snapshot.evaluated_at = {doc["snapshot"]["evaluated_at"]["seconds"].get<std::int64_t>(),
                             doc["snapshot"]["evaluated_at"]["nanoseconds"].get<std::uint32_t>()};
    const auto repo = repository::Repository::open_root(root_).value();
    const auto data = agent_query::load_agent_query_data(repo, snapshot, {});
    if (!data) return json(data.error().message());
    const auto report = drift::analyse_run_drift(repo, *data, history::RunId::parse(run_).value(), base(), 100);
    if (!report) return json(report.error().message());
    json again = declared_observed_drift_json(*report);
    again["usage"].erase("history_events_loaded");
    return again;
  }

  std::optional<id::ObjectId> base() const { return id::ObjectId::parse(base_).value(); }

  static json without_loaded_count(json doc) {
    doc["usage"].erase("history_events_loaded");
    return doc;
  }

  std::string run_;
  std::string base_;
};

TEST_F(RunDriftRace, ADriftHeldInsideItsLockAnswersFromBeforeAWriterWaitingOnIt) {
  HeldChild drift({{ReadStep::OpenDir, named("event"), 1}}, [&] { return drift_in_process(); });
  ASSERT_TRUE(drift.wait_held());
  HeldChild writer({}, [&] {
    acquire("late");
    return std::string("written");
  });
  drift.release();
  const json doc = json::parse(drift.finish());
  EXPECT_EQ(writer.finish(), "written");
  EXPECT_EQ(doc["lease_declarations"]["total"], 0);
  EXPECT_EQ(doc["observation"]["association"], "base");
  EXPECT_EQ(without_loaded_count(doc), reanalysed(doc));
  const json now = json::parse(drift_in_process());
  EXPECT_EQ(now["lease_declarations"]["total"], 1);
  EXPECT_NE(now["snapshot"]["event_set_fingerprint"], doc["snapshot"]["event_set_fingerprint"]);
}

TEST_F(RunDriftRace, ADriftHeldBeforeItsLockAnswersFromAfterTheWrite) {
  // The repository is opened before the hold, so the first opening of the
  // control directory the drift makes is the one it locks.
  const auto repo = repository::Repository::open_root(root_).value();
  const history::RunId run = history::RunId::parse(run_).value();
  HeldChild drift({{ReadStep::OpenDir, named(".quorl"), 1}}, [&] {
    const auto report = drift::query_run_drift(repo, run, base(), 100);
    return report ? declared_observed_drift_json(*report).dump() : report.error().message();
  });
  ASSERT_TRUE(drift.wait_held());
  acquire("early");
  drift.release();
  const json doc = json::parse(drift.finish());
  EXPECT_EQ(doc["lease_declarations"]["total"], 1);
  EXPECT_EQ(without_loaded_count(doc), reanalysed(doc));
}

TEST_F(RunDriftRace, DriftsRacingAWriterEachAnswerOneSnapshot) {
  constexpr int kWrites = 6;
  constexpr int kDriftsPerProcess = 4;
  std::set<std::uint64_t> leases_seen;
  expect_reads_racing_a_writer(
      4, [&] { for (int n = 0; n < kWrites; ++n) acquire("w" + std::to_string(n)); }, kDriftsPerProcess,
      [&] { return qz({"run", "drift", run_, "--checkpoint", base_}, std::nullopt, root_); },
      [&](const json& doc) {
        leases_seen.insert(doc["lease_declarations"]["total"].get<std::uint64_t>());
        EXPECT_EQ(without_loaded_count(doc), reanalysed(doc));
      });
  if (HasFatalFailure()) return;
  EXPECT_LE(*leases_seen.rbegin(), static_cast<std::uint64_t>(kWrites));
  EXPECT_EQ(json::parse(drift_in_process())["lease_declarations"]["total"], kWrites);
}

}  // namespace run_drift_race_test
}  // namespace
}  // namespace quorl::cli::command_test
