// The bounded history load: what its record says it read and replayed (the
// whole graph, the kept closure, the definitions the replay reads), the same
// cut checks as the full load, each of its four budgets met exactly and
// passed by one, and the definitions each Event type admits.
#include "agent_query/bounded_load.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "capture_policy/capture_policy.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/replay/replay.hpp"
#include "operation/operation.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::agent_query::test {
namespace {
namespace bounded_load_test {

using ledger::test::HistoryLab;
namespace h = quorl::history;

std::string bound(std::string_view name, std::uint64_t value, std::uint64_t maximum) {
  return "QUERY_LIMIT_EXCEEDED: query bound `" + std::string(name) + "` is " + std::to_string(value) + ", maximum " +
         std::to_string(maximum);
}

// What the Road's Events weigh, measured from the objects themselves.
struct Weights {
  std::uint64_t graph_bytes = 0;
  std::uint64_t definitions = 0;
  std::uint64_t definition_bytes = 0;
};

Weights weigh(Road& road, const std::set<id::ObjectId>& definitions) {
  Weights w;
  for (const auto& [event_id, event] : road.lab.events())
    w.graph_bytes += road.repo().objects.canonical_payload(event_id).value().size();
  for (const id::ObjectId& d : definitions) w.definition_bytes += road.repo().objects.canonical_payload(d).value().size();
  w.definitions = definitions.size();
  return w;
}

// The records the Road's Events name: Alice, her Change, the two Runs, the
// two Actors of the tips.
std::set<id::ObjectId> road_definitions(Road& road) {
  std::set<id::ObjectId> out{road.b.actor.id(), road.b.change.id(), road.b.run.id(), road.second_run.id()};
  for (const id::ObjectId& tip : road.tips)
    out.insert(road.lab.events().at(tip).payload().get_if<h::OperationCommitted>()->effect->get_if<h::ActorRegistered>()
                   ->actor_id.id());
  return out;
}

TEST(BoundedHistoryLoad, ReportsWhatItReadAndReplayed) {
  Road road;
  const Weights w = weigh(road, road_definitions(road));
  auto [whole, record] = must(load_agent_query_history_v2(road.repo(), std::nullopt));
  EXPECT_EQ(whole.events.size(), road.lab.events().size());
  EXPECT_EQ(whole.frontier, road.tips);
  const std::uint64_t n = road.lab.events().size();
  EXPECT_EQ(record, (AgentQueryHistoryValidation{"requested_causal_cut", n, w.graph_bytes, n, w.definitions,
                                                 w.definition_bytes, 1'000'000, 536'870'912, 0, 1'000'000,
                                                 536'870'912}));

  // A cut of one tip replays its closure; the graph is counted whole.
  const std::vector<id::ObjectId> cut{road.low};
  auto [narrow, narrow_record] = must(load_agent_query_history_v2(
      road.repo(), AgentQuerySnapshot{cut, road.closure_fingerprint(cut), {}}));
  EXPECT_EQ(narrow.events.size(), n - 1);
  EXPECT_EQ(narrow.frontier, cut);
  EXPECT_EQ(narrow.event_set_fingerprint(), road.closure_fingerprint(cut));
  EXPECT_EQ(narrow_record.current_graph_events, n);
  EXPECT_EQ(narrow_record.current_graph_canonical_bytes, w.graph_bytes);
  EXPECT_EQ(narrow_record.replayed_events, n - 1);
  EXPECT_EQ(narrow_record.replay_definitions, w.definitions - 1);
}

// The record of the definitions written with the replay checkpoint names
// each definition the Events read, and the load answers from it exactly as
// from the headers. A definition file whose identity changed since (its
// mode, a copy in its place, a cut-short file, its removal) has its header
// read: the answer, or the failure, is the one without the record.
TEST(BoundedHistoryLoad, RecordedDefinitionsAnswerAsTheirHeaders) {
  Road road;
  write_checkpoint(road.repo());
  std::set<id::ObjectId> recorded;
  for (const auto& entry : ledger::replay_checkpoint::read_definitions(road.repo().control_dir)) recorded.insert(entry.id);
  EXPECT_EQ(recorded, road_definitions(road));
  const auto answer = [&] {
    auto loaded = load_agent_query_history_v2(road.repo(), std::nullopt);
    if (!loaded) return failure_of(loaded);
    return testing::PrintToString(loaded->second.replay_definitions) + " " +
           testing::PrintToString(loaded->second.replay_definition_canonical_bytes);
  };
  const auto written = [&] {
    IgnoredCheckpoint ignored(true);
    return answer();
  };
  const Weights w = weigh(road, road_definitions(road));
  ASSERT_EQ(written(), std::to_string(w.definitions) + " " + std::to_string(w.definition_bytes));
  EXPECT_EQ(answer(), written());
  namespace fs = std::filesystem;
  const fs::path actor = road.repo().objects.object_path(road.b.actor.id());
  fs::permissions(actor, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(answer(), written()) << "mode changed";
  const fs::path change = road.repo().objects.object_path(road.b.change.id());
  fs::copy_file(change, change.string() + ".copy");
  fs::rename(change.string() + ".copy", change);
  EXPECT_EQ(answer(), written()) << "replaced by a copy";
  damage_object(road.repo(), road.second_run.id(), Damage::Truncated, road.b.actor.id());
  EXPECT_EQ(answer(), written()) << "cut short";
  EXPECT_NE(answer().find("OBJECT_CORRUPT"), std::string::npos) << answer();
  fs::remove(road.repo().objects.object_path(road.second_run.id()));
  EXPECT_EQ(answer(), written()) << "removed";
  EXPECT_NE(answer().find("OBJECT_NOT_FOUND"), std::string::npos) << answer();
}

TEST(BoundedHistoryLoad, AnEmptyNamespaceReplaysNothing) {
  HistoryLab lab;
  auto [empty, record] = must(load_agent_query_history_v2(lab.repo(), std::nullopt));
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.event_set_fingerprint(), ledger::event_set_fingerprint({}));
  EXPECT_EQ(record, (AgentQueryHistoryValidation{"requested_causal_cut", 0, 0, 0, 0, 0, 1'000'000, 536'870'912, 0,
                                                 1'000'000, 536'870'912}));
}

TEST(BoundedHistoryLoad, ChecksACutAsTheFullLoadDoes) {
  Road road;
  for (const CutRow& row : cut_rows(road))
    EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), AgentQuerySnapshot{row.cut, row.fingerprint, {}})),
              row.failure)
        << row.name;
}

