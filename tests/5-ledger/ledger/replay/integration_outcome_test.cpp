// The replay of Integration applications and resolutions: one hand-built
// history per row (the Integration Run starts of the shared scene, then the
// application or resolution that shows a rule) and the exact INVALID_HISTORY
// reason and Event the replay answers with; and what an accepted one records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "integration/merge/computation.hpp"
#include "integration/resolve/resolve.hpp"
#include "ledger/integration_lab.hpp"
#include "ledger/replay/integration_checks.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "ledger/views/integration.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_outcome_test {

namespace h = quorl::history;
using integration::ConflictResolution;
using integration::ConflictSet;
using integration::IntegrationOperation;
using integration::ResolutionMethod;

// An Integration of the own Candidate onto `main` (two Candidates' edits of
// "f" meet: one conflict), or the clean revert of the second acceptance.
Started conflicting(HistoryLab& lab, const Scene& s) {
  // Calling this twice on one scene gives two Runs over the same Candidate and destination, each
  // with a Plan of its own. The rows that need a twin Integration depend on that.
  return emit_start(lab, on_main(s, IntegrationOperation::Integrate, s.own_source()));
}
// Used where the recorded outcome has to be a result Checkpoint and not a Conflict Set, since
// nothing conflicts in this revert.
Started clean(HistoryLab& lab, const Scene& s) {
  return emit_start(lab, on_main(s, IntegrationOperation::Revert, s.undo_second()));
}

using Expect = ReplayExpect;
using Row = ReplayRow;

