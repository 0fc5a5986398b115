// Selections through the keyed mutation: the first acceptance of an unborn
// `main`, the descent guard once `main` exists, every refusal with its
// exact code and message (and nothing written), the retry that rebuilds
// the decision's own outcome after `main` and the Candidate's Evidence have
// moved on, and which reorderings of a request are the same request.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text_format.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/selection.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace selection_test {

namespace h = quorl::history;
using provenance::Declaration;

// Names the vector type of a braced list, so that one call can serve both as a declared argument
// of `select` and as the expected side of a comparison. T is deduced from the elements. Criteria
// spell out `items<std::string>`, because bare string literals would deduce `const char*`.
template <class T>
std::vector<T> items(std::initializer_list<T> list) {
  // The implicit conversion copies the elements, so the vector does not refer to the list's
  // temporary array.
  return list;
}

// Alice's Change with two Candidates on one base, a later Change whose
// Candidate builds on the first one's result, and a Change whose Candidate
// is on an unrelated line.
struct World {
  // The members are initialized in declaration order and each initializer reads members above it,
  // so the order is part of the setup: `lab` comes first, and a Checkpoint stands before the Run
  // that starts from it.
  MutationLab lab;
  h::ActorId alice = lab.actor();
  id::ObjectId base = lab.checkpoint("base");
  h::ChangeId change = lab.change(alice, "first");
  h::RunId first = lab.run(change, alice, base);
  // `first_result` and `second_result` are siblings, both with `base` as their only parent, so
  // neither descends from the other.
  id::ObjectId first_result = lab.checkpoint("first", {base});
  h::RunId second = lab.run(change, alice, base);
  id::ObjectId second_result = lab.checkpoint("second", {base});
  h::ChangeId later = lab.change(alice, "later");
  // The Run starts from the first Candidate's result, which gives the line base, first, later.
  // `main` can therefore move from `first_result` to `later_result`.
  h::RunId later_run = lab.run(later, alice, first_result);
  id::ObjectId later_result = lab.checkpoint("later", {first_result});
  // It has no parent, so nothing built on it can descend from `base` or from a result on the
  // base's line.
  id::ObjectId foreign = lab.checkpoint("foreign");
  h::ChangeId unrelated = lab.change(alice, "unrelated");
  h::RunId unrelated_run = lab.run(unrelated, alice, foreign);
  id::ObjectId unrelated_result = lab.checkpoint("unrelated", {foreign});

  // The body runs after every member initializer, so all four Runs exist when they are completed.
  // Nothing is selected here, and `main` is still unborn when a test starts.
  World() {
    candidate(first, first_result);
    candidate(second, second_result);
    candidate(later_run, later_result);
    candidate(unrelated_run, unrelated_result);
  }

  // Ends the Run as a Candidate, which `select` requires. A Run ended through
  // `complete_run_idempotent` is completed too, but is refused with RUN_NOT_CANDIDATE.
  void candidate(const h::RunId& run, const id::ObjectId& result) {
    must(complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
  }
  // Attaches a passing test record by Alice and returns the mutation's subject, which is the
  // Evidence's id. The key is asked for anew on each call, so a second call with equal arguments
  // is a new request and not a retry of the first.
  evidence::EvidenceId evidence(const h::RunId& run, const id::ObjectId& checkpoint) {
    return must(attach_evidence_idempotent(lab.repo(),
                                           {alice, run, checkpoint, "test", "pass", std::nullopt, std::nullopt},
                                           lab.key(), lab.installer))
        .mutation.subject;
  }

  // A selection declaring nothing but what the test passes.
  Result<ChangeAcceptanceOutcome> select(const h::ChangeId& c, const h::RunId& run, std::string key,
                                         Declaration<h::RunId> evaluated = std::nullopt,
                                         Declaration<std::string> criteria = std::nullopt,
                                         Declaration<evidence::EvidenceId> used = std::nullopt,
                                         Declaration<provenance::RationaleId> rationale = std::nullopt,
                                         std::optional<h::ActorId> actor = std::nullopt) {
    // A declaration left at `nullopt` is one the caller did not make, which the decision shows as
    // NotRecorded. The key is passed on as given, so a test decides whether a call is a retry, a
    // conflict or a new request.
    return select_change(lab.repo(),
                         {.change = c,
                          .candidate = run,
                          .actor = actor ? *actor : alice,
                          .evaluated = std::move(evaluated),
                          .criteria = std::move(criteria),
                          .used_evidence = std::move(used),
                          .used_rationale = std::move(rationale)},
                         std::move(key), lab.installer);
  }
};

// Counts the files below the objects directory. Two equal counts around a call show that it added
// no object file. Directories are not counted.
std::size_t stored_objects(const repository::Repository& repo) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(repo.objects.objects_path()))
    if (entry.is_regular_file()) ++count;
  return count;
}

