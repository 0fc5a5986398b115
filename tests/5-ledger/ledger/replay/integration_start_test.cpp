// The replay of Integration Run starts: one hand-built history per row, a
// valid beginning with two canonical acceptances, then the one start (or the
// few Events around it) that shows a rule, and the exact INVALID_HISTORY
// reason and Event the replay answers with. A start that compensates an
// acceptance is bound to it by the wrapper; its rows are here too.
#include <gtest/gtest.h>

#include <functional>

#include "ledger/integration_lab.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/integration.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_start_test {

namespace h = quorl::history;
using integration::IntegrationOperation;
using integration::IntegrationSource;
using quorl::test::typed;

using Expect = ReplayExpect;
using Row = ReplayRow;

// A row whose start is `make(scene)`, answered with `reason` at the start.
Row row(std::string name, std::function<Start(HistoryLab&, const Scene&)> make, std::string reason) {
  // The row is run after this function has returned, so make and reason are captured by value. The
  // word "ok" means a replay that succeeds and so has no Event to name. A refusal is expected at
  // the start that make describes, so a row whose answer lies elsewhere can't be built here.
  return {name, [make, reason](HistoryLab& lab) {
            const Scene s = scene(lab);
            const Started started = emit_start(lab, make(lab, s));
            if (reason == "ok") return Expect{reason, std::nullopt};
            return Expect{reason, started.event};
          }};
}