// A row builds its history in the lab it is handed and returns what the replay must answer: "ok"
// alone, or the reason with the id of the refused Event. The Event expression sits inside the
// Expect, so the faulty Event is emitted last, after the history it depends on. A trailing true
// goes with a reason that stops at its colon, where the cause of a failed read would follow.
std::vector<Row> application_rows() {
  std::vector<Row> r;
  auto add = [&](std::string name, std::function<Expect(HistoryLab&)> build) {
    r.push_back({std::move(name), std::move(build)});
  };
  add("a conflicted application", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    emit_applied(lab, s, started.run, started);
    return Expect{"ok"};
  });
  add("a clean application", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = clean(lab, s);
    emit_applied(lab, s, started.run, started);
    return Expect{"ok"};
  });
  // The version has to be set before emit_start, because the start Event and its Plan are made
  // from this value. The other rows leave the version as on_main gives it.
  add("an application of a version 1 Plan", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    Start start = on_main(s, IntegrationOperation::Integrate, s.own_source());
    start.version = 1;
    const Started started = emit_start(lab, start);
    emit_applied(lab, s, started.run, started);
    return Expect{"ok"};
  });
  // The claimed result is a valid Checkpoint, so it can be read and the refusal comes from the
  // comparison: the recomputation yields a Conflict Set where the Event says clean.
  add("clean recorded where the recomputation conflicts", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    return Expect{"Integration application outcome differs from deterministic recomputation",
                  emit_applied(lab, s, started.run, started, {.outcome = h::IntegrationApplyOutcome::clean(s.second_target)})};
  });
  add("a Conflict Set of the Plan that is not the recomputed one", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // Everything but the provisional tree is copied from the real set, the algorithm version
    // included. The forged set therefore names the right Plan and conflicts, and only its id can
    // give it away.
    const ConflictSet real = set_of(lab, computed(lab, started));
    // The same conflicts over another provisional tree.
    const ConflictSet other = ConflictSet::make(real.integration_plan_id(), real.destination_checkpoint_id(),
                                                real.sources(), real.parent_checkpoint_ids(),
                                                lab.tree({{"f", lab.blob("other")}}), real.conflicts())
                                  .value()
                                  .with_algorithm_version(real.algorithm_version());
    // The forged set must be in the store; without this the replay would stop at a set that cannot
    // be read and never reach the comparison.
    lab.put(other);
    return Expect{"Integration application outcome differs from deterministic recomputation",
                  emit_applied(lab, s, started.run, started, {.outcome = h::IntegrationApplyOutcome::conflicted(other.id())})};
  });
  add("a Conflict Set of another Plan", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The twin's set would also differ from the recomputation for this Run. The expected reason
    // thus fixes an order as well: the set's Plan is checked before its outcome is compared.
    const Started twin = conflicting(lab, s);
    return Expect{"Conflict Set references the wrong Integration Plan",
                  emit_applied(lab, s, started.run, started, {.outcome = computed(lab, twin)})};
  });
  add("a Conflict Set that is not stored", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The outcome is computed first because that leaves the set in the store and yields its id.
    // The set is then removed, and the Event still names it, since an Event holds only the id.
    const h::IntegrationApplyOutcome outcome = computed(lab, started);
    lab.remove(id::ObjectId{id::ObjectKind::ConflictSet, outcome.id().digest});
    return Expect{format("Conflict Set {} cannot be read: ", integration::ConflictSetId::from_digest(outcome.id().digest)),
                  emit_applied(lab, s, started.run, started, {.outcome = outcome}), true};
  });
  add("a clean result that is not stored", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = clean(lab, s);
    // Borrowing the digest of another object under the Checkpoint kind gives a well-formed id with
    // no Checkpoint behind it. It also differs from the recomputed result, so the expected reason
    // shows that a clean result is validated before it is compared.
    const id::ObjectId absent = id::ObjectId{id::ObjectKind::Checkpoint, s.own_start.digest};
    return Expect{"clean Integration result is invalid: ",
                  emit_applied(lab, s, started.run, started, {.outcome = h::IntegrationApplyOutcome::clean(absent)}),
                  true};
  });
  add("applied after the Run failed", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The failure must be emitted before the application, because the rule concerns an application
    // that follows the end of its Run.
    lab.emit(h::RunFailed{started.run, std::nullopt, std::nullopt});
    return Expect{"Integration was applied after its Run terminated", emit_applied(lab, s, started.run, started)};
  });
  add("applied twice", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The id of this first application is dropped on purpose: the refusal has to name the second
    // Event, and the first one stays valid.
    emit_applied(lab, s, started.run, started);
    return Expect{"Integration Run has more than one application Event", emit_applied(lab, s, started.run, started)};
  });
  add("an ordinary Run", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    const h::RunId ordinary = lab.run(s.own, s.b.actor, s.b.base);
    // This start makes the Run known to the replay, so the refusal is about its kind. The next row
    // leaves the start out and gets the unknown Run reason instead.
    lab.emit(h::RunStarted{ordinary});
    return Expect{"application references a non-Integration Run", emit_applied(lab, s, ordinary, started)};
  });
  add("an unknown Run", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    const h::RunId unknown = lab.run(s.own, s.b.actor, s.b.base);
    return Expect{"Integration application Run is unknown", emit_applied(lab, s, unknown, started)};
  });
  add("another Plan", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The twin's Plan is a real one that another Run started with, so the refusal rests on the
    // mismatch with this Run and not on a Plan that is absent.
    const Started twin = conflicting(lab, s);
    return Expect{"Integration application references the wrong Plan",
                  emit_applied(lab, s, started.run, started, {.plan = twin.plan})};
  });
  add("another Actor", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    const h::ActorId bob = concurrent_actor(lab).first;
    return Expect{"Integration application Actor differs from its Run Actor",
                  emit_applied(lab, s, started.run, started, {.actor = bob})};
  });
  add("not after its start", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The completion belongs to the scene, which was built before the Integration started.
    // Although the application is emitted after the start, its only parent lies before it, which
    // makes the two concurrent: emission order does not count, ancestry does.
    return Expect{"Integration application does not descend from its start",
                  emit_applied(lab, s, started.run, started, {.parents = std::vector{s.own_completion}})};
  });
  add("another request digest", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    // The digest is of the right kind and covers the right Plan; only the Run differs. This row
    // fails if the Run ever drops out of what the digest binds.
    return Expect{"Integration application mutation request digest does not match",
                  emit_applied(lab, s, started.run, started,
                               {.digest = integration_apply_request_digest(s.own_run, started.plan)})};
  });
  return r;
}