TEST(BoundedHistoryLoad, EachBudgetMetExactlyAndPassedByOne) {
  Road road;
  const Weights w = weigh(road, road_definitions(road));
  const std::uint64_t n = road.lab.events().size();
  struct Row {
    std::string name;
    GraphBounds graph;
    ReplayDefinitionBounds definitions;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {"all met exactly", {n, w.graph_bytes}, {w.definitions, w.definition_bytes}, "ok"},
      {"one Event over", {n - 1, w.graph_bytes}, {}, bound(kGraphEventsBound, n, n - 1)},
      {"one graph byte over", {n, w.graph_bytes - 1}, {}, bound(kGraphCanonicalBytesBound, w.graph_bytes, w.graph_bytes - 1)},
      {"one definition over", {}, {w.definitions - 1, w.definition_bytes},
       bound(kReplayDefinitionsBound, w.definitions, w.definitions - 1)},
      {"one definition byte over", {}, {w.definitions, w.definition_bytes - 1},
       bound(kReplayDefinitionBytesBound, w.definition_bytes, w.definition_bytes - 1)},
  };
  for (const Row& row : rows)
    EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), std::nullopt, row.graph, row.definitions)),
              row.failure)
        << row.name;
  // The graph budgets count the whole graph also under a cut.
  const std::vector<id::ObjectId> cut{road.low};
  EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), AgentQuerySnapshot{cut, road.closure_fingerprint(cut), {}},
                                                   {n - 1, w.graph_bytes})),
            bound(kGraphEventsBound, n, n - 1));
}

// A graph over its bound, beside a replay checkpoint that covers it, is
// refused as without the checkpoint, and no definition is looked at on the
// way: the definitions recorded beside the checkpoint are measured only for
// a load that may be admitted.
TEST(BoundedHistoryLoad, AGraphPastItsBoundIsRefusedBeforeADefinitionIsMeasured) {
  Road road;
  write_checkpoint(road.repo());
  ASSERT_FALSE(ledger::replay_checkpoint::read_definitions(road.repo().control_dir).empty());
  const std::uint64_t n = road.lab.events().size();
  std::set<std::string> definition_files;
  for (const id::ObjectId& d : road_definitions(road))
    definition_files.insert(std::filesystem::path(road.repo().objects.object_path(d)).filename().string());
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep, std::string_view name) {
    std::lock_guard lock(seen_mutex);
    if (definition_files.contains(std::string(name))) seen.emplace_back(name);
  });
  const std::string refused = failure_of(load_agent_query_history_v2(road.repo(), std::nullopt, {n - 1, 536'870'912}));
  unix_fs::fault::observe_reads({});
  EXPECT_EQ(refused, bound(kGraphEventsBound, n, n - 1));
  EXPECT_EQ(seen, std::vector<std::string>{});
  {
    IgnoredCheckpoint ignored(true);
    EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), std::nullopt, {n - 1, 536'870'912})), refused);
  }
  // Within the bound, the recorded definitions are measured again.
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep, std::string_view name) {
    std::lock_guard lock(seen_mutex);
    if (definition_files.contains(std::string(name))) seen.emplace_back(name);
  });
  EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), std::nullopt, {n, 536'870'912})), "ok");
  unix_fs::fault::observe_reads({});
  EXPECT_FALSE(seen.empty());
}

