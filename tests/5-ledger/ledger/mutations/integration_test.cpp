// Derived Run starts through their entry points: what a new start records
// and answers, its refusals with their exact codes and texts, and its
// retries (Candidates reordered, after `main` moved, on an older format).
#include <gtest/gtest.h>

#include "ledger/index/open.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/integration_fixture.hpp"
#include "ledger/integration_lab.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/selection.hpp"
#include "ledger/requests/request_digests.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_test {

namespace h = quorl::history;
using integration::IntegrationOperation;
using Outcome = OperationMutationOutcome<IntegrationRunView>;

// A repository written through the mutations: Change `first` accepted,
// then `second` on top of it (canonical `main` is its acceptance); Change
// `own` has two Candidates on the base, an active Run, and a Candidate on
// a Checkpoint that `main` does not descend from; Change `open` is
// undecided and `rejected` rejected, each with a Candidate.
struct Stage : IntegrationFixture {
  // Members are initialised in declaration order, and each initialiser writes to the repository or
  // reads ids made above it. Moving a member changes the recorded history or reads an id before it
  // is set.
  id::ObjectId base = lab.checkpoint("base");

  h::ChangeId first = lab.change(alice, "first");
  h::RunId first_run = candidate(first, base, "first");
  id::ObjectId first_target = result_of(first_run);
  // An acceptance yields the id of its Event, while `first_target` is the Checkpoint that Event
  // accepted. The tests pass the first kind as expected main or acceptance and compare the second
  // with bases and results.
  id::ObjectId first_acceptance = accept(first, first_run);

  h::ChangeId second = lab.change(alice, "second");
  // Based on the first accepted target, so that reverting this acceptance has an earlier canonical
  // state to return to.
  h::RunId second_run = candidate(second, first_target, "second");
  id::ObjectId second_target = result_of(second_run);
  id::ObjectId main = accept(second, second_run);

  h::ChangeId own = lab.change(alice, "own");
  h::RunId one = candidate(own, base, "one");
  h::RunId two = candidate(own, base, "two");
  // Started but never completed, which makes it a Run that exists without being a Candidate.
  h::RunId active = lab.run(own, alice, base);
  // Created without naming a parent, so no path leads from `main` back to it.
  id::ObjectId elsewhere = lab.checkpoint("elsewhere");
  h::RunId apart = candidate(own, elsewhere, "apart");

  h::ChangeId open = lab.change(alice, "open");
  h::RunId open_run = candidate(open, base, "open");
  h::ChangeId rejected = lab.change(alice, "rejected");
  h::RunId rejected_run = candidate(rejected, base, "rejected");
  // A real Event that is not an acceptance, kept for the revert that must refuse it.
  id::ObjectId rejection =
      must(reject_change_idempotent(lab.repo(), {.change = rejected, .actor = alice}, lab.key(), lab.installer))
          .operation_id;

  // Leaving out `expected` passes the current `main`; the refusals pass a stale Event or an id
  // that is no Event instead.
  Result<Outcome> integrate(std::vector<h::RunId> candidates, const std::string& key,
                            std::optional<id::ObjectId> expected = std::nullopt) {
    return start_integration_run(lab.repo(), own, alice, expected.value_or(main), std::move(candidates),
                                 h::RunMode::Normal, key, lab.installer);
  }
  Result<Outcome> transplant(const h::RunId& candidate, const std::string& key) {
    return start_transplant_run(lab.repo(), own, alice, main, candidate, h::RunMode::Normal, key, lab.installer);
  }
  // A revert is given an acceptance Event and no Candidate; the source Run is derived from that
  // Event. The optional lets a test leave the acceptance out.
  Result<Outcome> revert(std::optional<id::ObjectId> acceptance, const std::string& key) {
    return start_revert_run(lab.repo(), own, alice, main, acceptance, h::RunMode::Normal, key, lab.installer);
  }
};

// Holds the part of the refusal text shared by all unavailable sources. `change` is the Change the
// Integration is for, not the one that owns the Candidate.
std::string unavailable(const h::RunId& run, const h::ChangeId& change, const std::string& reason) {
  return "INTEGRATION_SOURCE_UNAVAILABLE: Candidate Run " + run.to_string() + " is unavailable to Integration for Change " +
         change.to_string() + ": " + reason;
}