TEST(IntegrationApplicationReplay, EachRuleRefusesWithItsReason) { expect_each_replay(application_rows()); }

// What an application records, and the memo its recomputation inspects through.
TEST(IntegrationApplicationReplay, RecordsTheApplicationAndTheKeyedWrite) {
  HistoryLab lab;
  const Scene s = scene(lab);
  const Started started = conflicting(lab, s);
  // Computed up front and passed in explicitly, so that the recorded Conflict Set id can be
  // compared with a value obtained apart from the replay.
  const h::IntegrationApplyOutcome outcome = computed(lab, started);
  const id::ObjectId applied = emit_applied(lab, s, started.run, started, {.outcome = outcome});
  const LedgerSnapshot snapshot = lab.replay().value();
  const IntegrationRecord& record = snapshot.integrations.at(started.run);
  ASSERT_TRUE(record.application.has_value());
  EXPECT_EQ(record.application->event_id, applied);
  EXPECT_EQ(record.application->actor_id, s.b.actor);
  EXPECT_EQ(record.application->conflict_set_id, integration::ConflictSetId::from_digest(outcome.id().digest));
  // A conflicted application fills only the Conflict Set side; a result Checkpoint here would make
  // the Run look clean.
  EXPECT_FALSE(record.application->result_checkpoint_id.has_value());
  EXPECT_EQ(record.application->applied_at, snapshot.events.at(applied).timestamp());
  // The lookup goes through the key stored in the application itself, so the record and the
  // Actor's table of keyed writes must agree on the same Event.
  const MutationRecord keyed =
      snapshot.actor_mutations.find(s.b.actor, record.application->mutation.idempotency_key()).value();
  EXPECT_EQ(keyed.event_id, applied);
  EXPECT_EQ(keyed.event_type, h::code(h::EventType::IntegrationApplied));
  // The version 2 recomputation inspected the Plan's Checkpoints through the
  // replay's memo, which keeps them.
  const integration::IntegrationPlan& plan = record.plan;
  EXPECT_TRUE(snapshot.verification_cache.inspections.contains(plan.destination_checkpoint_id()));
  for (const integration::IntegrationSource& source : plan.sources()) {
    EXPECT_TRUE(snapshot.verification_cache.inspections.contains(source.base_checkpoint_id()));
    EXPECT_TRUE(snapshot.verification_cache.inspections.contains(source.result_checkpoint_id()));
  }
  // The state follows from an application with a Conflict Set and no resolution yet. The last test
  // of the file adds the resolution and sees the state change.
  EXPECT_EQ(integration_view(snapshot, started.run).value()->state, IntegrationState::Conflicted);
}