// The graph bytes are charged from each Event's frame header before its
// payload is read: an Event file whose payload is damaged behind a sound
// header that already overflows the budget reports the budget.
TEST(BoundedHistoryLoad, TheByteBudgetIsChargedBeforeThePayloadIsRead) {
  Road road;
  const Weights w = weigh(road, road_definitions(road));
  const id::ObjectId last = road.lab.events().rbegin()->first;
  {
    const std::string path = road.repo().objects.object_path(last);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    const char last_byte = static_cast<char>(file.get());
    file.seekp(-1, std::ios::end);
    file.put(static_cast<char>(last_byte ^ 0x01));
  }
  const std::string damaged = failure_of(load_agent_query_history_v2(road.repo(), std::nullopt));
  EXPECT_EQ(damaged, store_failure(road.repo(), last));
  EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), std::nullopt, {1'000'000, w.graph_bytes - 1})),
            bound(kGraphCanonicalBytesBound, w.graph_bytes, w.graph_bytes - 1));
}

TEST(BoundedHistoryLoad, ADefinitionOfAnotherKindInTheNamespaceIsRefused) {
  Road road;
  // An Actor record stored under the name of an Event.
  const id::ObjectId victim = road.lab.events().begin()->first;
  damage_object(road.repo(), victim, Damage::OtherKind, road.b.actor.id());
  EXPECT_EQ(failure_of(load_agent_query_history_v2(road.repo(), std::nullopt)), store_failure(road.repo(), victim));
}