// Many rows take the own-source Integrate, which replays unchanged in the first row, and alter one
// or two of its fields. The refusal can then be put down to that change. Keep the rest of a new
// row valid for the same reason, or another rule may answer first.
std::vector<Row> rows() {
  using Op = IntegrationOperation;
  std::vector<Row> r;
  // For rows that emit Events around the start, or whose reason holds an id that is known only
  // once the start is built, such as the Run or the Plan.
  auto add = [&](std::string name, std::function<Expect(HistoryLab&)> build) {
    r.push_back({std::move(name), std::move(build)});
  };
  // For rows whose reason is the same text whatever ids the history gets. It can be passed in
  // before any lab exists.
  auto simple = [&](std::string name, std::function<Start(HistoryLab&, const Scene&)> make, std::string reason) {
    r.push_back(row(std::move(name), std::move(make), std::move(reason)));
  };

  // -- Starts that replay --
  simple("integrate of an own Candidate whose result is not in main", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Integrate, s.own_source());
  }, "ok");
  // This Candidate is the one the second acceptance selected, going from first.target to
  // second_target, so its result is already main. The transplant replays all the same: what counts
  // is that the source's Change is accepted and is not the start's own.
  simple("transplant of an accepted Candidate of another Change", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Transplant, source(s.other_run, s.other_completion, s.first.target, s.second_target));
  }, "ok");
  // Transplant asks only that the source's Change be accepted, not that this Candidate was the one
  // selected. Revert is stricter and refuses the same source further down.
  simple("transplant of an unselected Candidate of an accepted Change", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Transplant, source(s.spare_run, s.spare_completion, s.first.target, s.spare_result));
  }, "ok");
  simple("revert of the second acceptance", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Revert, s.undo_second());
  }, "ok");

  // -- The Run, the Plan and their bindings --
  add("a second start of a Run started by run_started", [](HistoryLab& lab) {
    // The Run gets two start Events, and the one refused is the Integration start. The other kind
    // of start is valid alone, so the conflict shows only when both are in the history.
    const Scene s = scene(lab);
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.run_started_first = true;
    const Started started = emit_start(lab, start);
    return Expect{"Run " + started.run.to_string() + " has more than one start Event", started.event};
  });
  add("a Plan that cannot be read", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    Start start = on_main(s, Op::Integrate, s.own_source());
    // The start still names the Plan's id, but the object is not put in the store. The replay's
    // reason is its own prefix followed by what the store says of the missing object.
    start.store_plan = false;
    const Started started = emit_start(lab, start);
    return Expect{"Integration Plan " + started.plan.to_string() + " cannot be read: object " +
                      started.plan.id().to_string() + " does not exist",
                  started.event};
  });
  // The four rows below share this text, so the reason alone does not tell which binding broke.
  // Each row therefore sets one binding apart from the others.
  const std::string bindings = "Integration Run, Plan, and mutation bindings disagree";
  simple("the Run belongs to another Change than the Plan", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.run_change = s.other;
    return start;
  }, bindings);
  simple("the Run has another Actor than the Plan", [](HistoryLab& lab, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.run_actor = concurrent_actor(lab, "bob", false).first;
    // Pins the envelope to the scene's Actor, so that the Run's Actor is the one value out of
    // step. The last row of this group does the reverse.
    start.envelope_actor = s.b.actor;
    return start;
  }, bindings);
  simple("the Run's base is not the Plan's destination", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    // The Plan's destination stays at second_target while the Run is based on first.target. That
    // Checkpoint was main once, but having been main is not enough.
    start.run_base = s.first.target;
    return start;
  }, bindings);
  simple("the envelope's Actor is not the Run's", [](HistoryLab& lab, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.envelope_actor = concurrent_actor(lab, "bob", false).first;
    return start;
  }, bindings);
  const std::string digest = "Integration start mutation request digest does not match its Plan";
  simple("the digest names another mode than the Run's", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    // Only the mode that goes into the digest changes; the Run keeps its own. This shows that the
    // request digest covers the mode, so a write recorded for one mode can't stand for another.
    start.digest_mode = h::RunMode::Speculative;
    return start;
  }, digest);
  simple("a compensating start whose digest does not fold in its target", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Revert, s.undo_second());
    start.compensated = s.second_acceptance;
    // The acceptance cited is the right one, and the same start replays further down when the
    // digest includes it. The cited target must therefore be part of what the digest covers, not
    // just a field beside it.
    start.fold_compensation = false;
    return start;
  }, digest);

  // -- The Change --
  add("a Change never created", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    Start start = on_main(s, Op::Integrate, s.own_source());
    // lab.change only makes the identity. Without a ChangeCreated Event, which other rows emit for
    // their new Changes, the replay knows no such Change.
    start.change = lab.change(s.b.actor, "never created");
    const Started started = emit_start(lab, start);
    return Expect{"Integration Run " + started.run.to_string() + " references an unknown Change", started.event};
  });
  add("a start after its Change was rejected", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    lab.emit(h::ChangeRejected{s.b.actor, s.own, std::nullopt});
    const Started started = emit_start(lab, on_main(s, Op::Integrate, s.own_source()));
    return Expect{"Integration Run " + started.run.to_string() + " was started after Change " + s.own.to_string() +
                      " became terminal",
                  started.event};
  });
  add("a start concurrent with its Change's rejection", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    // Taken before the rejection is emitted, so that the start can be given parents that leave it
    // out. Neither Event then descends from the other, and the start replays even though the
    // rejection was written first. What counts is ancestry, not the order of writing.
    const std::vector<id::ObjectId> before = lab.frontier();
    lab.emit(h::ChangeRejected{s.b.actor, s.own, std::nullopt});
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.parents = before;
    emit_start(lab, start);
    return Expect{"ok", std::nullopt};
  });

  // -- The destination --
  add("no canonical main yet", [](HistoryLab& lab) {
    // Uses the bare basics because scene already holds two acceptances. The start must still name
    // some main Event, so it names one that is not an acceptance.
    const Basics b = lab.basics();
    const auto [result, completion] = candidate(lab, b.run, b.base, "own", false);
    const Started started = emit_start(lab, Start{.change = b.change,
                                                  .actor = b.actor,
                                                  .main_event = b.start,
                                                  .main_checkpoint = b.base,
                                                  .sources = {source(b.run, completion, b.base, result)}});
    return Expect{"Integration Run requires an established canonical main", started.event};
  });
  // The destination has two halves, the main Event and its Checkpoint, and both must be current.
  // The next two rows each make one half stale: first.acceptance with second_target, then
  // second_acceptance with first.target.
  const std::string destination = "Integration Plan destination is not the current canonical main";
  simple("a destination naming the main Event before the current one", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.main_event = s.first.acceptance;
    return start;
  }, destination);
  simple("a destination Checkpoint that main no longer targets", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.main_checkpoint = s.first.target;
    return start;
  }, destination);
  add("a start concurrent with the acceptance it names", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const h::ChangeId third = lab.change(s.b.actor, "third");
    lab.emit(h::ChangeCreated{third});
    const h::RunId run = lab.run(third, s.b.actor, s.second_target);
    lab.emit(h::RunStarted{run});
    const auto [target, completion] = candidate(lab, run, s.second_target, "third", false);
    // The frontier is taken after the third Candidate completes but before it is accepted. The
    // start below names the new acceptance and its target correctly, so what is wrong is only that
    // it does not descend from that acceptance.
    const std::vector<id::ObjectId> before = lab.frontier();
    const id::ObjectId acceptance =
        lab.emit(h::ChangeAccepted{s.b.actor, third, run, target, s.second_acceptance});
    Start start = on_main(s, Op::Integrate, s.own_source());
    start.main_event = acceptance;
    start.main_checkpoint = target;
    start.parents = before;
    const Started started = emit_start(lab, start);
    return Expect{"Integration Run start does not descend from its destination main Event", started.event};
  });

  // -- Each source --
  simple("a source Run that does not exist", [](HistoryLab&, const Scene& s) {
    // No Run of the history has this identity. The expected reason builds it again from the same
    // value, so the two texts agree.
    return on_main(s, Op::Integrate, source(typed<h::RunId>(0x42), s.own_completion, s.b.base, s.own_result));
  }, "Integration source references unknown Run " + typed<h::RunId>(0x42).to_string());
  add("a source Run that is still active", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    // This Run is started and never completed. The completion named for it, own_start, is wrong as
    // well, yet the answer is about the Candidate: the Run's state is checked before its
    // completion Event.
    const h::RunId active = lab.run(s.own, s.b.actor, s.b.base);
    lab.emit(h::RunStarted{active});
    const Started started =
        emit_start(lab, on_main(s, Op::Integrate, source(active, s.own_start, s.b.base, s.own_result)));
    return Expect{"Integration source Run " + active.to_string() + " is not a Candidate", started.event};
  });
  simple("a source naming another completion Event", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Integrate, source(s.own_run, s.own_start, s.b.base, s.own_result));
  }, "Integration source completion Event does not match Candidate authority");
  add("a start concurrent with its source's completion", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const h::RunId late = lab.run(s.own, s.b.actor, s.b.base);
    const id::ObjectId started_late = lab.emit(h::RunStarted{late});
    const auto [result, completion] = candidate(lab, late, s.b.base, "late", false);
    Start start = on_main(s, Op::Integrate, source(late, completion, s.b.base, result));
    // started_late was emitted after the scene, so the start still descends from its destination.
    // It leaves out just the completion, and a source must already be a Candidate in the start's
    // own past.
    start.parents = std::vector<id::ObjectId>{started_late};
    const Started started = emit_start(lab, start);
    return Expect{"Integration Run start does not descend from a source Candidate", started.event};
  });
  simple("integrate of another Change's Candidate", [](HistoryLab&, const Scene& s) {
    // The very source that transplants without complaint above. Integrate takes Candidates of the
    // start's own Change, transplant those of others.
    return on_main(s, Op::Integrate, source(s.other_run, s.other_completion, s.first.target, s.second_target));
  }, "integrate source Candidate belongs to another Change");
  simple("integrate with a base the Candidate does not have", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Integrate, source(s.own_run, s.own_completion, s.first.target, s.own_result));
  }, "integrate source Checkpoints disagree with Candidate authority");
  // One reason covers two conditions: the source's Change must differ from the start's, and it
  // must be accepted. The next row breaks the first, the one after it the second.
  const std::string transplant = "transplant source must belong to a different accepted Change";
  simple("transplant of an own Candidate", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Transplant, s.own_source());
  }, transplant);
  add("transplant of an undecided Change's Candidate", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    const h::ChangeId open = lab.change(s.b.actor, "open");
    lab.emit(h::ChangeCreated{open});
    const h::RunId run = lab.run(open, s.b.actor, s.b.base);
    lab.emit(h::RunStarted{run});
    const auto [result, completion] = candidate(lab, run, s.b.base, "open", false);
    Start start = on_main(s, Op::Transplant, source(run, completion, s.b.base, result));
    const Started started = emit_start(lab, start);
    return Expect{"transplant source must belong to a different accepted Change", started.event};
  });
  simple("transplant with a result the Candidate does not have", [](HistoryLab&, const Scene& s) {
    // The base is right, but the result is the spare Candidate's. Both Checkpoints must be those
    // of the Run named, even where each exists in the history.
    return on_main(s, Op::Transplant, source(s.other_run, s.other_completion, s.first.target, s.spare_result));
  }, "transplant source Checkpoints disagree with Candidate authority");
  simple("revert of an undecided Change's Candidate", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Revert, s.own_source());
  }, "revert source Change is undecided");
  simple("revert of an unselected Candidate of an accepted Change", [](HistoryLab&, const Scene& s) {
    return on_main(s, Op::Revert, source(s.spare_run, s.spare_completion, s.first.target, s.spare_result));
  }, "revert source must be the selected Candidate of another accepted Change");
  simple("revert of the first acceptance", [](HistoryLab&, const Scene& s) {
    // The first acceptance moved from the base to first.target with no acceptance before it, so
    // there is no earlier canonical state to go back to.
    return on_main(s, Op::Revert, source(s.b.run, s.first.completion, s.b.base, s.first.target));
  }, "the first canonical acceptance has no prior state to revert");
  simple("revert written backwards", [](HistoryLab&, const Scene& s) {
    // A revert source is written in the Candidate's own direction, first.target then
    // second_target, as for a transplant. Swapping them to show the undoing is refused.
    return on_main(s, Op::Revert, source(s.other_run, s.other_completion, s.second_target, s.first.target));
  }, "revert source does not encode the exact inverse canonical transition");
  add("integrate of a Candidate whose base main does not descend from", [](HistoryLab& lab) {
    const Scene s = scene(lab);
    // A Checkpoint made without parents, so main has no line back to it. The Run belongs to the
    // right Change and its Checkpoints match its Candidate, which leaves ancestry as the one rule
    // broken.
    const id::ObjectId elsewhere = lab.checkpoint("elsewhere");
    const h::RunId run = lab.run(s.own, s.b.actor, elsewhere);
    lab.emit(h::RunStarted{run});
    const auto [result, completion] = candidate(lab, run, elsewhere, "apart", false);
    const Started started = emit_start(lab, on_main(s, Op::Integrate, source(run, completion, elsewhere, result)));
    return Expect{"effective Integration source base is not an ancestor of destination main", started.event};
  });

  // -- A start that compensates an acceptance --
  simple("a revert compensating the acceptance it undoes", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Revert, s.undo_second());
    start.compensated = s.second_acceptance;
    return start;
  }, "ok");
  simple("a compensating start citing no acceptance", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Revert, s.undo_second());
    // An Event that exists but is a Run's start, not an acceptance.
    start.compensated = s.own_start;
    return start;
  }, "compensating Integration start does not cite an accepted canonical transition");
  simple("a compensating start that integrates", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Integrate, s.own_source());
    // The acceptance cited is real and the Integrate is valid without it. The refusal comes from
    // joining the two, since only a Revert of one source may compensate.
    start.compensated = s.second_acceptance;
    return start;
  }, "compensating Integration start is not an exact single-source Revert");
  simple("a compensating revert citing another acceptance", [](HistoryLab&, const Scene& s) {
    Start start = on_main(s, Op::Revert, s.undo_second());
    // Both acceptances are real, but the source undoes the second while the start cites the first.
    // The two must speak of the same transition.
    start.compensated = s.first.acceptance;
    return start;
  }, "compensating Revert does not cite the exact acceptance represented by its retained source");
  return r;
}