TEST(DerivedRunStart, IntegrateRecordsAPlannedRunOnMainAndRetriesInAnyOrder) {
  Stage s;
  const std::size_t events = s.lab.events();
  // The Candidates are named as two, one on purpose; the checks below show that this order does
  // not survive into the Plan.
  const Outcome started = must(s.integrate({s.two, s.one}, "integrate"));
  EXPECT_EQ(s.lab.events(), events + 1);
  EXPECT_FALSE(started.replayed);

  const IntegrationRunView& view = started.view;
  EXPECT_EQ(view.run.change_id, s.own);
  EXPECT_EQ(view.run.actor_id, s.alice);
  // The new Run is based on the Checkpoint that `main` accepted, although both source Candidates
  // were built on the older `base`.
  EXPECT_EQ(view.run.base_checkpoint_id, s.second_target);
  EXPECT_EQ(view.run.started_event_id, started.operation_id);
  EXPECT_EQ(view.operation, IntegrationOperation::Integrate);
  EXPECT_EQ(view.destination_main_event_id, s.main);
  EXPECT_EQ(view.destination_checkpoint_id, s.second_target);
  EXPECT_EQ(view.state, IntegrationState::Planned);
  EXPECT_EQ(view.algorithm_version, 2);
  ASSERT_EQ(view.sources.size(), 2u);
  // Sources are kept in ascending order of the Candidate Run's digest. This makes the order given
  // by the caller irrelevant to the request digest, and so to the retry further down.
  EXPECT_LT(view.sources[0].candidate_run_id().digest(), view.sources[1].candidate_run_id().digest());
  for (const integration::IntegrationSource& from : view.sources) {
    EXPECT_EQ(from.base_checkpoint_id(), s.base);
    EXPECT_NE(from.result_checkpoint_id(), s.base);
  }
  // The expected digest is computed from the ordered sources of the view together with the
  // expected `main` Event, so it also pins which values identify the request.
  EXPECT_EQ(view.mutation.request_digest(),
            integration_start_request_digest(s.own, s.alice, s.main, IntegrationOperation::Integrate, view.sources,
                                             h::RunMode::Normal));

  // The Candidates named in the other order are the same request.
  const Outcome reordered = must(s.integrate({s.one, s.two}, "integrate"));
  EXPECT_TRUE(reordered.replayed);
  EXPECT_EQ(reordered.operation_id, started.operation_id);
  // The whole view is compared, so a replay may differ from the first answer only in its
  // `replayed` flag.
  EXPECT_EQ(reordered.view, view);

  // After `main` moved and the Change was decided, the retry still answers
  // with the start as it stood.
  const h::RunId later = s.candidate(s.open, s.second_target, "open later");
  // Accepting a Candidate based on `second_target` moves canonical `main` past `s.main`, the Event
  // the retry still names as expected.
  s.accept(s.open, later);
  // Under a new key either change would be fatal to this request: a stale `main` and a decided
  // Change are both refused. The retry succeeds because the recorded key is answered instead.
  must(reject_change_idempotent(s.lab.repo(), {.change = s.own, .actor = s.alice}, s.lab.key(), s.lab.installer));
  const std::size_t now = s.lab.events();
  const Outcome after = must(s.integrate({s.two, s.one}, "integrate"));
  EXPECT_TRUE(after.replayed);
  EXPECT_EQ(after.operation_id, started.operation_id);
  EXPECT_EQ(after.view, view);
  EXPECT_EQ(s.lab.events(), now);

  // Dropping one Candidate changes the ordered sources and with them the digest, so the same key
  // now stands for another request.
  EXPECT_EQ(failure_of(s.integrate({s.one}, "integrate")),
            "IDEMPOTENCY_KEY_CONFLICT: idempotency key `integrate` for Actor " + s.alice.to_string() +
                " was already used for a different request");
}