// Checks the decision twice: first in the outcome that the call returns, then in a history loaded
// again from the repository, so that the answer and the record are both held to the request.
TEST(Selection, FirstAcceptanceBearsMainAndRecordsTheDecision) {
  World w;
  // The Evidence is attached before the selection, since a decision can only name Evidence that
  // already has its attachment Event.
  const evidence::EvidenceId used = w.evidence(w.first, w.first_result);
  // The second criterion contains a comma and a space. It has to come back as one item of two, not
  // be split into a third.
  const auto outcome = must(w.select(w.change, w.first, "accept", items({w.first}),
                                     items<std::string>({"tests-pass", "a, b"}), items({used})));
  EXPECT_FALSE(outcome.replayed);
  // The Event of this operation is also the one that put `main` where it is. The next selection
  // reports the same id as the `main` Event it replaced.
  EXPECT_EQ(outcome.canonical_ref.update_event_id, outcome.operation_id);
  EXPECT_EQ(outcome.canonical_ref.target_checkpoint_id, w.first_result);
  EXPECT_EQ(outcome.canonical_ref.candidate_run_id, w.first);
  EXPECT_EQ(outcome.canonical_ref.name, "main");
  EXPECT_EQ(outcome.change.status, ChangeStatus::Accepted);
  EXPECT_EQ(outcome.change.accepted_candidate_run_id, w.first);
  EXPECT_EQ(outcome.candidate.status, CandidateStatus::Accepted);
  EXPECT_TRUE(outcome.candidate.canonical);
  EXPECT_EQ(outcome.candidate.evidence_ids, items({used}));

  ASSERT_TRUE(outcome.selection);
  const SelectionDecisionView& selection = *outcome.selection;
  // `main` was unborn, so there is no earlier Event to name. The stored payload is checked for the
  // same absence below.
  EXPECT_EQ(selection.previous_main_event_id, std::nullopt);
  // Every Candidate of the Change is observed, ascending, declared or not.
  std::vector<h::RunId> both{w.first, w.second};
  // The ids need not ascend in the order the Runs were made, so the expected pair is sorted before
  // it is compared.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(selection.observed_candidates.items, both);
  EXPECT_EQ(selection.criteria.items, items<std::string>({"tests-pass", "a, b"}));
  // No rationale was passed to `select`, and the view says so through its state.
  EXPECT_EQ(selection.rationales.state, SelectionFieldState::NotRecorded);
  // ASSERT leaves the test here if the mutation is absent, before the next line dereferences it.
  ASSERT_TRUE(selection.mutation);
  EXPECT_EQ(selection.mutation->idempotency_key(), "accept");

  // The Event is one wrapped change_selected naming the stored decision.
  const LedgerSnapshot after = must(load_history_locked(w.lab.repo()));
  const h::Event& event = after.events.at(outcome.operation_id);
  // `get_if` gives null when the payload is of another kind, so each of the two layers, the
  // wrapper and the effect inside it, is asserted before it is read.
  const auto* wrapper = event.payload().get_if<h::OperationCommitted>();
  ASSERT_NE(wrapper, nullptr);
  const auto* payload = wrapper->effect->get_if<h::ChangeSelected>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->previous_main_event_id, std::nullopt);
  EXPECT_EQ(payload->selection_decision_id, *selection.selection_decision_id);
  // Reading the object shows that the decision was really stored, beyond being named by the Event.
  EXPECT_TRUE(w.lab.repo().objects.read(payload->selection_decision_id.id()));

  // The unselected Candidate follows the decision.
  EXPECT_EQ(must(candidate_view(after, w.second))->status, CandidateStatus::Unselected);
}

