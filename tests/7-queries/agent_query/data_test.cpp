// The data set of one replayed history: every record family as the views
// give it, and the Checkpoint list with its captures, associated Runs
// (through the smallest Event), ancestors and requested Checkpoints, each
// marked visible or not; over a history of every record family, over
// Integration Runs applied with conflicts and resolved, and over nothing.
#include "agent_query/data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "agent_query/checkpoint_closure.hpp"
#include "agent_query/load.hpp"
#include "base/thread_pool.hpp"
#include "capture_policy/capture_policy.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/integration_fixture.hpp"
#include "ledger/lab_records.hpp"
#include "operation/operation.hpp"
#include "workspace/ids.hpp"

namespace quorl::agent_query::test {
namespace {
namespace data_test {

using ledger::test::at;
using ledger::test::HistoryLab;
namespace h = quorl::history;

constexpr workspace::WorkspaceId kWorkspaceOne{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
constexpr workspace::WorkspaceId kWorkspaceTwo{{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};

// The full history of every record family, then: a Run `r3` of the open
// Change that captures Checkpoint `captured` in two Workspaces and attests
// `attested`, whose parent `elder` nothing names; a Run `r4` whose result
// is its base `same`; `loose`, stored and never named.
struct Scene {
  HistoryLab lab;
  ledger::test::FullHistory f = ledger::test::build_full_history(lab);
  capture_policy::CapturePolicy policy = stored_policy();
  h::RunId r3 = start(f.open_change, f.r1_result);
  id::ObjectId captured = lab.checkpoint("cap", {f.r1_result});
  id::ObjectId first_capture = capture(kWorkspaceOne);
  id::ObjectId second_capture = capture(kWorkspaceTwo);
  id::ObjectId elder = lab.checkpoint("elder");
  id::ObjectId attested = lab.checkpoint("attested", two_parents(f.r1_result, elder));
  evidence::EvidenceId attestation = lab.evidence(f.b.actor, r3, attested);
  id::ObjectId attestation_event = lab.emit(h::EvidenceAttached{attestation});
  id::ObjectId same = lab.checkpoint("same");
  h::RunId r4 = start(f.open_change, same);
  id::ObjectId r4_end = lab.emit(h::RunCompleted{r4, same});
  id::ObjectId loose = lab.checkpoint("loose");

  Scene() { lab.store_events(); }

  static std::vector<id::ObjectId> two_parents(const id::ObjectId& a, const id::ObjectId& b) {
    return {std::min(a, b), std::max(a, b)};
  }

  capture_policy::CapturePolicy stored_policy() {
    capture_policy::CapturePolicy tracked = capture_policy::CapturePolicy::make({"f"}, {}).value();
    lab.put(tracked);
    return tracked;
  }
  h::RunId start(const h::ChangeId& change, const id::ObjectId& base) {
    const h::RunId run = lab.run(change, f.b.actor, base);
    lab.emit(h::RunStarted{run});
    return run;
  }
  id::ObjectId capture(const workspace::WorkspaceId& workspace) {
    auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    const digest::Digest set_digest = operation::capture_policy_update_request_digest(r3, workspace, request);
    lab.emit(h::CapturePolicySet{r3, workspace, std::nullopt, policy.id(), std::move(request),
                                 lab.mutation(f.b.actor, set_digest)});
    return lab.emit(h::WorkspaceCheckpointCaptured{
        r3, workspace, captured, f.r1_result, policy.id(), {1, 1, 0, 3, 1, 0},
        lab.mutation(f.b.actor,
                     operation::workspace_capture_request_digest(r3, workspace, f.r1_result, policy.id()))});
  }
};

// What a test expects of one Checkpoint view.
struct Expected {
  std::string name;
  id::ObjectId checkpoint;
  std::map<h::RunId, id::ObjectId> runs;
  std::vector<id::ObjectId> captures;
  bool visible = true;
};

void expect_checkpoints(const AgentQueryData& data, const repository::Repository& repo,
                        std::vector<Expected> expected) {
  std::sort(expected.begin(), expected.end(),
            [](const Expected& a, const Expected& b) { return a.checkpoint < b.checkpoint; });
  ASSERT_EQ(data.checkpoints.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const AgentCheckpointQueryView& view = data.checkpoints[i];
    const Expected& e = expected[i];
    EXPECT_EQ(view.checkpoint_id, e.checkpoint) << e.name;
    EXPECT_EQ(view.run_association_events, e.runs) << e.name;
    std::vector<h::RunId> runs;
    for (const auto& [run, event] : e.runs) runs.push_back(run);
    EXPECT_EQ(view.associated_run_ids, runs) << e.name;
    std::vector<id::ObjectId> captures;
    for (const ledger::CheckpointCaptureView& c : view.captures) captures.push_back(c.capture_event_id);
    EXPECT_EQ(captures, e.captures) << e.name;
    EXPECT_EQ(view.history_visible, e.visible) << e.name;
    const object::Object stored = repo.objects.read(e.checkpoint).value();
    EXPECT_EQ(view.parents, stored.get<object::Checkpoint>()->parents()) << e.name;
    EXPECT_EQ(view.root_tree_id, stored.get<object::Checkpoint>()->root()) << e.name;
  }
}

TEST(AgentQueryData, HoldsEveryFamilyAndEveryMentionedCheckpoint) {
  Scene s;
  const ledger::LedgerSnapshot snapshot = must(s.lab.replay());
  const history::Timestamp instant = at(123, 456);
  const AgentQueryData data = must(build_agent_query_data(s.lab.repo(), snapshot, 9'999, instant, {s.loose, s.elder}));

  auto started = [&](const h::RunId& run) { return ledger::run_view(snapshot, run)->started_event_id; };
  const auto& f = s.f;
  expect_checkpoints(
      data, s.lab.repo(),
      {
          {"the first Runs' base", f.b.base,
           {{f.b.run, f.b.start}, {f.r2, std::min(started(f.r2), must(ledger::evidence_view(snapshot, f.about_base))
                                                                          ->attachment_event_id)}},
           {}},
          {"a result with Evidence", f.r2_result,
           {{f.r2, std::min(f.r2_completion, f.about_result_attachment)}},
           {}},
          {"the selected result, base of later Runs", f.r1_result,
           {{f.b.run, std::min(f.r1_completion, f.selection)},
            {f.failed_run, started(f.failed_run)},
            {s.r3, started(s.r3)}},
           {}},
          {"captured twice", s.captured,
           {{s.r3, std::min(s.first_capture, s.second_capture)}},
           {s.first_capture, s.second_capture}},
          {"attested", s.attested, {{s.r3, s.attestation_event}}, {}},
          {"an ancestor only, also requested", s.elder, {}, {}},
          {"a result equal to its base", s.same, {{s.r4, std::min(started(s.r4), s.r4_end)}}, {}},
          {"requested only", s.loose, {}, {}, false},
      });

  EXPECT_EQ(data.snapshot, (AgentQuerySnapshot{snapshot.frontier, snapshot.event_set_fingerprint(), instant}));
  EXPECT_EQ(data.snapshot.causal_cut, s.lab.frontier());
  EXPECT_EQ(data.retained_event_count, 9'999u);
  EXPECT_FALSE(data.history_validation);
  ASSERT_EQ(data.events.size(), snapshot.order.size());
  for (std::size_t i = 0; i < data.events.size(); ++i) EXPECT_EQ(data.events[i].event_id, snapshot.order[i]);
  EXPECT_EQ(data.actors, ledger::actor_views(snapshot));
  EXPECT_EQ(data.changes, ledger::change_views(snapshot));
  EXPECT_EQ(data.runs, ledger::run_views(snapshot));
  EXPECT_EQ(data.candidates, must(ledger::candidate_views(snapshot)));
  EXPECT_EQ(data.evidence, must(ledger::evidence_views(snapshot)));
  EXPECT_EQ(data.selections, must(ledger::selection_views(snapshot)));
  EXPECT_EQ(data.intents, must(ledger::intent_reservation_views(snapshot)));
  EXPECT_EQ(data.relations, ledger::relation_views(snapshot));
  EXPECT_EQ(data.captures, snapshot.checkpoint_captures);
  EXPECT_EQ(data.captures.size(), 2u);
  EXPECT_EQ(data.runs.size(), 5u);
  EXPECT_EQ(data.evidence.size(), 3u);
  ASSERT_EQ(data.selections.size(), 1u);
  EXPECT_EQ(data.selections[0].acceptance_event_id, f.selection);
  EXPECT_EQ(data.canonical_main, must(ledger::canonical_main_snapshot_from_history(snapshot)));
  ASSERT_TRUE(data.main_ref);
  EXPECT_EQ(data.main_ref, ledger::canonical_ref_view(snapshot));
  EXPECT_EQ(data.main_ref->target_checkpoint_id, f.r1_result);
  EXPECT_EQ(data.checkpoint_parent_map().at(s.attested), Scene::two_parents(f.r1_result, s.elder));
}

// Lease status is judged at the data set's instant, not when it was built.
TEST(AgentQueryData, JudgesLeasesAtItsInstant) {
  Scene s;
  const ledger::LedgerSnapshot snapshot = must(s.lab.replay());
  const ledger::LeaseView held = *must(ledger::lease_view(snapshot, s.f.held_lease, at(0)));
  auto status_at = [&](const history::Timestamp& instant) {
    const AgentQueryData data = must(build_agent_query_data(s.lab.repo(), snapshot, 0, instant, {}));
    for (const ledger::LeaseView& lease : data.leases)
      if (lease.lease_id == s.f.held_lease) return lease.status;
    ADD_FAILURE() << "no held Lease";
    return ledger::LeaseStatus::Released;
  };
  EXPECT_EQ(status_at(held.acquired_at), ledger::LeaseStatus::Active);
  EXPECT_EQ(status_at(at(held.expires_at.seconds + 1)), ledger::LeaseStatus::Expired);
  EXPECT_EQ(must(build_agent_query_data(s.lab.repo(), snapshot, 0, at(1), {})).leases,
            must(ledger::lease_views(snapshot, at(1))));
}

TEST(AgentQueryData, AnEmptySnapshotHoldsOnlyWhatWasRequested) {
  HistoryLab lab;
  const id::ObjectId elder = lab.checkpoint("elder");
  const id::ObjectId requested = lab.checkpoint("requested", {elder});
  const ledger::LedgerSnapshot empty = must(lab.replay());
  const AgentQueryData data = must(build_agent_query_data(lab.repo(), empty, 0, at(5), {requested}));
  expect_checkpoints(data, lab.repo(), {{"requested", requested, {}, {}, false}, {"its parent", elder, {}, {}, false}});
  EXPECT_TRUE(data.snapshot.causal_cut.empty());
  EXPECT_EQ(data.snapshot.event_set_fingerprint, ledger::event_set_fingerprint({}));
  EXPECT_TRUE(data.actors.empty() && data.runs.empty() && data.events.empty() && data.leases.empty());
  EXPECT_FALSE(data.main_ref);
  EXPECT_FALSE(data.canonical_main.canonical_ref);
}

// The first failure of the families built one after another in the order
// data.hpp states (a sound store: only the requested walk can fail).
std::string written_order_failure(const repository::Repository& repo, const ledger::LedgerSnapshot& s,
                                  const std::vector<id::ObjectId>& requested, const history::Timestamp& instant) {
  if (auto r = ledger::canonical_main_snapshot_from_history(s); !r) return failure_of(r);
  if (auto r = ledger::evidence_views(s); !r) return failure_of(r);
  if (auto r = ledger::integration_views(s); !r) return failure_of(r);
  if (auto r = ledger::selection_views(s); !r) return failure_of(r);
  CheckpointMetadataMap metadata;
  if (auto r = load_agent_checkpoint_closure(repo, requested, metadata); !r) return failure_of(r);
  for (const ledger::EventEntry* entry : s.entries_in_order())
    if (auto r = ledger::event_view(s, *entry); !r) return failure_of(r);
  if (auto r = ledger::candidate_views(s); !r) return failure_of(r);
  if (auto r = ledger::lease_views(s, instant); !r) return failure_of(r);
  if (auto r = ledger::intent_reservation_views(s); !r) return failure_of(r);
  return "ok";
}

// Event views checked rather than built, the Checkpoint walks beside the
// views and `main` taken from the Selection views change nothing but the
// Event list: over a sound snapshot the data sets are equal save `events`,
// and over snapshots that lost a record (alone, or with a requested
// Checkpoint that is not stored) both builds fail with the first failure of
// the written order.
TEST(AgentQueryData, CheckedEventViewsChangeNothingButTheEventList) {
  Scene s;
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "never stored");
  const history::Timestamp instant = at(77, 0);
  const auto& f = s.f;
  struct Damage {
    std::string name;
    std::function<void(ledger::LedgerSnapshot&)> apply;
  };
  const std::vector<Damage> damages{
      {"sound", [](ledger::LedgerSnapshot&) {}},
      {"a Lease record lost", [&](ledger::LedgerSnapshot& h) { h.leases.erase(f.held_lease); }},
      {"an Evidence record lost", [&](ledger::LedgerSnapshot& h) { h.evidence.erase(f.about_result); }},
      {"a Run record lost", [&](ledger::LedgerSnapshot& h) { h.runs.erase(f.r2); }},
      {"the Selection record lost", [&](ledger::LedgerSnapshot& h) { h.selections.erase(f.selection); }},
      {"an Intent Reservation record lost", [&](ledger::LedgerSnapshot& h) { h.intent_reservations.erase(f.ended_intent); }},
      // The Event views and the views after them are built on threads of
      // their own; losing the first Run fails both (and neither view the
      // walk needs): the Event views' failure is the one reported.
      {"the first Run's record lost", [&](ledger::LedgerSnapshot& h) { h.runs.erase(f.b.run); }},
  };
  for (const Damage& damage : damages) {
    for (const std::vector<id::ObjectId>& requested :
         {std::vector<id::ObjectId>{s.loose}, std::vector<id::ObjectId>{s.loose, missing}}) {
      SCOPED_TRACE(damage.name + (requested.size() > 1 ? ", a requested Checkpoint missing" : ""));
      ledger::LedgerSnapshot snapshot = must(s.lab.replay());
      damage.apply(snapshot);
      const std::string expected = written_order_failure(s.lab.repo(), snapshot, requested, instant);
      const auto built = build_agent_query_data(s.lab.repo(), snapshot, 5, instant, requested, EventViews::Built);
      const auto checked = build_agent_query_data(s.lab.repo(), snapshot, 5, instant, requested, EventViews::Checked);
      EXPECT_EQ(failure_of(built), expected);
      EXPECT_EQ(failure_of(checked), expected);
      if (!built || !checked) continue;
      EXPECT_EQ(built->events.size(), snapshot.order.size());
      EXPECT_TRUE(checked->events.empty());
      AgentQueryData without_events = *built;
      without_events.events.clear();
      EXPECT_TRUE(without_events == *checked);
    }
  }
  // The sound snapshot and the damaged ones above do fail in several places.
  ledger::LedgerSnapshot lost_lease = must(s.lab.replay());
  lost_lease.leases.erase(f.held_lease);
  EXPECT_NE(written_order_failure(s.lab.repo(), lost_lease, {}, instant), "ok");
  EXPECT_EQ(written_order_failure(s.lab.repo(), lost_lease, {missing}, instant), store_failure(s.lab.repo(), missing));
}

// Damaged stored Checkpoints of the data set's closure (read ahead or not:
// recorded ones, an ancestor nothing names, several at once) fail the build
// exactly as the walk one Checkpoint after another, smallest pending first,
// meets the first of them, on one thread and on several.
TEST(AgentQueryData, DamagedCheckpointsFailAsTheWalkOneAfterAnother) {
  struct Row {
    std::string name;
    std::function<std::vector<id::ObjectId>(const Scene&)> victims;
    Damage damage;
  };
  const std::vector<Row> rows{
      {"an ancestor nothing names, truncated", [](const Scene& s) { return std::vector{s.elder}; }, Damage::Truncated},
      {"an Evidence subject holding a Tree", [](const Scene& s) { return std::vector{s.attested}; }, Damage::OtherKind},
      {"a captured Checkpoint, truncated", [](const Scene& s) { return std::vector{s.captured}; }, Damage::Truncated},
      {"a result many descend from, holding a Tree", [](const Scene& s) { return std::vector{s.f.r1_result}; },
       Damage::OtherKind},
      {"three at once", [](const Scene& s) { return std::vector{s.elder, s.same, s.captured}; }, Damage::Truncated},
  };
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + " on " + std::to_string(threads) + " threads");
      Scene s;
      const ledger::LedgerSnapshot snapshot = must(s.lab.replay());
      std::set<id::ObjectId> pending;
      for (const AgentCheckpointQueryView& view : must(build_agent_query_data(s.lab.repo(), snapshot, 5, at(5), {})).checkpoints)
        if (!view.associated_run_ids.empty()) pending.insert(view.checkpoint_id);
      const id::ObjectId tree = s.lab.tree({{"f", s.lab.blob("x")}});
      for (const id::ObjectId& victim : row.victims(s)) damage_object(s.lab.repo(), victim, row.damage, tree);
      // The walk written plainly.
      std::string expected = "ok";
      std::set<id::ObjectId> visited;
      while (!pending.empty() && expected == "ok") {
        const id::ObjectId next = *pending.begin();
        pending.erase(pending.begin());
        if (!visited.insert(next).second) continue;
        const auto read = s.lab.repo().objects.read(next);
        if (!read) {
          expected = failure_of(read);
        } else if (const auto* checkpoint = read->get<object::Checkpoint>()) {
          pending.insert(checkpoint->parents().begin(), checkpoint->parents().end());
        } else {
          expected = "OBJECT_TYPE_MISMATCH: object " + next.to_string() + " has type tree, expected checkpoint";
        }
      }
      ASSERT_NE(expected, "ok");
      EXPECT_EQ(failure_of(build_agent_query_data(s.lab.repo(), snapshot, 5, at(5), {}, EventViews::Checked)),
                expected);
      EXPECT_EQ(failure_of(build_agent_query_data(s.lab.repo(), snapshot, 5, at(5), {s.loose})), expected);
    }
  }
}

// A requested ID that names no readable Checkpoint fails the whole build.
TEST(AgentQueryData, ARequestedObjectMustBeACheckpoint) {
  HistoryLab lab;
  const auto b = lab.basics();
  const id::ObjectId tree = lab.tree({{"f", lab.blob("x")}});
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "never stored");
  const ledger::LedgerSnapshot snapshot = must(lab.replay());
  EXPECT_EQ(failure_of(build_agent_query_data(lab.repo(), snapshot, 0, at(5), {b.base, tree})),
            "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected checkpoint");
  EXPECT_EQ(failure_of(build_agent_query_data(lab.repo(), snapshot, 0, at(5), {missing})),
            store_failure(lab.repo(), missing));
}

// An acceptance recorded before Selection Decisions existed: its target is
// associated with the accepted Run through the smaller of the Candidate's
// completion and the acceptance, and `main` is born with it.
TEST(AgentQueryData, ALegacyAcceptanceAssociatesItsTarget) {
  for (const bool bare : {false, true}) {
    HistoryLab lab;
    const auto b = lab.basics(bare);
    const ledger::test::Main main = ledger::test::accept_main(lab, b, bare);
    const ledger::LedgerSnapshot snapshot = must(lab.replay());
    const AgentQueryData data = must(build_agent_query_data(lab.repo(), snapshot, 0, at(5), {}));
    expect_checkpoints(data, lab.repo(),
                       {{"base", b.base, {{b.run, b.start}}, {}},
                        {"target", main.target, {{b.run, std::min(main.completion, main.acceptance)}}, {}}});
    ASSERT_EQ(data.selections.size(), 1u);
    EXPECT_FALSE(data.selections[0].selection_decision_id);
    ASSERT_TRUE(data.main_ref);
    EXPECT_EQ(data.main_ref->update_event_id, main.acceptance);
    EXPECT_EQ(data.canonical_main.acceptance_positions, (ledger::AcceptanceMap<std::uint64_t>{{main.acceptance, 0}}));
  }
}

// Integration Runs: the destination and every source's base and result are
// associated through the start, a conflicted application (no result) adds
// nothing, and the resolution's result is associated through it.
TEST(AgentQueryData, AssociatesTheCheckpointsOfIntegrationRuns) {
  ledger::test::IntegrationRoad road;
  const ledger::IntegrationRunView applied = road.apply(road.integrate({road.one, road.two}).run.run_id);
  ASSERT_TRUE(applied.application && !applied.application->result_checkpoint_id);
  const ledger::IntegrationRunView resolved = road.resolve(applied, road.alice);
  ASSERT_TRUE(resolved.resolution);
  const AgentQueryData data = must(load_agent_query_data(road.lab.repo(), std::nullopt, {}));

  const h::RunId integration = applied.run.run_id;
  const id::ObjectId started = applied.run.started_event_id;
  auto view_of = [&](const id::ObjectId& checkpoint) -> const AgentCheckpointQueryView& {
    for (const AgentCheckpointQueryView& view : data.checkpoints)
      if (view.checkpoint_id == checkpoint) return view;
    ADD_FAILURE() << "no view of " << checkpoint.to_string();
    return data.checkpoints.front();
  };
  EXPECT_EQ(view_of(applied.destination_checkpoint_id).run_association_events.at(integration), started);
  for (const h::RunId& source : {road.one, road.two}) {
    const ledger::RunView run = *std::find_if(data.runs.begin(), data.runs.end(),
                                              [&](const ledger::RunView& v) { return v.run_id == source; });
    EXPECT_EQ(view_of(*run.result_checkpoint_id).run_association_events.at(source),
              std::min(*run.terminal_event_id, started));
    EXPECT_EQ(view_of(run.base_checkpoint_id).run_association_events.at(source), std::min(run.started_event_id, started));
  }
  const AgentCheckpointQueryView& result = view_of(resolved.resolution->result_checkpoint_id);
  EXPECT_EQ(result.run_association_events, (std::map<h::RunId, id::ObjectId>{{integration, resolved.resolution->event_id}}));
  EXPECT_TRUE(result.history_visible);
  for (const AgentCheckpointQueryView& view : data.checkpoints)
    for (const auto& [run, event] : view.run_association_events)
      EXPECT_NE(event, applied.application->event_id) << view.checkpoint_id.to_string();
  EXPECT_EQ(data.integrations.size(), 1u);
}

}  // namespace data_test
}  // namespace
}  // namespace quorl::agent_query::test