// The definitions each Event type admits, each object once, a wrapper's
// effect's; a definition that is not stored fails with the store's error.
TEST(BoundedHistoryLoad, AdmitsTheDefinitionsTheReplayReads) {
  HistoryLab lab;
  const auto b = lab.basics();
  const capture_policy::CapturePolicy first = capture_policy::CapturePolicy::make({"f"}, {}).value();
  const capture_policy::CapturePolicy second = capture_policy::CapturePolicy::make({"g"}, {}).value();
  lab.put(first);
  lab.put(second);
  const workspace::WorkspaceId workspace{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  auto set_policy = [&](std::optional<capture_policy::CapturePolicyId> previous,
                        const capture_policy::CapturePolicy& policy) {
    auto request = h::CapturePolicyUpdateRequestV1::make(previous, {"f"}, {}, {}, {}).value();
    const digest::Digest d = operation::capture_policy_update_request_digest(b.run, workspace, request);
    return lab.make_event(
        h::CapturePolicySet{b.run, workspace, previous, policy.id(), std::move(request), lab.mutation(b.actor, d)});
  };
  const lease::LeaseId lease =
      lab.lease(b.actor, b.run, lease::LeaseMode::Exclusive, "src/**", ledger::test::at(ledger::test::kEpoch + 100));

  struct Row {
    std::string name;
    std::vector<history::Event> events;
    std::set<id::ObjectId> admitted;
  };
  std::vector<Row> rows;
  rows.push_back({"nothing", {}, {}});
  rows.push_back({"a bare registration and a wrapped creation",
                  {lab.make_event(h::ActorRegistered{b.actor}, ledger::test::Emit().bare()),
                   lab.make_event(h::ChangeCreated{b.change})},
                  {b.actor.id(), b.change.id()}});
  rows.push_back({"a policy set anew, then replaced: the first policy once",
                  {set_policy(std::nullopt, first), set_policy(first.id(), second)},
                  {first.id().id(), second.id().id()}});
  rows.push_back({"a Lease acquired, renewed and released: the Lease once",
                  {lab.make_event(h::LeaseAcquired{lease}),
                   lab.make_event(h::LeaseRenewed{lease, ledger::test::at(ledger::test::kEpoch + 200)}),
                   lab.make_event(h::LeaseReleased{lease})},
                  {lease.id()}});
  rows.push_back({"a Run started and completed: the Run once",
                  {lab.make_event(h::RunStarted{b.run}), lab.make_event(h::RunCompleted{b.run, b.base})},
                  {b.run.id()}});
  for (const Row& row : rows) {
    ledger::EventMap events;
    for (const history::Event& event : row.events) events.emplace(event.id(), event);
    std::uint64_t bytes = 0;
    for (const id::ObjectId& d : row.admitted) bytes += lab.repo().objects.canonical_payload(d).value().size();
    EXPECT_EQ(must(admit_query_replay_definitions(lab.repo(), events)),
              (std::pair<std::uint64_t, std::uint64_t>(row.admitted.size(), bytes)))
        << row.name;
    // Lengths measured before, for every other definition: the same answer.
    MeasuredDefinitions measured;
    std::size_t k = 0;
    for (const id::ObjectId& d : row.admitted)
      if (k++ % 2 == 0) measured.emplace(d, lab.repo().objects.canonical_payload_length(d).value());
    EXPECT_EQ(must(admit_query_replay_definitions(lab.repo(), events, {}, &measured)),
              (std::pair<std::uint64_t, std::uint64_t>(row.admitted.size(), bytes)))
        << row.name;
  }

  const h::ActorId unstored = h::ActorId::from_digest(id::ObjectId::for_payload(id::ObjectKind::Actor, "x").digest);
  const history::Event orphan = lab.make_event(h::ActorRegistered{unstored}, ledger::test::Emit().bare());
  EXPECT_EQ(failure_of(admit_query_replay_definitions(lab.repo(), {{orphan.id(), orphan}})),
            failure_of(lab.repo().objects.canonical_payload_length(unstored.id())));
  // What was not measured before is read, and its failure reported.
  const MeasuredDefinitions unrelated = {{b.change.id(), 1}};
  EXPECT_EQ(failure_of(admit_query_replay_definitions(lab.repo(), {{orphan.id(), orphan}}, {}, &unrelated)),
            failure_of(lab.repo().objects.canonical_payload_length(unstored.id())));
  EXPECT_NE(failure_of(lab.repo().objects.canonical_payload_length(unstored.id())), "ok");
}

// A map long enough to be walked in slices on the pool admits as one walk in
// ID order: the count, the byte sum, the sum at which a byte budget runs out
// and the count past the maximum, and of two missing records the one whose
// Event comes first, wherever the slices fall.
TEST(BoundedHistoryLoad, AdmitsALongMapInEventIdOrder) {
  HistoryLab lab;
  ledger::EventMap events;
  for (int i = 0; i < 4500; ++i) {
    const history::Event event =
        lab.make_event(h::ActorRegistered{lab.actor("a" + std::to_string(i))}, ledger::test::Emit().bare());
    events.emplace(event.id(), event);
  }
  std::vector<id::ObjectId> ordered;
  std::vector<std::uint64_t> prefix{0};
  for (const auto& [event_id, event] : events) {
    ordered.push_back(event.payload().get_if<h::ActorRegistered>()->actor_id.id());
    prefix.push_back(prefix.back() + lab.repo().objects.canonical_payload_length(ordered.back()).value());
  }
  const std::uint64_t n = ordered.size();
  EXPECT_EQ(must(admit_query_replay_definitions(lab.repo(), events)),
            (std::pair<std::uint64_t, std::uint64_t>(n, prefix.back())));
  for (const std::size_t at : {std::size_t{3}, std::size_t{2222}, std::size_t{4400}}) {
    const std::uint64_t budget = prefix[at + 1] - 1;
    EXPECT_EQ(failure_of(admit_query_replay_definitions(lab.repo(), events, {1'000'000, budget})),
              bound(kReplayDefinitionBytesBound, prefix[at + 1], budget))
        << at;
  }
  EXPECT_EQ(failure_of(admit_query_replay_definitions(lab.repo(), events, {n - 1, prefix.back()})),
            bound(kReplayDefinitionsBound, n, n - 1));
  lab.remove(ordered[3900]);
  lab.remove(ordered[700]);
  const std::string first_missing = failure_of(lab.repo().objects.canonical_payload_length(ordered[700]));
  EXPECT_NE(first_missing, "ok");
  EXPECT_EQ(failure_of(admit_query_replay_definitions(lab.repo(), events)), first_missing);
}

}  // namespace bounded_load_test
}  // namespace
}  // namespace quorl::agent_query::test