// Tries the three positions a result can have relative to `main`'s target: on another line
// (refused), below it (accepted) and equal to it (accepted).
TEST(Selection, MainMovesOnlyToADescendantAndRecordsWhatItReplaced) {
  World w;
  const auto first = must(w.select(w.change, w.first, "one"));

  // `main` points at `first_result` by now, while `unrelated_result` has only `foreign` as its
  // parent. The Candidate itself is valid, so descent is the only ground for refusal.
  const auto conflict = w.select(w.unrelated, w.unrelated_run, "two");
  ASSERT_FALSE(conflict);
  // The expected error carries the refused Candidate, the Event that last moved `main`, the target
  // `main` has and the target that was asked for, in that order.
  const error::Error expected =
      error::Error::ref_update_conflict(w.unrelated_run, first.operation_id, w.first_result, w.unrelated_result);
  EXPECT_EQ(failure_of(conflict), "REF_UPDATE_CONFLICT: " + expected.message());
  EXPECT_EQ(conflict.error().debug(), expected.debug());  // every field, the current `main` Event among them

  const auto later = must(w.select(w.later, w.later_run, "three"));
  // The previous Event is that of selection "one", which also shows that the refused "two" left
  // `main` alone.
  EXPECT_EQ(later.selection->previous_main_event_id, first.operation_id);
  EXPECT_EQ(later.canonical_ref.target_checkpoint_id, w.later_result);

  // A Candidate whose result is exactly `main`'s target is accepted.
  const h::ChangeId same = w.lab.change(w.alice, "same");
  // The Run's base is `main`'s present target and its result is that same Checkpoint, so the
  // descent guard has to count a Checkpoint as its own descendant.
  const h::RunId same_run = w.lab.run(same, w.alice, w.later_result);
  w.candidate(same_run, w.later_result);
  EXPECT_EQ(must(w.select(same, same_run, "four")).canonical_ref.target_checkpoint_id, w.later_result);
}

// Sets up one subject for each refusal, then runs all calls against the same World. This works
// because a refused call changes nothing that a later case depends on.
TEST(Selection, RefusalsCarryTheirCodeAndMessageAndWriteNothing) {
  World w;
  // The Actor is made through the inner lab and never registered, so the history does not know it.
  const h::ActorId ghost = w.lab.lab.make_actor("ghost").id();
  // Made through the inner lab as well: the id is that of a real Run, but no Event records it, and
  // the refusal is RUN_NOT_FOUND.
  const h::RunId unrecorded = w.lab.lab.run(w.change, w.alice, w.base);
  // The next three Runs are each no Candidate for a different reason: one is still active, one was
  // completed without becoming a Candidate, and one failed. All three get the same code.
  const h::RunId active = w.lab.run(w.change, w.alice, w.base);
  const h::RunId plain = w.lab.run(w.change, w.alice, w.base);
  must(complete_run_idempotent(w.lab.repo(), plain, w.first_result, w.lab.key(), w.lab.installer));
  const h::RunId failed = w.lab.run(w.change, w.alice, w.base);
  must(fail_run_idempotent(w.lab.repo(), {.run = failed}, w.lab.key(), w.lab.installer));
  const h::ChangeId rejected = w.lab.change(w.alice, "rejected");
  const h::RunId rejected_run = w.lab.run(rejected, w.alice, w.base);
  // The Run becomes a Candidate before its Change is rejected, so the refusal can only come from
  // the state of the Change.
  w.candidate(rejected_run, w.second_result);
  must(reject_change_idempotent(w.lab.repo(), {.change = rejected, .actor = w.alice}, w.lab.key(), w.lab.installer));
  const evidence::EvidenceId never_attached = quorl::test::typed<evidence::EvidenceId>(0x5e);
  const provenance::RationaleId never_rationale = quorl::test::typed<provenance::RationaleId>(0x5f);
  // A key already taken, by another kind of request; `main` stays unborn.
  must(create_change_idempotent(w.lab.repo(), {.actor = w.alice, .intent = "keyed"}, "used", w.lab.installer));

  // Both counts are taken after the last setup write. Taken any earlier, they would include the
  // setup's own Events and objects.
  const std::size_t events = w.lab.events();
  const std::size_t objects = stored_objects(w.lab.repo());
  // The validator's own text is used, so this expectation follows its wording.
  const std::string bad_key = history::validate_idempotency_key("").error();
  // Each call is wrapped in a function and runs only in the loop below, after the counts were
  // taken. Most cases share the key "k": a refused request leaves it unclaimed, or the later cases
  // would report IDEMPOTENCY_KEY_CONFLICT in place of their own refusal.
  const struct {
    std::function<Result<ChangeAcceptanceOutcome>()> call;
    std::string failure;
  } cases[] = {
      {[&] { return w.select(w.change, w.first, "k", items({w.second})); },
       "INVALID_ARGUMENT: invalid argument: recorded evaluated Candidates must include the selected Candidate"},
      {[&] { return w.select(w.change, w.first, "k", std::nullopt, items<std::string>({"x", "x"})); },
       "INVALID_ARGUMENT: invalid argument: Selection criteria must be unique"},
      {[&] { return w.select(w.change, w.first, ""); }, "INVALID_ARGUMENT: invalid argument: " + bad_key},
      {[&] { return w.select(w.later, w.later_run, "used", items({w.later_run})); },
       format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `used` for Actor {} was already used for a different request",
              w.alice)},
      {[&] { return w.select(w.change, unrecorded, "k"); }, format("RUN_NOT_FOUND: Run {} does not exist", unrecorded)},
      {[&] { return w.select(w.later, w.first, "k"); },
       format("CANDIDATE_CHANGE_MISMATCH: Candidate Run {} belongs to Change {}, not requested Change {}", w.first,
              w.change, w.later)},
      {[&] { return w.select(w.change, active, "k"); }, format("RUN_NOT_CANDIDATE: Run {} is not a Candidate", active)},
      {[&] { return w.select(w.change, plain, "k"); }, format("RUN_NOT_CANDIDATE: Run {} is not a Candidate", plain)},
      {[&] { return w.select(w.change, failed, "k"); }, format("RUN_NOT_CANDIDATE: Run {} is not a Candidate", failed)},
      {[&] { return w.select(rejected, rejected_run, "k"); },
       format("CHANGE_ALREADY_TERMINAL: Change {} is already terminal with status rejected", rejected)},
      {[&] { return w.select(w.change, w.first, "k", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ghost); },
       format("ACTOR_NOT_FOUND: Actor {} is not registered", ghost)},
      // Both references missing: the Evidence is reported.
      {[&] {
         return w.select(w.change, w.first, "k", std::nullopt, std::nullopt, items({never_attached}),
                         items({never_rationale}));
       },
       "SELECTION_REFERENCE_UNAVAILABLE: Selection Decision reference `" + never_attached.to_string() +
           "` is unavailable: Evidence has no authoritative attachment Event"},
      {[&] { return w.select(w.change, w.first, "k", std::nullopt, std::nullopt, std::nullopt, items({never_rationale})); },
       "SELECTION_REFERENCE_UNAVAILABLE: Selection Decision reference `" + never_rationale.to_string() +
           "` is unavailable: Rationale has no authoritative attachment Event"},
      // A Candidate of another Change declared as evaluated was never observed.
      {[&] { return w.select(w.change, w.first, "k", items({w.first, w.unrelated_run})); },
       format("INVALID_ARGUMENT: invalid argument: evaluated Candidate {} was not observed", w.unrelated_run)},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every case that differs. The
  // Event count is compared after each call and printed with the refusal concerned.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(c.call()), c.failure);
    EXPECT_EQ(w.lab.events(), events) << c.failure;
  }
  // Only the last refusal comes after the decision is built, and it stores nothing either.
  EXPECT_EQ(stored_objects(w.lab.repo()), objects);
}