// Running out of descriptors while the recorded outcome is proved or
// recomputed says nothing about history: that failure comes back unchanged,
// at every step it can strike; any other read failure is history's refusal.
// The expansion memo lent to the recomputation comes back either way.
TEST(IntegrationApplicationReplay, ExhaustionPassesThroughAndOtherFailuresRefuseHistory) {
  namespace fault = unix_fs::fault;
  HistoryLab lab;
  const Scene s = scene(lab);
  const Started started = conflicting(lab, s);
  const h::IntegrationApplyOutcome outcome = computed(lab, started);
  const integration::IntegrationPlan plan = plan_of(lab, started.plan);
  // The two functions are called directly, with an Event id the lab did not emit, so the injected
  // faults strike the validation alone and not a whole replay.
  const id::ObjectId event{id::ObjectKind::Event, {}};
  for (const int error : {EMFILE, EIO}) {
    SCOPED_TRACE(error);
    std::uint64_t failures = 0;
    // n is the read that fails. Each round moves the fault one read further, until validation
    // finishes before reaching it and succeeds. If validation made five reads, rounds 1 to 5 would
    // fail, round 6 would pass and failures would end at 5.
    for (std::uint64_t n = 1;; ++n) {
      // Ends the test if validation never succeeds, which would otherwise keep the loop running.
      ASSERT_LT(n, 10'000u);
      // A new cache each round keeps the sequence of reads the same. With a shared one, entries
      // remembered from earlier rounds could spare reads, and n would no longer step through them
      // one by one.
      ReplayVerificationCache cache;
      // Runs before the fault is armed, so it fills the memo undisturbed. Its size is then the
      // measure for the later check: a memo lost on an error path would show up as a smaller one.
      ASSERT_TRUE(recompute_recorded_integration(lab.repo(), cache, plan, event));
      const std::size_t remembered = cache.scoped_inspections.inspections.size();
      fault::arm_reads({.nth = n, .error = error});
      auto proved = validate_integration_application(lab.repo(), cache, plan, outcome, event);
      // Disarmed before anything else runs. In the last round the fault has not struck yet and
      // would otherwise hit a later read, such as the warm-up of the next error's first round.
      fault::disarm_reads();
      EXPECT_EQ(cache.scoped_inspections.inspections.size(), remembered);
      if (proved) break;
      ++failures;
      if (error == EMFILE) {
        EXPECT_TRUE(unix_fs::is_resource_exhaustion(proved.error())) << n << ": " << proved.error().message();
      } else {
        EXPECT_EQ(proved.error().code(), "INVALID_HISTORY") << n << ": " << proved.error().message();
      }
    }
    // Guards against an empty pass: if the very first round succeeded, the loop would end without
    // having tested a single failure.
    EXPECT_GT(failures, 3u);
  }
}

std::vector<Row> resolution_rows() {
  std::vector<Row> r;
  auto add = [&](std::string name, std::function<Expect(HistoryLab&)> build) {
    r.push_back({std::move(name), std::move(build)});
  };
  // The scene with one conflicted application.
  struct Conflicted {
    Scene s;
    Started started;
    ConflictSet set;
    id::ObjectId applied;
  };
  // Sets up the state the resolution rows start from. The set is read back through the recorded
  // outcome, so it is the one that the application names.
  auto conflicted = [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const Started started = conflicting(lab, s);
    const h::IntegrationApplyOutcome outcome = computed(lab, started);
    const id::ObjectId applied = emit_applied(lab, s, started.run, started, {.outcome = outcome});
    return Conflicted{s, started, set_of(lab, outcome), applied};
  };
  // The rows capture by copy because they are returned and run after this function has ended; a
  // reference to the local helper would dangle by then.
  add("a resolution", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor));
    return Expect{"ok"};
  });
  add("resolved after the Run failed", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    lab.emit(h::RunFailed{c.started.run, std::nullopt, std::nullopt});
    return Expect{"Integration conflicts were resolved after the Run terminated",
                  emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor))};
  });
  add("a clean application", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    // The second Integration lives in the same history and is applied clean, so it has no Conflict
    // Set. The set passed below belongs to the first Run and cannot match.
    const Started tidy = clean(lab, c.s);
    emit_applied(lab, c.s, tidy.run, tidy);
    return Expect{"Integration resolution references the wrong Conflict Set",
                  emit_resolved(lab, c.s, tidy.run, c.set, keep_current(lab, c.set, c.s.b.actor))};
  });
  add("resolved before application", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    // This Run has no recorded Conflict Set, so the first Run's set stands in. The missing
    // application must be reported ahead of that mismatch.
    const Started unapplied = conflicting(lab, c.s);
    return Expect{"Integration conflicts were resolved before application",
                  emit_resolved(lab, c.s, unapplied.run, c.set, keep_current(lab, c.set, c.s.b.actor))};
  });
  add("resolved twice, with other resolutions", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor));
    // keep_current is called again to get different Resolutions. Passing the first ones would also
    // break the rule that one Resolution is published by one Event, and blur which rule refused.
    return Expect{"Integration Run has more than one resolution Event",
                  emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor))};
  });
  add("not after its application", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    return Expect{"Integration resolution does not descend from its application",
                  emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor),
                                {.parents = std::vector{c.started.event}})};
  });
  add("another request digest", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    // An application digest for the very same Run and Plan: the two kinds of request must not be
    // interchangeable.
    return Expect{"Integration resolution mutation request digest does not match",
                  emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor),
                                {.digest = integration_apply_request_digest(c.started.run, c.started.plan)})};
  });
  add("a valid Checkpoint that is not the deterministic result", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    return Expect{"resolved Integration result differs from deterministic resolution",
                  emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, c.s.b.actor),
                                {.result = c.s.second_target})};
  });
  add("a Resolution by another Actor", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    const h::ActorId bob = concurrent_actor(lab).first;
    // Only the Resolutions are bob's; the Event keeps its default Actor, so the two disagree.
    return Expect{"Conflict Resolution Actor differs from the resolution mutation Actor",
                  emit_resolved(lab, c.s, c.started.run, c.set, keep_current(lab, c.set, bob))};
  });
  add("a Rationale about the Integration Run", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    const provenance::Rationale about_run =
        rationale(lab, c.s.b.actor, provenance::ProvenanceSubject::run(c.started.run));
    // Attached like a proper Rationale, which leaves its subject, the Run instead of the Conflict
    // Set, as the only fault.
    lab.emit(attach(lab, about_run));
    return Expect{"Conflict Resolution Rationale does not describe its Conflict Set",
                  emit_resolved(lab, c.s, c.started.run, c.set,
                                keep_current(lab, c.set, c.s.b.actor, std::nullopt,
                                             {provenance::RationaleId::from_digest(about_run.id().digest)}))};
  });
  add("a Rationale about its Conflict Set", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    const provenance::Rationale about_set =
        rationale(lab, c.s.b.actor, provenance::ProvenanceSubject::conflict_set(c.set.id()));
    // The attachment has to precede the resolution. The next row uses a Rationale with the same
    // subject but omits this Event, and is refused.
    lab.emit(attach(lab, about_set));
    emit_resolved(lab, c.s, c.started.run, c.set,
                  keep_current(lab, c.set, c.s.b.actor, std::nullopt,
                               {provenance::RationaleId::from_digest(about_set.id().digest)}));
    return Expect{"ok"};
  });
  add("an unattached Rationale", [=](HistoryLab& lab) {
    const Conflicted c = conflicted(lab);
    const provenance::Rationale stored =
        rationale(lab, c.s.b.actor, provenance::ProvenanceSubject::conflict_set(c.set.id()));
    const auto id = provenance::RationaleId::from_digest(stored.id().digest);
    return Expect{format("Conflict Resolution references unavailable Rationale {}", id),
                  emit_resolved(lab, c.s, c.started.run, c.set,
                                keep_current(lab, c.set, c.s.b.actor, std::nullopt, {id}))};
  });

  // Two Integrations of the same Candidate meet the same Conflicts.
  struct Twins {
    Conflicted first;
    Started second;
    ConflictSet second_set;
    id::ObjectId second_applied;
  };
  auto twins = [=](HistoryLab& lab) {
    Conflicted first = conflicted(lab);
    // Started on the scene of the first Integration, so the conflicts are the same, while the Plan
    // and therefore the Conflict Set are its own.
    const Started second = conflicting(lab, first.s);
    const h::IntegrationApplyOutcome outcome = computed(lab, second);
    const id::ObjectId applied = emit_applied(lab, first.s, second.run, second, {.outcome = outcome});
    return Twins{std::move(first), second, set_of(lab, outcome), applied};
  };
  add("one Resolution published by two Events", [=](HistoryLab& lab) {
    const Twins t = twins(lab);
    const std::vector<ConflictResolution> shared = keep_current(lab, t.first.set, t.first.s.b.actor);
    emit_resolved(lab, t.first.s, t.first.started.run, t.first.set, shared);
    std::vector<integration::ConflictResolutionId> ids;
    for (const ConflictResolution& one : shared) ids.push_back(one.id());
    // The refusal names a single Resolution, the one with the smallest digest. For two shared ids
    // with digests beginning 7c and 1f it would name 1f, whatever their order in the vector.
    const auto smallest = *std::min_element(ids.begin(), ids.end(),
                                            [](const auto& a, const auto& b) { return a.digest() < b.digest(); });
    return Expect{format("Conflict Resolution {} was published by more than one Event", smallest),
                  emit_resolved(lab, t.first.s, t.second.run, t.second_set, shared)};
  });
  add("reuse of a published Resolution", [=](HistoryLab& lab) {
    const Twins t = twins(lab);
    const std::vector<ConflictResolution> first = keep_current(lab, t.first.set, t.first.s.b.actor);
    emit_resolved(lab, t.first.s, t.first.started.run, t.first.set, first);
    // Unlike the row above, the second Run publishes new Resolutions that point to the first as
    // reused, which is allowed once that one has been published by an earlier Event.
    emit_resolved(lab, t.first.s, t.second.run, t.second_set,
                  keep_current(lab, t.second_set, t.first.s.b.actor, first[0].id()));
    return Expect{"ok"};
  });
  add("reuse of a Resolution published concurrently", [=](HistoryLab& lab) {
    const Twins t = twins(lab);
    const std::vector<ConflictResolution> first = keep_current(lab, t.first.set, t.first.s.b.actor);
    // Taken after both applications but before the first resolution. Used as parents below, it
    // lets the second resolution descend from its own application and still be concurrent with the
    // Event that published the reused Resolution.
    const std::vector<id::ObjectId> before = lab.frontier();
    emit_resolved(lab, t.first.s, t.first.started.run, t.first.set, first);
    return Expect{"Integration resolution does not descend from the reused Resolution Event",
                  emit_resolved(lab, t.first.s, t.second.run, t.second_set,
                                keep_current(lab, t.second_set, t.first.s.b.actor, first[0].id()),
                                {.parents = before})};
  });
  add("reuse of a Resolution never published", [=](HistoryLab& lab) {
    const Twins t = twins(lab);
    const std::vector<ConflictResolution> unpublished = keep_current(lab, t.first.set, t.first.s.b.actor);
    // Storing the Resolution makes it readable, so the refusal can only come from no Event having
    // published it.
    lab.put(unpublished[0]);
    return Expect{format("Conflict Resolution reuses {} without a prior authoritative resolution Event",
                         unpublished[0].id()),
                  emit_resolved(lab, t.first.s, t.second.run, t.second_set,
                                keep_current(lab, t.second_set, t.first.s.b.actor, unpublished[0].id()))};
  });
  return r;
}

