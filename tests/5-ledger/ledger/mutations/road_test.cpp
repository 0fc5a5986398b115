// The change/run road written through the keyed mutations: an Actor
// registers, creates a Change, starts a Run on a base Checkpoint, attaches
// Evidence, completes the Run as a Candidate and decides the Change; and the
// other ends of the road (failure, supersession chains). Each call records
// exactly one wrapped Event whose records are what the call was asked for,
// and a fresh load of history replays to the same records.
#include <gtest/gtest.h>

#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace road_test {

namespace h = quorl::history;

// The Event `event_id` of `snapshot`: wrapped, keyed by `key`, for `actor`.
void expect_wrapped(const LedgerSnapshot& snapshot, const id::ObjectId& event_id, const h::ActorId& actor,
                    const std::string& key, h::EventType type) {
  // `at` throws when the Event is not in the snapshot, so a wrong id ends the test rather than
  // passing unseen.
  const h::Event& event = snapshot.events.at(event_id);
  const auto* wrapper = event.payload().get_if<h::OperationCommitted>();
  // The assertion leaves this helper only; the calling test carries on with its next line.
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->operation.actor(), actor);
  EXPECT_EQ(wrapper->operation.idempotency_key(), key);
  EXPECT_EQ(wrapper->operation.compensated_operation_event(), std::nullopt);
  // The outer payload is always the operation wrapper here, so the kind of change made has to be
  // read from the effect inside it.
  EXPECT_EQ(wrapper->effect->event_type(), type);
}