// Through the installer of every command: the first start builds the query
// index whole, the second updates it by delta; each time it holds the
// Integration with its sources in Plan order and verifies against history.
TEST(DerivedRunStart, TheQueryIndexHoldsEachStartAndItsSources) {
  Stage s;
  // No installer argument is passed here, unlike in the other tests, so the default one runs and
  // the index is really written.
  const Outcome integrated = must(start_integration_run(s.lab.repo(), s.own, s.alice, s.main, {s.one, s.two},
                                                        h::RunMode::Normal, "integrate"));
  // `s.main` appears twice with different roles: first as the expected current `main`, then as the
  // acceptance to revert. They coincide because the latest acceptance is the one being undone.
  const Outcome reverted =
      must(start_revert_run(s.lab.repo(), s.own, s.alice, s.main, s.main, h::RunMode::Speculative, "revert"));

  // One lock covers the history load, the verification and the opening of the index, so all three
  // see the same repository state.
  const HistoryLock lock = lock_repository_control_with(s.lab.repo(), false).value();
  const LedgerSnapshot snapshot = load_history_locked(s.lab.repo()).value();
  // Asserted first, because rows read from an index that disagrees with history would say little
  // about the starts.
  ASSERT_EQ(failure_of(verify_index(s.lab.repo(), lock.directory(), snapshot)), "ok");
  sql::Connection index = open_index_read_only(s.lab.repo().control_path, lock.directory()).value();
  // Rows come back by start time and then by source position. That matches `expected`, which lists
  // the integrate with its two sources before the revert with its one.
  sql::Statement rows =
      index
          .prepare("SELECT i.run_id, i.operation, i.destination_main_event_id, s.position, s.candidate_run_id, "
                   "s.base_checkpoint_id FROM integrations i JOIN integration_sources s ON s.run_id = i.run_id "
                   "ORDER BY i.started_seconds, i.started_nanoseconds, s.position")
          .value();
  std::vector<std::string> found;
  while (rows.step().value()) {
    std::string row;
    for (int column = 0; column < 6; ++column)
      row += (column ? " " : "") +
             (column == 3 ? std::to_string(rows.integer(column).value()) : std::string(rows.text_view(column).value()));
    found.push_back(row);
  }
  // The expected rows are built from the answers of the calls, with `i` as the position, so the
  // index is compared with what the callers were told.
  std::vector<std::string> expected;
  for (const Outcome* outcome : {&integrated, &reverted})
    for (std::size_t i = 0; i < outcome->view.sources.size(); ++i)
      expected.push_back(format("{} {} {} {} {} {}", outcome->view.run.run_id,
                                integration::as_str(outcome->view.operation), s.main, i,
                                outcome->view.sources[i].candidate_run_id(),
                                outcome->view.sources[i].base_checkpoint_id()));
  EXPECT_EQ(found, expected);
}

TEST(DerivedRunStart, TransplantAndRevertNameTheirSourceAndRelation) {
  Stage s;
  // `second_run` qualifies because its Change is accepted and is not `own`. The source keeps the
  // Candidate's original base, `first_target`, not the current `main`.
  const Outcome transplanted = must(s.transplant(s.second_run, "transplant"));
  ASSERT_EQ(transplanted.view.sources.size(), 1u);
  EXPECT_EQ(transplanted.view.operation, IntegrationOperation::Transplant);
  EXPECT_EQ(transplanted.view.sources[0].base_checkpoint_id(), s.first_target);
  EXPECT_EQ(transplanted.view.sources[0].result_checkpoint_id(), s.second_target);

  // The revert runs from the accepted target back to the one before it.
  const Outcome reverted = must(s.revert(s.main, "revert"));
  // Asserted before the reference to element 0 is taken, since an empty list would make that
  // access undefined.
  ASSERT_EQ(reverted.view.sources.size(), 1u);
  const integration::IntegrationSource& undo = reverted.view.sources[0];
  EXPECT_EQ(reverted.view.operation, IntegrationOperation::Revert);
  EXPECT_EQ(undo.candidate_run_id(), s.second_run);
  // The source keeps the forward direction of the Candidate, from `first_target` to
  // `second_target`. The undoing is expressed by the operation and not by swapping base and
  // result.
  EXPECT_EQ(undo.base_checkpoint_id(), s.first_target);
  EXPECT_EQ(undo.result_checkpoint_id(), s.second_target);

  // The relations are read from a freshly loaded history, so they must follow from the recorded
  // Events and not only from the answers.
  const HistoryLock lock = lock_repository_control_with(s.lab.repo(), false).value();
  const LedgerSnapshot after = load_history_locked(s.lab.repo()).value();
  for (const auto& [outcome, kind] : {std::pair{&transplanted, relation::RelationKind::DerivedFrom},
                                      std::pair{&reverted, relation::RelationKind::Reverts}}) {
    // The relation points from the new Run to the source Run, and the kind is part of the key.
    // Both starts share the source `second_run`, yet each has its own entry.
    const RelationKey key{kind, relation::RelationEndpoint::run(outcome->view.run.run_id),
                          relation::RelationEndpoint::run(s.second_run)};
    EXPECT_TRUE(after.relations.contains(key)) << relation::as_str(kind);
  }
}

