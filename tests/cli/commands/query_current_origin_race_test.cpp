// `query current-origin` while acceptances move `main`: every answer is
// computed from one consistent cut of history. A query held inside its
// shared lock keeps the accepting writer out and answers from before the
// acceptance; one held just before the lock answers from after it; and
// queries racing a writer in other processes all succeed, each answer being
// exactly one snapshot: its cut reloads to its fingerprint, and the main it
// reports, the transition it attributes and the Events it counts all belong
// to that cut.
//
// Every transition rewrites the first line of f.txt, so the line is always
// attributed to the latest acceptance the answer saw.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_query/load.hpp"
#include "cli/commands/command_fixture.hpp"
#include "cli/commands/racing_reads.hpp"
#include "current_range/provenance.hpp"
#include "id/id.hpp"
#include "render/current_range_json.hpp"
#include "repository/repository.hpp"
#include "support/race.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_current_origin_race_test {

using quorl::test::HeldChild;
using quorl::test::named;
using unix_fs::fault::ReadStep;

class QueryCurrentOriginRace : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    fs::remove(root_ + "/QUORL.md");
    write_file(root_ + "/f.txt", "line 0\nkept\n");
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    main_ = checkpoint("base", "");
    accept(prepare("t0"));
  }

  std::string checkpoint(const std::string& key, const std::string& parent) const {
    std::vector<std::string> words{"checkpoint", "create", "--idempotency-key", key};
    if (!parent.empty()) words.insert(words.end(), {"--parent", parent});
    return ok(words, "checkpoint.create")["checkpoint_id"];
  }

  struct Prepared {
    std::string key, change, run, result;
  };
  // A Change and its Run on `main`, completed as a Candidate whose first line is `key`.
  Prepared prepare(const std::string& key) const {
    Prepared p{key, "", "", ""};
    p.change = ok({"change", "create", "--actor", actor_, "--intent", key, "--idempotency-key", key + "-change"},
                  "change.create")["change_id"];
    p.run = ok({"run", "start", "--change", p.change, "--actor", actor_, "--base-checkpoint", main_,
                "--idempotency-key", key + "-start"},
               "run.start")["run_id"];
    write_file(root_ + "/f.txt", key + "\nkept\n");
    p.result = checkpoint(key + "-result", main_);
    ok({"run", "complete", p.run, "--checkpoint", p.result, "--candidate", "--idempotency-key", key + "-done"},
       "run.complete");
    return p;
  }
  // Accepts a prepared Candidate onto `main`.
  void accept(const Prepared& p) {
    ok({"change", "accept", p.change, "--candidate", p.run, "--actor", actor_, "--evaluated-not-recorded",
        "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
        p.key + "-accept"},
       "change.accept");
    main_ = p.result;
  }

  // The document the library gives for line 1, computed in this process.
  std::string query_in_process() const {
    const auto repo = repository::Repository::open_root(root_);
    if (!repo) return repo.error().message();
    current_range::CurrentRangeRequest request{.selector = origin::LineSelector{1, 2}, .path = "f.txt"};
    const auto answer = current_range::project_current_range_provenance(*repo, std::move(request));
    if (!answer) return std::string(answer.error().code()) + ": " + answer.error().message();
    return current_range_provenance_document_json(*answer).dump();
  }

  // Checks that `doc` is one snapshot's answer: the cut reloads to its
  // fingerprint, and `main`, the attributed transition and the number of
  // Events are those of that cut. Returns the first line's text.
  std::string one_snapshot(const json& doc) const {
    agent_query::AgentQuerySnapshot snapshot;
    for (const json& event : doc["snapshot"]["causal_cut"])
      snapshot.causal_cut.push_back(id::ObjectId::parse(event.get<std::string>()).value());
    snapshot.event_set_fingerprint = doc["snapshot"]["event_set_fingerprint"];
    snapshot.evaluated_at = {doc["snapshot"]["evaluated_at"]["seconds"].get<std::int64_t>(),
                             doc["snapshot"]["evaluated_at"]["nanoseconds"].get<std::uint32_t>()};
    const auto repo = repository::Repository::open_root(root_).value();
    const auto data = agent_query::load_agent_query_data(repo, snapshot, {});
    EXPECT_TRUE(data) << (data ? "" : data.error().message());
    if (!data) return "";
    EXPECT_TRUE(data->main_ref.has_value());
    if (!data->main_ref) return "";
    const ledger::CanonicalRefView& main = *data->main_ref;
    EXPECT_EQ(doc["current_main"]["update_event_id"], main.update_event_id.to_string());
    EXPECT_EQ(doc["current_main"]["target_checkpoint_id"], main.target_checkpoint_id.to_string());
    EXPECT_EQ(doc["usage"]["history_events_loaded"], data->events.size());
    EXPECT_EQ(doc["attribution_status"], "latest_accepted_transition");
    const json& attribution = doc["attribution"];
    EXPECT_EQ(attribution["decision"]["acceptance_event_id"], main.update_event_id.to_string());
    EXPECT_EQ(attribution["after_checkpoint_id"], main.target_checkpoint_id.to_string());
    EXPECT_EQ(attribution["change"]["change_id"], main.accepted_change_id.to_string());
    // The text attributed is the one that acceptance wrote.
    const std::string intent = attribution["change"]["intent"];
    EXPECT_EQ(attribution["path_change"]["after"]["object_id"],
              id::ObjectId::for_payload(id::ObjectKind::Blob, intent + "\nkept\n").to_string());
    return intent;
  }

  std::string actor_;
  std::string main_;
};