// The World is built before the format is lowered, because its own setup consists of history
// operations. The request would otherwise be accepted, so only the format can refuse it.
TEST(Selection, RefusedOnFormatTenBeforeAnythingIsRead) {
  World w;
  w.lab.lab.set_format(10);
  EXPECT_EQ(failure_of(w.select(w.change, w.first, "k")),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 10 must be upgraded to format 11 before history operations "
            "can be used");
}

// A retry must answer with what was decided at the time and not with the present state, so history
// is moved on between the two calls in both ways that could leak into the answer.
TEST(Selection, RetryRebuildsTheDecisionsOwnOutcomeAfterHistoryMovedOn) {
  World w;
  const evidence::EvidenceId before = w.evidence(w.first, w.first_result);
  const auto first = must(w.select(w.change, w.first, "accept", items({w.first, w.second})));
  // Later Evidence on the Candidate, and `main` moved past the decision.
  w.evidence(w.first, w.first_result);
  const auto moved = must(w.select(w.later, w.later_run, "later"));
  // Confirms that `main` really moved. Without that, the equal `canonical_ref` below would prove
  // nothing.
  ASSERT_NE(moved.canonical_ref.update_event_id, first.operation_id);

  const std::size_t events = w.lab.events();
  // The evaluated Candidates are given in reverse, which still counts as the same request under
  // the key "accept".
  const auto retry = must(w.select(w.change, w.first, "accept", items({w.second, w.first})));
  EXPECT_TRUE(retry.replayed);
  EXPECT_EQ(retry.operation_id, first.operation_id);
  EXPECT_EQ(retry.canonical_ref, first.canonical_ref);
  EXPECT_EQ(retry.candidate, first.candidate);
  // The Candidate has two Evidence records by now, yet the retry lists only the one attached
  // before the decision.
  EXPECT_EQ(retry.candidate.evidence_ids, items({before}));
  EXPECT_EQ(retry.selection, first.selection);
  EXPECT_EQ(retry.change, first.change);
  EXPECT_EQ(w.lab.events(), events);

  // The same request under a new key is a new request for a decided Change.
  EXPECT_EQ(failure_of(w.select(w.change, w.first, "again", items({w.first, w.second}))),
            format("CHANGE_ALREADY_TERMINAL: Change {} is already terminal with status accepted", w.change));
  // One criterion changed under the used key is another request.
  EXPECT_EQ(failure_of(w.select(w.change, w.first, "accept", items({w.first, w.second}), items<std::string>({"x"}))),
            format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `accept` for Actor {} was already used for a different "
                   "request",
                   w.alice));
}