TEST(IntegrationResolutionReplay, EachRuleRefusesWithItsReason) { expect_each_replay(resolution_rows()); }

TEST(IntegrationResolutionReplay, RecordsTheResolutionAndBindsEachResolution) {
  HistoryLab lab;
  const Scene s = scene(lab);
  const Started started = conflicting(lab, s);
  const h::IntegrationApplyOutcome outcome = computed(lab, started);
  emit_applied(lab, s, started.run, started, {.outcome = outcome});
  const ConflictSet set = set_of(lab, outcome);
  const std::vector<ConflictResolution> resolutions = keep_current(lab, set, s.b.actor);
  const id::ObjectId resolved = emit_resolved(lab, s, started.run, set, resolutions);
  const LedgerSnapshot snapshot = lab.replay().value();
  const IntegrationRecord& record = snapshot.integrations.at(started.run);
  ASSERT_TRUE(record.resolution.has_value());
  EXPECT_EQ(record.resolution->event_id, resolved);
  EXPECT_EQ(record.resolution->conflict_set_id, set.id());
  EXPECT_EQ(record.resolution->resolved_at, snapshot.events.at(resolved).timestamp());
  // Each Resolution must lead back to the Event that published it; the reuse rows above turn on
  // that same link.
  for (const ConflictResolution& one : resolutions) EXPECT_EQ(snapshot.conflict_resolution_events.at(one.id()), resolved);
  EXPECT_EQ(snapshot.actor_mutations.find(s.b.actor, record.resolution->mutation.idempotency_key())->event_type,
            h::code(h::EventType::IntegrationConflictsResolved));
  EXPECT_EQ(integration_view(snapshot, started.run).value()->state, IntegrationState::Resolved);
}

}  // namespace integration_outcome_test
}  // namespace
}  // namespace quorl::ledger::test