// Each step feeds the next: the Actor creates the Change, the Change gets the Run, and the Run
// takes the Evidence and the result. The steps cannot be reordered, and the totals at the end
// depend on how many mutations are made.
TEST(MutationRoad, OneEventPerCallWithTheRecordsAskedFor) {
  MutationLab lab;
  auto registered = must(register_actor_idempotent(
      lab.repo(), {"agent", "Alice", std::nullopt, std::string("model-1"), std::nullopt}, "register", lab.installer));
  EXPECT_FALSE(registered.replayed);
  const h::ActorId alice = registered.subject;
  // The records are references into the snapshot held by the outcome, so the outcome has to stay
  // alive as long as they are read.
  const ActorRecord& actor = registered.snapshot.actors.at(alice);
  EXPECT_EQ(actor.actor.actor_type(), "agent");
  EXPECT_EQ(actor.actor.name(), "Alice");
  EXPECT_EQ(actor.actor.model(), "model-1");
  EXPECT_EQ(actor.actor.system(), std::nullopt);
  EXPECT_EQ(actor.registration_event_id, registered.operation_id);
  // The operation that registers an Actor is attributed to that same Actor, though it was not
  // registered before the call.
  expect_wrapped(registered.snapshot, registered.operation_id, alice, "register", h::EventType::ActorRegistered);

  auto created =
      must(create_change_idempotent(lab.repo(), {.actor = alice, .intent = "make it fast"}, "create", lab.installer));
  const h::ChangeId change = created.subject;
  const ChangeRecord& change_record = created.snapshot.changes.at(change);
  EXPECT_EQ(change_record.change.intent(), "make it fast");
  EXPECT_EQ(change_record.change.creator(), alice);
  EXPECT_EQ(change_record.created_event_id, created.operation_id);
  EXPECT_EQ(change_record.decision, std::nullopt);
  expect_wrapped(created.snapshot, created.operation_id, alice, "create", h::EventType::ChangeCreated);

  // Checkpoints are not counted among the six Events checked at the end.
  const id::ObjectId base = lab.checkpoint("base");
  auto started =
      must(start_run_idempotent(lab.repo(), change, alice, base, h::RunMode::Speculative, "start", lab.installer));
  const h::RunId run = started.subject;
  const RunRecord& run_record = started.snapshot.runs.at(run);
  EXPECT_EQ(run_record.run.change(), change);
  EXPECT_EQ(run_record.run.base(), base);
  EXPECT_EQ(run_record.run.mode(), h::RunMode::Speculative);
  EXPECT_EQ(run_record.started_event_id, started.operation_id);
  EXPECT_EQ(run_record.terminal, std::nullopt);
  // Starting a Run also shows on its Change, which lists this one Run and no other.
  EXPECT_EQ(started.snapshot.changes.at(change).run_ids, std::vector<h::RunId>{run});

  const id::ObjectId result = lab.checkpoint("result", {base});
  // The last field is the content of the artifact, not an id; the call stores it as a Blob and
  // reports it next to the mutation outcome, which is why the records below are reached through
  // `mutation`.
  auto attached = must(attach_evidence_idempotent(
      lab.repo(), {alice, run, result, "test", "pass", std::string("make test"), std::string("log")},
      "attach", lab.installer));
  const EvidenceRecord& evidence = attached.mutation.snapshot.evidence.at(attached.mutation.subject);
  EXPECT_EQ(evidence.evidence.checkpoint(), result);
  EXPECT_EQ(evidence.evidence.command(), "make test");
  EXPECT_EQ(evidence.attached_event_id, attached.mutation.operation_id);
  // The artifact is dereferenced from here on, so the test must stop if there is none.
  ASSERT_TRUE(attached.artifact);
  // The id follows from the object kind and the bytes alone, so the test can compute it without
  // asking the call.
  EXPECT_EQ(attached.artifact->id, id::ObjectId::for_payload(id::ObjectKind::Blob, "log"));
  EXPECT_EQ(evidence.evidence.artifact(), attached.artifact->id);
  // Three is the length of the text `log`.
  EXPECT_EQ(attached.artifact->canonical_length, 3u);
  // Nothing stored these bytes earlier in the test, so this is their first write.
  EXPECT_FALSE(attached.artifact->already_present);
  EXPECT_EQ(lab.repo().objects.read(attached.artifact->id).value().get<object::Blob>()->bytes, "log");

  // No Actor is passed; the check of the wrapper below shows the operation attributed to `alice`,
  // who started the Run.
  auto completed = must(complete_run_candidate_idempotent(lab.repo(), run, result, "complete", lab.installer));
  const RunTerminal& terminal = *completed.snapshot.runs.at(run).terminal;
  EXPECT_EQ(terminal.status, RunStatus::Completed);
  EXPECT_TRUE(terminal.candidate);
  EXPECT_EQ(terminal.result_checkpoint_id, result);
  EXPECT_EQ(terminal.terminal_event_id, completed.operation_id);
  expect_wrapped(completed.snapshot, completed.operation_id, alice, "complete", h::EventType::RunCompletedCandidate);

  // A Candidate leaves its Change undecided, so the Change can still be rejected after the Run has
  // completed.
  auto rejected = must(reject_change_idempotent(
      lab.repo(), {.change = change, .actor = alice, .reason = std::string("too slow")}, "reject", lab.installer));
  const ChangeDecisionRecord& decision = *rejected.snapshot.changes.at(change).decision;
  EXPECT_EQ(decision.status, ChangeStatus::Rejected);
  EXPECT_EQ(decision.reason, "too slow");
  EXPECT_EQ(decision.decided_by, alice);
  EXPECT_EQ(decision.decision_event_id, rejected.operation_id);

  // Six Events, each appended on the frontier, each installed under the
  // exclusive lock; a fresh load replays to the same records.
  EXPECT_EQ(rejected.snapshot.order.size(), 6u);
  // A single id in the frontier means that the Events form one line ending in the last operation,
  // with no branch left open.
  EXPECT_EQ(rejected.snapshot.frontier, std::vector<id::ObjectId>{rejected.operation_id});
  // One install per mutation: register, create, start, attach, complete and reject.
  EXPECT_EQ(lab.installer.installs, 6);
  EXPECT_TRUE(lab.installer.held_exclusive);
  // Held until the end of the test, since loading expects the lock to be taken already.
  const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
  const LedgerSnapshot loaded = load_history_locked(lab.repo()).value();
  // Comparing whole maps catches any difference between the snapshot a mutation returns and the
  // one replayed from storage, including in records that no line above looks at.
  EXPECT_EQ(loaded.events, rejected.snapshot.events);
  EXPECT_EQ(loaded.actors, rejected.snapshot.actors);
  EXPECT_EQ(loaded.changes, rejected.snapshot.changes);
  EXPECT_EQ(loaded.runs, rejected.snapshot.runs);
  EXPECT_EQ(loaded.evidence, rejected.snapshot.evidence);
  EXPECT_EQ(loaded.actor_mutations, rejected.snapshot.actor_mutations);
  EXPECT_EQ(loaded.repository_mutations, rejected.snapshot.repository_mutations);
}