TEST(DerivedRunStart, RefusesWithItsCodesAndTexts) {
  // One Stage serves all cases, which works only because a refused call records nothing that a
  // later case could meet.
  Stage s;
  // Fixed ids that belong to nothing in the Stage, so the lookups must fail.
  const h::RunId ghost = quorl::test::typed<h::RunId>(0x42);
  const h::ChangeId unknown_change = quorl::test::typed<h::ChangeId>(0x43);
  const h::ActorId unknown_actor = s.lab.lab.actor("ghost");
  struct Case {
    std::string name;
    // The calls are stored as functions so that each runs inside the loop, between the two Event
    // counts, and not while the table is being built.
    std::function<Result<Outcome>()> call;
    std::string expected;
  };
  // The three transplant cases break this rule in different ways: the same Change, an undecided
  // Change and a rejected one. All of them answer with the same reason.
  const std::string transplant_rule = "transplant requires a Candidate from another accepted Change";
  const std::vector<Case> cases = {
      {"integrate without Candidates", [&] { return s.integrate({}, "k"); },
       "INVALID_ARGUMENT: invalid argument: integrate requires at least one source Candidate"},
      {"a Candidate that does not exist", [&] { return s.integrate({ghost}, "k"); },
       unavailable(ghost, s.own, "Run does not exist")},
      {"an active Run", [&] { return s.integrate({s.active}, "k"); },
       unavailable(s.active, s.own, "Run is not a retained Candidate")},
      {"a Candidate named twice", [&] { return s.integrate({s.one, s.one}, "k"); },
       "INVALID_ARGUMENT: invalid argument: Integration Plan contains a duplicate source Candidate"},
      {"integrate of another Change's Candidate", [&] { return s.integrate({s.one, s.second_run}, "k"); },
       unavailable(s.second_run, s.own, "Candidate belongs to another Change")},
      {"a base main does not descend from", [&] { return s.integrate({s.apart}, "k"); },
       unavailable(s.apart, s.own,
                   "effective source base " + s.elsewhere.to_string() + " is not an ancestor of current main")},
      {"transplant of an own Candidate", [&] { return s.transplant(s.one, "k"); },
       unavailable(s.one, s.own, transplant_rule)},
      {"transplant of an undecided Change's Candidate", [&] { return s.transplant(s.open_run, "k"); },
       unavailable(s.open_run, s.own, transplant_rule)},
      {"transplant of a rejected Change's Candidate", [&] { return s.transplant(s.rejected_run, "k"); },
       unavailable(s.rejected_run, s.own, transplant_rule)},
      {"revert without an acceptance", [&] { return s.revert(std::nullopt, "k"); },
       "INVALID_ARGUMENT: invalid argument: revert requires one source acceptance Event"},
      {"revert of the first canonical transition", [&] { return s.revert(s.first_acceptance, "k"); },
       unavailable(s.first_run, s.own, "the first canonical transition has no prior state to revert")},
      {"revert of an Event that is no acceptance", [&] { return s.revert(s.rejection, "k"); },
       "INVALID_ARGUMENT: invalid argument: Event " + s.rejection.to_string() +
           " is not an accepted canonical transition"},
      {"an acceptance given to integrate",
       [&] {
         // Goes through the general entry point, since the integrate call has no parameter for an
         // acceptance. The operation is left at its default, and the expected text shows that this
         // default is not a revert.
         return start_derived_run(s.lab.repo(),
                                  {.change = s.own, .actor = s.alice, .expected_main_event = s.main,
                                   .source_candidates = {s.one}, .source_acceptance = s.main},
                                  "k", s.lab.installer);
       },
       "INVALID_ARGUMENT: invalid argument: only revert accepts a source acceptance Event"},
      {"an expected main that is no Event", [&] { return s.integrate({s.one}, "k", s.second_target); },
       "OBJECT_TYPE_MISMATCH: object " + s.second_target.to_string() + " has type checkpoint, expected event"},
      {"an expected main that has moved on", [&] { return s.integrate({s.one}, "k", s.first_acceptance); },
       "INTEGRATION_MAIN_CONFLICT: canonical main changed while starting Integration (expected Event " +
           s.first_acceptance.to_string() + ", actual Some(" + s.main.debug() + "))"},
      {"a decided Change",
       [&] {
         // `s.one` belongs to `own` and not to `first`, so this request has a second fault. The
         // expected text fixes that the decided Change is reported ahead of the foreign Candidate.
         return start_integration_run(s.lab.repo(), s.first, s.alice, s.main, {s.one}, h::RunMode::Normal, "k",
                                      s.lab.installer);
       },
       "CHANGE_ALREADY_TERMINAL: Change " + s.first.to_string() + " is already terminal with status accepted"},
      {"an unknown Change",
       [&] {
         // The Candidate does not belong to this Change either; the missing Change has to be the
         // error that is reported.
         return start_integration_run(s.lab.repo(), unknown_change, s.alice, s.main, {s.one}, h::RunMode::Normal, "k",
                                      s.lab.installer);
       },
       "CHANGE_NOT_FOUND: Change " + unknown_change.to_string() + " does not exist"},
      {"an unregistered Actor",
       [&] {
         return start_integration_run(s.lab.repo(), s.own, unknown_actor, s.main, {s.one}, h::RunMode::Normal, "k",
                                      s.lab.installer);
       },
       "ACTOR_NOT_FOUND: Actor " + unknown_actor.to_string() + " is not registered"},
  };
  // The cases share the key "k". If one of them were recorded by mistake, later cases would meet a
  // key conflict instead of their own refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = s.lab.events();
    EXPECT_EQ(failure_of(c.call()), c.expected);
    // A refusal must leave the history at the same number of Events, so a start that is recorded
    // and then reported as failed is caught here.
    EXPECT_EQ(s.lab.events(), before);
  }
}