TEST(IntegrationStartReplay, EachRuleRefusesWithItsReason) {
  expect_each_replay(rows());
}

// What a start records: the Run on the Plan's destination in its Change, one
// derived relation per source in Plan order, the Integration in the state
// planned, and the keyed write under its Actor.
TEST(IntegrationStartReplay, RecordsTheRunItsRelationsAndThePlannedIntegration) {
  HistoryLab lab;
  const Scene s = scene(lab);
  // A second Candidate in the same Change, so that the Plan holds two sources and their positions
  // can be checked.
  const h::RunId second = lab.run(s.own, s.b.actor, s.b.base);
  lab.emit(h::RunStarted{second});
  const auto [second_result, second_completion] = candidate(lab, second, s.b.base, "own two", false);
  const Start start{.change = s.own,
                    .actor = s.b.actor,
                    .main_event = s.second_acceptance,
                    .main_checkpoint = s.second_target,
                    .sources = {source(second, second_completion, s.b.base, second_result), s.own_source()}};
  const Started started = emit_start(lab, start);
  const LedgerSnapshot snapshot = lab.replay().value();

  const RunRecord& run = snapshot.runs.at(started.run);
  EXPECT_EQ(run.run.base(), s.second_target);
  EXPECT_EQ(run.started_event_id, started.event);
  EXPECT_FALSE(run.terminal);
  const std::vector<h::RunId>& runs = snapshot.changes.at(s.own).run_ids;
  // The Change's Runs are kept in order, and the new one must be in them exactly once, not
  // appended at the end or added twice.
  EXPECT_TRUE(std::is_sorted(runs.begin(), runs.end()));
  EXPECT_EQ(std::count(runs.begin(), runs.end(), started.run), 1);

  const IntegrationRecord& record = snapshot.integrations.at(started.run);
  EXPECT_EQ(record.integration_plan_id, started.plan);
  EXPECT_EQ(record.start_event_id, started.event);
  EXPECT_EQ(record.started_at, snapshot.events.at(started.event).timestamp());
  EXPECT_FALSE(record.application);
  EXPECT_FALSE(record.resolution);
  // An ASSERT, because the loop below indexes positions 0 and 1 and would run past the end of
  // in_plan with fewer sources.
  ASSERT_EQ(record.plan.sources().size(), 2u);

  // The Plan holds its sources by candidate digest, whatever order they were given in.
  std::vector<h::RunId> in_plan;
  for (const IntegrationSource& from : record.plan.sources()) in_plan.push_back(from.candidate_run_id());
  EXPECT_TRUE(std::is_sorted(in_plan.begin(), in_plan.end()));
  // Positions follow the Plan, not the order given to the start. If own_run sorts first, it is at
  // position 0 although it was passed second.
  for (std::uint32_t position = 0; position < 2; ++position) {
    SCOPED_TRACE(position);
    const RelationKey key{relation::RelationKind::Integrates, relation::RelationEndpoint::run(started.run),
                          relation::RelationEndpoint::run(in_plan[position])};
    const RelationView& relation = snapshot.relations.at(key);
    EXPECT_EQ(relation.basis, RelationBasis::IntegrationPlan);
    EXPECT_EQ(relation.basis_event_id, started.event);
    EXPECT_EQ(relation.integration_plan_id, std::optional(started.plan));
    EXPECT_EQ(relation.source_position, position);
    // The relation comes from the Plan, so no Actor is recorded as having declared it.
    EXPECT_FALSE(relation.declaring_actor_id);
  }

  // Looked up by the Actor and the key held in the Integration's record, so the index of keyed
  // writes and that record have to agree.
  const MutationRecord mutation = snapshot.actor_mutations.find(s.b.actor, record.mutation.idempotency_key()).value();
  EXPECT_EQ(mutation.event_id, started.event);
  EXPECT_EQ(mutation.event_type, h::code(h::EventType::IntegrationRunStarted));
  EXPECT_EQ(mutation.request_digest, record.mutation.request_digest());

  const IntegrationRunView view = integration_view(snapshot, started.run).value().value();
  EXPECT_EQ(view.state, IntegrationState::Planned);
  EXPECT_EQ(view.algorithm_version, 2);
}