TEST(MutationRoad, FailuresKeepWhatTheyAreGiven) {
  MutationLab lab;
  Road road(lab);
  // Started while the first Run is still active, so that each of the two failures below has a Run
  // of its own to end.
  const h::RunId second = lab.run(road.change, road.actor, road.base);
  const id::ObjectId last = lab.checkpoint("last", {road.base});

  // Neither result nor reason; and both.
  auto bare = must(fail_run_idempotent(lab.repo(), {.run = road.run}, lab.key(), lab.installer));
  const RunTerminal& bare_terminal = *bare.snapshot.runs.at(road.run).terminal;
  EXPECT_EQ(bare_terminal.status, RunStatus::Failed);
  // What the caller leaves out stays absent in the record; the base is not put in place of a
  // missing result.
  EXPECT_EQ(bare_terminal.result_checkpoint_id, std::nullopt);
  EXPECT_EQ(bare_terminal.reason, std::nullopt);

  auto full = must(fail_run_idempotent(lab.repo(), {.run = second, .result = last, .reason = std::string("flaky")},
                                       lab.key(), lab.installer));
  const RunTerminal& full_terminal = *full.snapshot.runs.at(second).terminal;
  EXPECT_EQ(full_terminal.result_checkpoint_id, last);
  EXPECT_EQ(full_terminal.reason, "flaky");
  // Having a result does not make a failed Run a Candidate.
  EXPECT_FALSE(full_terminal.candidate);

  // Evidence on a failed Run, at its base itself, by another Actor.
  const h::ActorId bob = lab.actor("bob");
  auto attached = must(attach_evidence_idempotent(
      lab.repo(), {bob, road.run, road.base, "lint", "fail", std::nullopt, std::nullopt}, lab.key(), lab.installer));
  // No artifact content was given, so there is none to report.
  EXPECT_EQ(attached.artifact, std::nullopt);
  EXPECT_EQ(attached.mutation.snapshot.evidence.at(attached.mutation.subject).evidence.producer(), bob);

  // A plain completion, with the base itself as the result.
  const h::RunId third = lab.run(road.change, road.actor, road.base);
  // The result may be the base itself, so a Run that changed nothing can complete.
  auto completed = must(complete_run_idempotent(lab.repo(), third, road.base, lab.key(), lab.installer));
  // Separates this call from the Candidate completion, which sets the flag for the same kind of
  // terminal record.
  EXPECT_FALSE(completed.snapshot.runs.at(third).terminal->candidate);
  EXPECT_EQ(completed.snapshot.runs.at(third).terminal->result_checkpoint_id, road.base);
}

// Three Changes are superseded in turn, a by b and b by c, and the step from c back to a would
// close the loop.
TEST(MutationRoad, SupersessionChainsAndNeverCycles) {
  MutationLab lab;
  const h::ActorId alice = lab.actor();
  const h::ChangeId a = lab.change(alice, "a");
  const h::ChangeId b = lab.change(alice, "b");
  const h::ChangeId c = lab.change(alice, "c");

  auto first = must(
      supersede_change_idempotent(lab.repo(), {.change = a, .successor = b, .actor = alice}, lab.key(), lab.installer));
  const ChangeDecisionRecord& decision = *first.snapshot.changes.at(a).decision;
  EXPECT_EQ(decision.status, ChangeStatus::Superseded);
  EXPECT_EQ(decision.successor_change_id, b);
  EXPECT_EQ(first.snapshot.changes.at(b).decision, std::nullopt);  // the successor is untouched

  // Allowed because being a successor did not decide `b`. The Result is tested directly, as
  // nothing from its snapshot is needed.
  EXPECT_TRUE(
      supersede_change_idempotent(lab.repo(), {.change = b, .successor = c, .actor = alice}, lab.key(), lab.installer));
  auto back =
      supersede_change_idempotent(lab.repo(), {.change = c, .successor = a, .actor = alice}, lab.key(), lab.installer);
  // The refusal rests on the state of the successor: `a` was already superseded in the first step.
  // The message names the successor first and the Change to be superseded second, hence `a` before
  // `c`.
  EXPECT_EQ(failure_of(back),
            format("INVALID_CHANGE_SUCCESSOR: Change {} is not a valid successor for Change {}: successor Change is "
                   "already terminal with status superseded",
                   a, c));
}

TEST(MutationRoad, SeveralRunsOfOneChangeMayBeActiveInEitherMode) {
  MutationLab lab;
  Road road(lab);
  // The Run that came with `road` has not ended at this point, so this one starts beside it on the
  // same Change and base.
  auto speculative = must(start_run_idempotent(lab.repo(), road.change, road.actor, road.base,
                                               h::RunMode::Speculative, lab.key(), lab.installer));
  EXPECT_EQ(speculative.snapshot.changes.at(road.change).run_ids.size(), 2u);
  // Starting the second Run must not end the first, so both are checked in the snapshot taken
  // after the second start.
  EXPECT_EQ(speculative.snapshot.runs.at(road.run).terminal, std::nullopt);
  EXPECT_EQ(speculative.snapshot.runs.at(speculative.subject).terminal, std::nullopt);
}

}  // namespace road_test
}  // namespace
}  // namespace quorl::ledger::test