// A source base equal to `main`'s own Checkpoint is in its history.
TEST(DerivedRunStart, ASourceBasedOnMainItselfPasses) {
  Stage s;
  // The base is the target that `main` accepted, the nearest possible case of the ancestor rule,
  // where no step back through history is needed.
  const h::RunId on_main = s.candidate(s.own, s.second_target, "on main");
  EXPECT_EQ(failure_of(s.integrate({on_main}, "k")), "ok");
}

TEST(DerivedRunStart, WithoutMainNoStartIsMade) {
  // This lab has a completed Candidate but no acceptance, so the repository has no canonical
  // `main` at all.
  MutationLab lab;
  const h::ActorId alice = lab.actor();
  const h::ChangeId change = lab.change(alice);
  const id::ObjectId base = lab.checkpoint("base");
  // The Candidate itself is sound: it is completed and its result names `base` as parent. The
  // absent `main` is then what stands in the way.
  const h::RunId run = lab.run(change, alice, base);
  const id::ObjectId completion =
      must(complete_run_candidate_idempotent(lab.repo(), run, lab.checkpoint("r", {base}), lab.key(), lab.installer))
          .operation_id;
  // The expected `main` is a real Event, the completion, so the call gets past the object type
  // check and fails on the comparison, which reports the actual value as None.
  EXPECT_EQ(failure_of(start_integration_run(lab.repo(), change, alice, completion, {run}, h::RunMode::Normal, "k",
                                             lab.installer)),
            "INTEGRATION_MAIN_CONFLICT: canonical main changed while starting Integration (expected Event " +
                completion.to_string() + ", actual None)");
}

