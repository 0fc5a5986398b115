// The full load of an agent query's data set: a cut taken from one load
// reloads to the same Events after more were written; cuts that are not
// exactly a retained closure's minimal frontier are refused with their
// texts; the Event, closure and snapshot bounds; the format gate before
// the lock; damaged objects met by the load give the store's error.
#include "agent_query/load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "base/encoding.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/replay.hpp"

namespace quorl::agent_query::test {
namespace {
namespace load_test {

using ledger::test::HistoryLab;
namespace fs = std::filesystem;

Result<AgentQueryData> load_at(const Road& road, std::vector<id::ObjectId> cut, std::string fingerprint,
                               const FullLoadBounds& bounds = {}) {
  return load_agent_query_data(road.repo(), AgentQuerySnapshot{std::move(cut), std::move(fingerprint), {7, 8}}, {},
                               bounds);
}

TEST(AgentQueryLoad, ACutReloadsToTheSameEventsAfterMoreAreWritten) {
  Road road;
  const AgentQueryData first = must(load_agent_query_data(road.repo(), std::nullopt, {}));
  EXPECT_EQ(first.snapshot.causal_cut, road.tips);
  EXPECT_EQ(first.retained_event_count, road.lab.events().size());
  const std::size_t before = road.lab.events().size();

  road.write_more();
  road.write_more();
  const AgentQueryData again = must(load_agent_query_data(road.repo(), first.snapshot, {}));
  EXPECT_EQ(again.snapshot, first.snapshot);
  EXPECT_EQ(again.events.size(), before);
  EXPECT_EQ(again.actors, first.actors);
  EXPECT_EQ(again.checkpoints, first.checkpoints);
  EXPECT_EQ(again.retained_event_count, before + 2);

  const AgentQueryData now = must(load_agent_query_data(road.repo(), std::nullopt, {}));
  EXPECT_NE(now.snapshot.event_set_fingerprint, first.snapshot.event_set_fingerprint);
  EXPECT_EQ(now.events.size(), before + 2);

  // A cut of one earlier Event replays its closure only, at the cursor's
  // instant; the clock is not read.
  const AgentQueryData early = must(load_at(road, {road.low}, road.closure_fingerprint({road.low})));
  EXPECT_EQ(early.snapshot, (AgentQuerySnapshot{{road.low}, road.closure_fingerprint({road.low}), {7, 8}}));
  EXPECT_EQ(early.events.size(), before - 1);
  EXPECT_EQ(early.retained_event_count, before + 2);
}

TEST(AgentQueryLoad, RefusesACutThatIsNotARetainedMinimalFrontier) {
  Road road;
  for (const CutRow& row : cut_rows(road))
    EXPECT_EQ(failure_of(load_at(road, row.cut, row.fingerprint)), row.failure) << row.name;

  const AgentQueryData empty = must(load_at(road, {}, ledger::event_set_fingerprint({})));
  EXPECT_TRUE(empty.events.empty() && empty.runs.empty() && empty.checkpoints.empty());
  EXPECT_EQ(empty.retained_event_count, road.lab.events().size());
}

TEST(AgentQueryLoad, TheBoundsOfTheLoad) {
  Road road;
  const std::uint64_t n = road.lab.events().size();
  const std::string whole = road.closure_fingerprint(road.tips);
  auto with = [](std::uint64_t events, std::uint64_t closure, std::uint64_t snapshot) {
    return FullLoadBounds{events, closure, snapshot};
  };
  const std::string visited = "QUERY_BUDGET_EXCEEDED: query traversal visited ";
  struct Row {
    std::string name;
    FullLoadBounds bounds;
    bool cut;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {"every bound met exactly", with(n, n, n), false, "ok"},
      {"every bound met exactly, at a cut", with(n, n, n), true, "ok"},
      {"one Event over the history bound", with(n - 1, n, n), false,
       "QUERY_LIMIT_EXCEEDED: query bound `query_history_events` is " + std::to_string(n) + ", maximum " +
           std::to_string(n - 1)},
      {"the history bound holds at a cut", with(n - 1, n, n), true,
       "QUERY_LIMIT_EXCEEDED: query bound `query_history_events` is " + std::to_string(n) + ", maximum " +
           std::to_string(n - 1)},
      {"a closure one Event over its bound", with(n, n - 1, n), true,
       visited + std::to_string(n - 1) + " nodes, maximum " + std::to_string(n - 1)},
      {"the closure bound needs a cut", with(n, n - 1, n), false, "ok"},
      {"a snapshot one Event over its bound", with(n, n, n - 1), false,
       visited + std::to_string(n) + " nodes, maximum " + std::to_string(n - 1)},
      {"a cut snapshot one Event over its bound", with(n, n, n - 1), true,
       visited + std::to_string(n) + " nodes, maximum " + std::to_string(n - 1)},
  };
  for (const Row& row : rows) {
    const auto loaded = row.cut ? load_at(road, road.tips, whole, row.bounds)
                                : load_agent_query_data(road.repo(), std::nullopt, {}, row.bounds);
    EXPECT_EQ(failure_of(loaded), row.failure) << row.name;
  }
  const FullLoadBounds defaults;
  EXPECT_EQ(defaults.history_events, 100'000u);
  EXPECT_EQ(defaults.cut_closure_events, 100'000u);
  EXPECT_EQ(defaults.snapshot_events, 100'000u);

  const ledger::HistoryLock lock = must(ledger::lock_repository_control_with(road.repo(), false));
  EXPECT_EQ(failure_of(load_agent_query_data_current_with_history_locked(road.repo(), lock, with(n, n, n - 1))),
            visited + std::to_string(n) + " nodes, maximum " + std::to_string(n - 1));
}

// The real bound: a history of exactly 100,000 Events loads (each a root
// registration of an Actor of its own), and one Event file more is refused
// by the enumeration before any Event is read, so that file need not hold
// an Event.
TEST(AgentQueryLoad, OneHundredThousandEventsLoadAndOneMoreIsRefused) {
  HistoryLab lab;
  lab.start_batch();
  for (int i = 0; i < 100'000; ++i) {
    const history::ActorId actor = lab.actor("a" + std::to_string(i));
    lab.put(lab.make_event(history::ActorRegistered{actor}, ledger::test::Emit().parents({})));
  }
  lab.commit_batch();
  const AgentQueryData loaded = must(load_agent_query_data(lab.repo(), std::nullopt, {}));
  EXPECT_EQ(loaded.retained_event_count, 100'000u);
  EXPECT_EQ(loaded.events.size(), 100'000u);
  EXPECT_EQ(loaded.snapshot.causal_cut.size(), 100'000u);

  const id::ObjectId extra = id::ObjectId::for_payload(id::ObjectKind::Event, "not an Event");
  const fs::path file = lab.repo().objects.object_path(extra);
  fs::create_directories(file.parent_path());
  std::FILE* stray = std::fopen(file.c_str(), "w");
  ASSERT_NE(stray, nullptr);
  std::fclose(stray);
  const std::string refusal = "QUERY_LIMIT_EXCEEDED: query bound `query_history_events` is 100001, maximum 100000";
  EXPECT_EQ(failure_of(load_agent_query_data(lab.repo(), std::nullopt, {})), refusal);
  const ledger::HistoryLock lock = must(ledger::lock_repository_control_with(lab.repo(), false));
  EXPECT_EQ(failure_of(load_agent_query_data_current_with_history_locked(lab.repo(), lock)), refusal);
}

// The format gate comes before the lock; with a supported format the lock
// is taken (this process already holds it, so taking it again fails).
TEST(AgentQueryLoad, TheFormatIsCheckedBeforeTheLockIsTaken) {
  Road road;
  const ledger::HistoryLock held = must(ledger::lock_repository_control_with(road.repo(), true));
  EXPECT_EQ(failure_of(load_agent_query_data(road.repo(), std::nullopt, {})),
            failure_of(ledger::lock_repository_control_with(road.repo(), false)));
  road.lab.set_format(1);
  EXPECT_EQ(failure_of(load_agent_query_data(road.repo(), std::nullopt, {})),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 1 must be upgraded to format 2 before history operations "
            "can be used");
}

TEST(AgentQueryLoad, TheLockedFormReturnsTheWholeHistoryToo) {
  Road road;
  const ledger::HistoryLock lock = must(ledger::lock_repository_control_with(road.repo(), false));
  auto [data, history] = must(load_agent_query_data_current_with_history_locked(road.repo(), lock));
  EXPECT_EQ(history.events.size(), road.lab.events().size());
  EXPECT_EQ(data.snapshot.causal_cut, road.tips);
  EXPECT_EQ(data.snapshot.event_set_fingerprint, history.event_set_fingerprint());
  EXPECT_EQ(data.retained_event_count, road.lab.events().size());
  EXPECT_EQ(data.checkpoints.size(), 3u);  // base, started_on, elder
}

// A Checkpoint only the data set reads, damaged (a requested one, or its
// parent): the load ends with the store's error for it, and builds nothing;
// a requested Tree is refused by kind. (The replay reads the Checkpoints
// history names, and their ancestors, itself: damage there is history's.)
TEST(AgentQueryLoad, ADamagedCheckpointGivesTheStoresError) {
  for (const Damage damage : {Damage::Truncated, Damage::OtherKind}) {
    for (const bool parent : {false, true}) {
      Road road;
      const id::ObjectId tree = road.lab.tree({{"g", road.lab.blob("y")}});
      const id::ObjectId older = road.lab.checkpoint("older");
      const id::ObjectId requested = road.lab.checkpoint("requested", {older});
      const id::ObjectId damaged = parent ? older : requested;
      damage_object(road.repo(), damaged, damage, tree);
      const std::string expected = store_failure(road.repo(), damaged);
      ASSERT_NE(expected, "ok");
      EXPECT_EQ(failure_of(load_agent_query_data(road.repo(), std::nullopt, {requested})), expected);
      const std::vector<id::ObjectId> early{road.b.start};
      const AgentQuerySnapshot cut{early, road.closure_fingerprint(early), {7, 8}};
      EXPECT_EQ(failure_of(load_agent_query_data(road.repo(), cut, {requested})), expected);
      EXPECT_EQ(failure_of(load_agent_query_data(road.repo(), cut, {tree})),
                "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected checkpoint");
      EXPECT_EQ(failure_of(load_agent_query_data(road.repo(), cut, {})), "ok");
    }
  }
}

}  // namespace load_test
}  // namespace
}  // namespace quorl::agent_query::test