// Checks the rule on the digest alone first, then through the mutation, where an equal digest
// shows as a replay and a different one as a key conflict.
TEST(Selection, ReorderedIdentifierListsAreOneRequestReorderedCriteriaAnother) {
  // The digest is computed from the request's values alone, so made-up ids are enough and no
  // repository is needed.
  const h::ActorId actor = quorl::test::typed<h::ActorId>(1);
  const h::ChangeId change = quorl::test::typed<h::ChangeId>(2);
  const h::RunId a = quorl::test::typed<h::RunId>(3), b = quorl::test::typed<h::RunId>(4);
  const evidence::EvidenceId e1 = quorl::test::typed<evidence::EvidenceId>(5), e2 = quorl::test::typed<evidence::EvidenceId>(6);
  const provenance::RationaleId r1 = quorl::test::typed<provenance::RationaleId>(7), r2 = quorl::test::typed<provenance::RationaleId>(8);
  // Actor, Change and selected Candidate stay fixed, so two digests can differ only through the
  // four lists.
  const auto digest = [&](std::vector<h::RunId> evaluated, std::vector<std::string> criteria,
                          std::vector<evidence::EvidenceId> used, std::vector<provenance::RationaleId> rationale) {
    return must(provenance::SelectionDecision::request_digest_for(actor, change, a, std::move(evaluated),
                                                                   std::move(criteria), std::move(used),
                                                                   std::move(rationale)));
  };
  const auto reference = digest({a, b}, {"x", "y"}, {e1, e2}, {r1, r2});
  EXPECT_EQ(digest({b, a}, {"x", "y"}, {e1, e2}, {r1, r2}), reference);
  EXPECT_EQ(digest({a, b}, {"x", "y"}, {e2, e1}, {r1, r2}), reference);
  EXPECT_EQ(digest({a, b}, {"x", "y"}, {e1, e2}, {r2, r1}), reference);
  // Criteria are the exception among the four lists: their order carries meaning, so swapping "x"
  // and "y" makes another request.
  EXPECT_NE(digest({a, b}, {"y", "x"}, {e1, e2}, {r1, r2}), reference);

  // Through the mutation: reordered evaluated Candidates and Evidence replay;
  // the decision keeps the criteria in the order given.
  World w;
  // Two Evidence records are needed, since a list of one could not be reordered.
  const evidence::EvidenceId u1 = w.evidence(w.first, w.first_result);
  const evidence::EvidenceId u2 = w.evidence(w.first, w.first_result);
  const auto first =
      must(w.select(w.change, w.first, "k", items({w.first, w.second}), items<std::string>({"z", "a"}), items({u1, u2})));
  // "z" before "a" is not ascending, so a decision that sorted its criteria would fail here.
  EXPECT_EQ(first.selection->criteria.items, items<std::string>({"z", "a"}));
  EXPECT_TRUE(
      must(w.select(w.change, w.first, "k", items({w.second, w.first}), items<std::string>({"z", "a"}), items({u2, u1})))
          .replayed);
  // Only the criteria are swapped compared with the first call. The key "k" is already bound to
  // that request, so this is a conflict and not a replay.
  EXPECT_EQ(failure_of(w.select(w.change, w.first, "k", items({w.first, w.second}), items<std::string>({"a", "z"}),
                                items({u1, u2}))),
            format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `k` for Actor {} was already used for a different request",
                   w.alice));
}

}  // namespace selection_test
}  // namespace
}  // namespace quorl::ledger::test