// Each operation derives its own relation kind.
TEST(IntegrationStartReplay, EachOperationDerivesItsRelation) {
  struct Case {
    IntegrationOperation operation;
    relation::RelationKind kind;
  };
  // Integrate is left out because the test above checks its relation. One source serves both
  // cases: it is the selected Candidate of another accepted Change, which satisfies transplant and
  // revert alike.
  for (const Case c : {Case{IntegrationOperation::Transplant, relation::RelationKind::DerivedFrom},
                       Case{IntegrationOperation::Revert, relation::RelationKind::Reverts}}) {
    SCOPED_TRACE(integration::as_str(c.operation));
    HistoryLab lab;
    const Scene s = scene(lab);
    const Started started = emit_start(lab, on_main(s, c.operation, s.undo_second()));
    const LedgerSnapshot snapshot = lab.replay().value();
    EXPECT_TRUE(snapshot.relations.contains(RelationKey{c.kind, relation::RelationEndpoint::run(started.run),
                                                        relation::RelationEndpoint::run(s.other_run)}));
    // One source gives one relation. The count also shows that the scene adds none of its own.
    EXPECT_EQ(snapshot.relations.size(), 1u);
  }
}

TEST(CanonicalTarget, OnlyAcceptancesAnswer) {
  HistoryLab lab;
  const Scene s = scene(lab);
  const Started started = emit_start(lab, on_main(s, IntegrationOperation::Integrate, s.own_source()));
  EXPECT_EQ(canonical_target_from_event(lab.events(), s.first.acceptance).value(), s.first.target);
  EXPECT_EQ(canonical_target_from_event(lab.events(), s.second_acceptance).value(), s.second_target);
  // Both are real Events of the history, one a plain Run start and the other an Integration start.
  // The refusal names the Event asked about.
  for (const id::ObjectId& other : {s.own_start, started.event}) {
    auto refused = canonical_target_from_event(lab.events(), other);
    EXPECT_EQ(reason_of(refused), "canonical chain points to a non-acceptance Event");
    EXPECT_EQ(event_of(refused), other);
  }
  // An identity of the right kind that no Event has. Being absent gets its own reason, distinct
  // from being an Event of the wrong type.
  const id::ObjectId ghost = quorl::test::oid(id::ObjectKind::Event, 0x61);
  EXPECT_EQ(reason_of(canonical_target_from_event(lab.events(), ghost)), "canonical acceptance Event is missing");
}

}  // namespace integration_start_test
}  // namespace
}  // namespace quorl::ledger::test