TEST_F(QueryCurrentOriginRace, AQueryHeldInsideItsLockAnswersFromBeforeAnAcceptanceWaitingOnIt) {
  const Prepared next = prepare("t1");
  HeldChild query({{ReadStep::OpenDir, named("event"), 1}}, [&] { return query_in_process(); });
  ASSERT_TRUE(query.wait_held());
  HeldChild writer({}, [&] {
    accept(next);
    return std::string("written");
  });
  query.release();
  const json doc = json::parse(query.finish());
  EXPECT_EQ(writer.finish(), "written");
  EXPECT_EQ(one_snapshot(doc), "t0");
  const json now = json::parse(query_in_process());
  EXPECT_EQ(one_snapshot(now), "t1");
  EXPECT_NE(now["snapshot"]["event_set_fingerprint"], doc["snapshot"]["event_set_fingerprint"]);
}

TEST_F(QueryCurrentOriginRace, AQueryHeldBeforeItsLockAnswersFromAfterTheAcceptance) {
  const Prepared next = prepare("t1");
  // The repository is opened before the hold, so the first opening of the
  // control directory the query makes is the one it locks.
  const auto repo = repository::Repository::open_root(root_).value();
  HeldChild query({{ReadStep::OpenDir, named(".quorl"), 1}}, [&] {
    current_range::CurrentRangeRequest request{.selector = origin::LineSelector{1, 2}, .path = "f.txt"};
    const auto answer = current_range::project_current_range_provenance(repo, std::move(request));
    return answer ? current_range_provenance_document_json(*answer).dump() : answer.error().message();
  });
  ASSERT_TRUE(query.wait_held());
  accept(next);
  query.release();
  EXPECT_EQ(one_snapshot(json::parse(query.finish())), "t1");
}

TEST_F(QueryCurrentOriginRace, QueriesRacingAnAcceptingWriterEachAnswerOneSnapshot) {
  constexpr int kAcceptances = 4;
  constexpr int kQueriesPerProcess = 4;
  std::set<std::string> seen;
  expect_reads_racing_a_writer(
      4, [&] { for (int n = 1; n <= kAcceptances; ++n) accept(prepare("t" + std::to_string(n))); }, kQueriesPerProcess,
      [&] { return qz({"query", "current-origin", "f.txt", "--lines", "1:2"}, std::nullopt, root_); },
      [&](const json& data) { seen.insert(one_snapshot(data)); });
  if (HasFatalFailure()) return;
  for (const std::string& intent : seen) EXPECT_TRUE(intent.size() == 2 && intent[0] == 't') << intent;
  EXPECT_EQ(one_snapshot(json::parse(query_in_process())), "t" + std::to_string(kAcceptances));
}

}  // namespace query_current_origin_race_test
}  // namespace
}  // namespace quorl::cli::command_test