// Formats 11 to 13 answer the retry of a start recorded there, and refuse a
// new one; below 11 nothing is read.
TEST(DerivedRunStart, OlderFormatsAnswerRetriesOnly) {
  MutationLab lab;
  HistoryLab& history = lab.lab;
  const Scene s = scene(history);
  // The start is written straight into the history instead of through the keyed call, which would
  // refuse to create one on an older format.
  Start start = on_main(s, IntegrationOperation::Integrate, s.own_source());
  // Algorithm version 1 differs from the 2 that a new start gets, so the retry can show that the
  // recorded version is answered and not replaced.
  start.version = 1;
  start.key = "recorded";
  const Started recorded = emit_start(history, start);
  history.store_events();
  // The format is lowered only after the Events are stored, which leaves a format 13 repository
  // that already holds the start.
  history.set_format(13);

  // The arguments repeat the recorded start exactly: Change, Actor, expected `main`, Candidate and
  // mode. With other values the key "recorded" would conflict instead of replaying.
  auto call = [&](const std::string& key) {
    return start_integration_run(lab.repo(), s.own, s.b.actor, s.second_acceptance, {s.own_run}, h::RunMode::Normal,
                                 key, lab.installer);
  };
  const Outcome retried = must(call("recorded"));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.operation_id, recorded.event);
  EXPECT_EQ(retried.view.run.run_id, recorded.run);
  EXPECT_EQ(retried.view.algorithm_version, 1);
  // The same request under an unused key would need a new Event, so it is told to upgrade to 14.
  EXPECT_EQ(failure_of(call("new")),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 13 must be upgraded to format 14 before history operations can be used");

  // At format 10 even the recorded key is refused, and the text names 11, the first format that
  // can answer retries, instead of 14.
  history.set_format(10);
  EXPECT_EQ(failure_of(call("recorded")),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 10 must be upgraded to format 11 before history operations can be used");
}

// Operation compensation starts a revert that names the acceptance it
// undoes; the wrapper carries it, the digest folds it in, and the replay
// binds the two. Naming another acceptance is refused by that binding.
TEST(DerivedRunStart, ACompensatingRevertCarriesItsTarget) {
  Stage s;
  // The acceptance is named twice: `source_acceptance` selects what the revert undoes, and
  // `compensated` declares which operation it makes up for. Here both are `s.main`, as the binding
  // requires.
  const DerivedRunRequest request{.change = s.own,
                                  .actor = s.alice,
                                  .expected_main_event = s.main,
                                  .operation = IntegrationOperation::Revert,
                                  .source_acceptance = s.main,
                                  .compensated = s.main};
  const Outcome compensating = must(start_derived_run(s.lab.repo(), request, "compensate", s.lab.installer));
  const integration::IntegrationSource& undo = compensating.view.sources.at(0);
  // The expected digest is made in two stages: the digest of the plain revert start, with its
  // single source passed as a span of one, then the compensated Event folded into it.
  EXPECT_EQ(compensating.view.mutation.request_digest(),
            operation_request_digest_with_compensation(
                integration_start_request_digest(s.own, s.alice, s.main, IntegrationOperation::Revert, {&undo, 1},
                                                 h::RunMode::Normal),
                s.main));
  {
    // The inner scope releases the history lock before the next start is made, so that call does
    // not meet a lock this test still holds.
    const HistoryLock lock = lock_repository_control_with(s.lab.repo(), false).value();
    const LedgerSnapshot after = load_history_locked(s.lab.repo()).value();
    // The operation id is the id of the Event that wraps the start, so the compensation target can
    // be read from that Event's payload.
    const auto* wrapper = after.events.at(compensating.operation_id).payload().get_if<h::OperationCommitted>();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->operation.compensated_operation_event(), std::optional(s.main));
  }
  // The same request without the compensation is another request.
  DerivedRunRequest plain = request;
  // Only the compensation is cleared and the key stays the same, so the conflict proves that the
  // target takes part in the request digest.
  plain.compensated.reset();
  EXPECT_TRUE(failure_of(start_derived_run(s.lab.repo(), plain, "compensate", s.lab.installer))
                  .starts_with("IDEMPOTENCY_KEY_CONFLICT: "));

  DerivedRunRequest elsewhere = request;
  // The revert still undoes the second acceptance while claiming to compensate the first. A fresh
  // key is used below, so the refusal cannot come from a key conflict.
  elsewhere.compensated = s.first_acceptance;
  const std::size_t events = s.lab.events();
  const Result<Outcome> refused = start_derived_run(s.lab.repo(), elsewhere, "elsewhere", s.lab.installer);
  EXPECT_EQ(reason_of(refused),
            "compensating Revert does not cite the exact acceptance represented by its retained source");
  // The mismatch is found before anything is recorded, so the refused start adds no Event.
  EXPECT_EQ(s.lab.events(), events);
}

}  // namespace integration_test
}  // namespace
}  // namespace quorl::ledger::test
