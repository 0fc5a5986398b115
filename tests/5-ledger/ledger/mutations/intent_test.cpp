// Intent Reservations written through the keyed mutations: the overlaps a
// reservation reports (only active reservations of other Runs, in list
// order), retries that answer exactly as the first call did whatever
// happened since, a Run that ends while it holds a reservation, the overlap
// query and its filter, and every refusal with its code and message,
// nothing written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "history/envelope.hpp"
#include "ledger/lists/intents.hpp"
#include "ledger/mutations/intents.hpp"
#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace intent_test {

using Outcome = MutationOutcome<IntentReservationOutcome>;

// Joins the reasons with commas in the order given, so comparing the text also checks their order.
// The separator goes in only once something has been written, so an empty list gives an empty
// string.
std::string reasons_of(const std::vector<IntentOverlapReason>& reasons) {
  std::string out;
  for (IntentOverlapReason r : reasons) out += (out.empty() ? "" : ",") + std::string(as_str(r));
  return out;
}

// "<other id> <reasons>" per overlap, in order.
std::vector<std::string> overlaps_of(const IntentReservationOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& o : outcome.overlaps)
    out.push_back(o.reservation.intent_reservation_id.to_string() + " " + reasons_of(o.reasons));
  return out;
}

// Both Runs start from the same base, but each belongs to its own Actor and Change. That lets a
// test tell apart overlaps between Runs and filter by either Change.
class IntentMutations : public ::testing::Test {
 protected:
  IntentMutations() : alice(lab), bob_actor(lab.actor("bob")), bob_change(lab.change(bob_actor)) {
    bob = lab.run(bob_change, bob_actor, alice.base);
  }

  // For calls expected to succeed. An empty key stands for a fresh one from the lab, so this
  // helper cannot be used to send an empty key. A test that wants that calls try_reserve, which
  // passes the key on untouched.
  Outcome reserve(const history::RunId& run, std::string operation, std::vector<std::string> targets,
                  std::vector<std::string> scopes = {}, std::vector<std::string> tags = {},
                  std::string key = {}) {
    return must(try_reserve(run, std::move(operation), std::move(targets), std::move(scopes), std::move(tags),
                            key.empty() ? lab.key() : std::move(key)));
  }
  // Returns the Result itself so that a test can compare a refusal. Scope patterns are unwrapped
  // here, before the mutation is called, so a malformed pattern would never show up as a refusal
  // of the reservation. The summary comes last and has a default because few cases vary it.
  Result<Outcome> try_reserve(const history::RunId& run, std::string operation, std::vector<std::string> targets,
                              std::vector<std::string> scopes, std::vector<std::string> tags, std::string key,
                              std::string summary = "the summary") {
    std::vector<lease::LeaseScope> parsed;
    for (const std::string& s : scopes) parsed.push_back(lease::LeaseScope::parse_pattern(s).value());
    return reserve_intent_idempotent(lab.repo(),
                                     {run, std::move(operation), std::move(summary), std::move(targets),
                                      std::move(parsed), std::move(tags)},
                                     std::move(key), lab.installer);
  }
  intent::IntentReservationId id_of(const Outcome& o) { return o.subject.reservation.intent_reservation_id; }

  // Follows the same convention as reserve: without a key, each call gets a fresh one and so
  // counts as a new request rather than a retry.
  MutationOutcome<IntentReservationView> release(const intent::IntentReservationId& id, std::string key = {}) {
    return must(release_intent_idempotent(lab.repo(), id, key.empty() ? lab.key() : std::move(key), lab.installer));
  }

  // Must stay the first member. Members are built in declaration order, and the ones below are
  // made from the lab.
  MutationLab lab;
  Road alice;
  history::ActorId bob_actor;
  history::ChangeId bob_change;
  // A placeholder that the constructor body replaces once Bob's Change exists, before a test can
  // read it.
  history::RunId bob{history::RunId::for_payload("unset")};
};

TEST_F(IntentMutations, AReservationListsTheActiveReservationsOfOtherRunsItOverlaps) {
  // The target has capitals and a double space and is normalized to "parser rewrite". A later
  // reservation that spells it in the normalized form therefore matches it as normalized_target
  // and not as exact_target.
  const Outcome first = reserve(alice.run, "refactor", {"Parser  Rewrite"}, {"src/**"});
  EXPECT_TRUE(first.subject.overlaps.empty());
  EXPECT_FALSE(first.replayed);
  EXPECT_EQ(first.subject.reservation.status, IntentReservationStatus::Active);
  EXPECT_EQ(first.subject.reservation.targets.at(0).normalized, "parser rewrite");

  const Outcome own = reserve(alice.run, "refactor", {"parser rewrite"});  // same Run: never an overlap
  // Shares the tag "db" with Bob's reservation below, so it would be reported there if released
  // reservations counted.
  const Outcome released = reserve(alice.run, "fix", {"other"}, {}, {"db"});
  release(id_of(released));

  const Outcome second = reserve(bob, "refactor", {"parser rewrite"}, {"src/lib.rs"}, {"db"});
  EXPECT_EQ(overlaps_of(second.subject),
            (std::vector<std::string>{id_of(first).to_string() + " normalized_target,path_scope,same_operation",
                                      id_of(own).to_string() + " exact_target,same_operation"}));

  // Recorded all the same: both are active, and the query sees each pair once.
  const auto pairs = find_intent_overlaps(lab.repo(), {}).value();
  // Four reservations exist, yet only two pairs remain. Alice's own reservations are not paired
  // with each other, and the released one drops out. In each pair the earlier reservation comes
  // first.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first.intent_reservation_id, id_of(first));
  EXPECT_EQ(pairs[0].second.intent_reservation_id, id_of(second));
  EXPECT_EQ(pairs[1].first.intent_reservation_id, id_of(own));
  EXPECT_EQ(pairs[1].second.intent_reservation_id, id_of(second));
}

TEST_F(IntentMutations, ARetryAnswersAsTheFirstCallDidWhateverHappenedSince) {
  // Made first so that Alice's reservation has exactly one overlap to remember, through the target
  // "api".
  const Outcome other = reserve(bob, "edit", {"api"});
  const Outcome first = reserve(alice.run, "edit", {"ui", "api"}, {}, {"b", "a"}, "the-key");
  ASSERT_EQ(overlaps_of(first.subject).size(), 1u);
  // Changes everything the first answer reported: both reservations are released, and Bob then
  // makes a new one on the same target. An answer worked out from the present state would show a
  // released reservation, and the old overlap would be gone.
  release(id_of(first));
  release(id_of(other));
  reserve(bob, "edit", {"api"});
  // Counted after these changes, so that the retry alone is measured.
  const std::size_t events = lab.events();

  // The same request with its lists in another order and with a duplicate.
  const Outcome again = must(try_reserve(alice.run, "edit", {"api", "ui", "api"}, {}, {"a", "b"}, "the-key"));
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.operation_id, first.operation_id);
  EXPECT_EQ(again.subject, first.subject);  // still active, still overlapping
  EXPECT_EQ(lab.events(), events);

  // Only the summary differs from the recorded request, and that is enough for a conflict. The
  // summary is therefore part of what a key is bound to, while the order and repetition of targets
  // and tags are not.
  EXPECT_EQ(failure_of(try_reserve(alice.run, "edit", {"api", "ui"}, {}, {"a", "b"}, "the-key", "another summary")),
            format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `the-key` for Actor {} was already used for a "
                   "different request",
                   alice.actor));
}

// Covers the key of a release: the second call with "rel" finds the reservation already released
// and still succeeds, because the key is recognised. Under a different key the same call is
// refused, as RefusalsWriteNothing checks.
TEST_F(IntentMutations, AReleaseIsRecordedOnceAndItsRetryReturnsIt) {
  const Outcome reserved = reserve(alice.run, "edit", {"api"});
  const auto released = release(id_of(reserved), "rel");
  EXPECT_FALSE(released.replayed);
  EXPECT_EQ(released.subject.status, IntentReservationStatus::Released);
  // The operation id handed back is the id of the release Event, which has become the latest Event
  // of the reservation.
  EXPECT_EQ(released.subject.latest_event_id, released.operation_id);
  ASSERT_TRUE(released.subject.released_at);
  const std::size_t events = lab.events();
  const auto again = release(id_of(reserved), "rel");
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.operation_id, released.operation_id);
  EXPECT_EQ(again.subject, released.subject);
  EXPECT_EQ(lab.events(), events);
  // Still listed, as released.
  const auto listed = list_intents(lab.repo(), {}).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, IntentReservationStatus::Released);
}

TEST_F(IntentMutations, ARunThatEndsWhileHoldingAReservationEndsIt) {
  // Uses a named key so that the same request can be retried at the end, after the Run is over.
  const Outcome held = reserve(alice.run, "edit", {"api"}, {}, {}, "held");
  const Outcome released = reserve(alice.run, "edit", {"gone"});
  release(id_of(released));
  const Outcome bobs = reserve(bob, "edit", {"api"});
  // The single pair is Alice's "api" with Bob's "api". It has to exist now, or its absence after
  // the Run ends would prove nothing.
  ASSERT_EQ(find_intent_overlaps(lab.repo(), {}).value().size(), 1u);

  // Completing the Run is allowed with the reservation active; its terminal
  // Event descends from the reservation and the release, so history loads.
  const id::ObjectId result = lab.checkpoint("result", {alice.base});
  must(complete_run_idempotent(lab.repo(), alice.run, result, lab.key(), lab.installer));

  // Ended is a status derived from the Run. Only the reservation still held when the Run completed
  // gets it; the one released earlier belongs to the same Run but keeps the status released, so
  // the list has one entry.
  IntentFilter ended;
  ended.status = IntentReservationStatus::Ended;
  const auto listed = list_intents(lab.repo(), ended).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].intent_reservation_id, id_of(held));
  EXPECT_EQ(listed[0].latest_event_id, held.operation_id);  // no Event about the reservation itself
  EXPECT_FALSE(listed[0].released_at);
  EXPECT_TRUE(find_intent_overlaps(lab.repo(), {}).value().empty());
  // Alice's reservation on "api" has ended and Bob's earlier one belongs to the same Run as this
  // request, so neither is reported.
  EXPECT_TRUE(reserve(bob, "edit", {"api"}).subject.overlaps.empty());

  // Taken after Bob's last reservation, so the count below covers just the two refusals and the
  // retry.
  const std::size_t events = lab.events();
  EXPECT_EQ(failure_of(release_intent_idempotent(lab.repo(), id_of(held), lab.key(), lab.installer)),
            format("INTENT_RESERVATION_NOT_ACTIVE: Intent Reservation {} is not active (status ended)", id_of(held)));
  // Sent under a fresh key, so the state of the Run decides and the request is refused. The retry
  // below names the same finished Run but is answered, because its key already has a recorded
  // operation.
  EXPECT_EQ(failure_of(try_reserve(alice.run, "edit", {"new"}, {}, {}, lab.key())),
            format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status completed", alice.run));
  // A reservation made before the Run ended is still answered on retry, as it was then.
  const Outcome retried = must(try_reserve(alice.run, "edit", {"api"}, {}, {}, "held"));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.subject.reservation.status, IntentReservationStatus::Active);
  EXPECT_EQ(lab.events(), events);
  (void)bobs;
}

TEST_F(IntentMutations, TheOverlapQueryFilterKeepsPairsWithEitherSideMatching) {
  const Outcome a = reserve(alice.run, "edit", {"api"});
  const Outcome b = reserve(bob, "edit", {"api"});
  const history::ActorId carol = lab.actor("carol");
  const history::ChangeId carol_change = lab.change(carol);
  const history::RunId carol_run = lab.run(carol_change, carol, alice.base);
  // Carol's and Bob's reservations share a tag and the operation. They also share the operation
  // "edit" with the "api" reservations of other Runs, yet no such pair is expected below: the same
  // operation alone does not make an overlap, it is only added as a reason to one.
  const Outcome c = reserve(carol_run, "edit", {}, {}, {"t"});
  const Outcome d = reserve(bob, "edit", {}, {}, {"t"});
  (void)c;
  (void)d;

  // Writes each pair as "first>second reasons", so one string comparison checks the two ids, which
  // of them comes first, and the reasons.
  auto pairs_of = [&](const IntentOverlapFilter& filter) {
    std::vector<std::string> out;
    const std::vector<IntentOverlapView> found = find_intent_overlaps(lab.repo(), filter).value();
    for (const IntentOverlapView& p : found)
      out.push_back(p.first.intent_reservation_id.to_string() + ">" + p.second.intent_reservation_id.to_string() +
                    " " + reasons_of(p.reasons));
    return out;
  };
  const std::string ab = id_of(a).to_string() + ">" + id_of(b).to_string() + " exact_target,same_operation";
  const std::string cd = id_of(c).to_string() + ">" + id_of(d).to_string() + " tag,same_operation";
  // The filter's fields are, in order, the reservation, the Run and the Change; an unset field
  // does not restrict the result.
  EXPECT_EQ(pairs_of({}), (std::vector<std::string>{ab, cd}));
  // Bob's Run is the second side of both pairs, so both stay. The next three filters match on the
  // first side instead: Carol's Run, Alice's reservation and Alice's Change.
  EXPECT_EQ(pairs_of({std::nullopt, bob, std::nullopt}), (std::vector<std::string>{ab, cd}));
  EXPECT_EQ(pairs_of({std::nullopt, carol_run, std::nullopt}), (std::vector<std::string>{cd}));
  EXPECT_EQ(pairs_of({id_of(a), std::nullopt, std::nullopt}), (std::vector<std::string>{ab}));
  EXPECT_EQ(pairs_of({std::nullopt, std::nullopt, alice.change}), (std::vector<std::string>{ab}));
  release(id_of(a));
  // A released reservation still exists, so filtering by it is valid and finds no pairs. An id
  // that was never recorded is an error instead, as checked next.
  EXPECT_EQ(pairs_of({id_of(a), std::nullopt, std::nullopt}), (std::vector<std::string>{}));

  const auto unknown = intent::IntentReservationId::for_payload("never");
  EXPECT_EQ(failure_of(find_intent_overlaps(lab.repo(), {unknown, std::nullopt, std::nullopt})),
            format("INTENT_RESERVATION_NOT_FOUND: Intent Reservation {} does not exist", unknown));
}

TEST_F(IntentMutations, RefusalsWriteNothing) {
  const Outcome reserved = reserve(alice.run, "edit", {"api"}, {}, {}, "reserve-key");
  const Outcome ended_one = reserve(bob, "edit", {"x"});
  const Outcome released = reserve(alice.run, "edit", {"y"});
  release(id_of(released), "release-key");
  // Gives Bob a second Change and Run, so that failing this Run ends only the reservation made in
  // it and leaves his first Run going.
  const history::ChangeId change = lab.change(bob_actor);
  const history::RunId finished = lab.run(change, bob_actor, alice.base);
  const Outcome on_finished = reserve(finished, "edit", {"z"});
  must(fail_run_idempotent(lab.repo(), {.run = finished}, lab.key(), lab.installer));
  const auto unknown_run = history::RunId::for_payload("no run");
  const auto unknown = intent::IntentReservationId::for_payload("no reservation");
  const auto reserved_id = id_of(reserved);
  // Takes the expected text from the envelope's own refusal of an empty key, so the cases below do
  // not repeat its wording. The assertion after it makes sure that an empty key really is refused.
  const std::string invalid_key =
      failure_of(history::OperationEnvelopeV1::make(alice.actor, "", digest::Digest{}, std::nullopt));
  ASSERT_NE(invalid_key, "ok");

  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string expected;
  };
  // The returned call runs later, in the loop over the cases, when the arguments of this helper
  // are gone. They must be captured by copy; references would dangle. Only the fixture is reached
  // through its pointer.
  auto reserve_with = [&](history::RunId run, std::string op, std::vector<std::string> targets,
                          std::vector<std::string> tags, std::string key, std::string summary = "the summary") {
    return [=, this] { return failure_of(try_reserve(run, op, targets, {}, tags, key, summary)); };
  };
  // Goes through release_intent_operation because that call also takes the operation being
  // compensated. Leaving it empty makes a plain release.
  auto release_with = [&](intent::IntentReservationId id, std::string key,
                          std::optional<id::ObjectId> compensated = std::nullopt) {
    return [=, this] { return failure_of(release_intent_operation(lab.repo(), id, key, compensated, lab.installer)); };
  };
  // Some cases also fix which check comes first. An unknown reservation is reported even with an
  // empty key, so the lookup precedes the key check. Reusing "release-key" on a released
  // reservation gives a key conflict rather than "not active", so the key is judged before the
  // status. The use of "reserve-key" in a release shows that both kinds of request share one set
  // of keys per Actor. Three expected texts come from IntentReservation::make, so the mutation
  // must pass on its refusals unchanged.
  const std::vector<Case> cases = {
      {"nothing declared", reserve_with(alice.run, "edit", {}, {}, "k1"),
       "INVALID_ARGUMENT: invalid argument: Intent Reservation requires at least one target, scope, or tag"},
      {"an operation token not in lower case", reserve_with(alice.run, "Edit", {"t"}, {}, "k1"),
       failure_of(intent::IntentReservation::make({}, alice.run, "Edit", "s", {"t"}, {}, {}))},
      {"an empty summary", reserve_with(alice.run, "edit", {"t"}, {}, "k1", ""),
       failure_of(intent::IntentReservation::make({}, alice.run, "edit", "", {"t"}, {}, {}))},
      {"a bad tag", reserve_with(alice.run, "edit", {}, {"Bad Tag"}, "k1"),
       failure_of(intent::IntentReservation::make({}, alice.run, "edit", "s", {}, {}, {"Bad Tag"}))},
      {"an unknown Run", reserve_with(unknown_run, "edit", {"t"}, {}, "k1"),
       format("RUN_NOT_FOUND: Run {} does not exist", unknown_run)},
      {"an invalid key", reserve_with(alice.run, "edit", {"t"}, {}, ""), invalid_key},
      {"a key used for another request", reserve_with(alice.run, "edit", {"t"}, {}, "reserve-key"),
       format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `reserve-key` for Actor {} was already used for a "
              "different request",
              alice.actor)},
      {"a failed Run", reserve_with(finished, "edit", {"t"}, {}, "k1"),
       format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status failed", finished)},
      {"release of an unknown reservation", release_with(unknown, ""),
       format("INTENT_RESERVATION_NOT_FOUND: Intent Reservation {} does not exist", unknown)},
      {"release again under another key", release_with(id_of(released), "k2"),
       format("INTENT_RESERVATION_NOT_ACTIVE: Intent Reservation {} is not active (status released)",
              id_of(released))},
      {"release of a reservation whose Run failed", release_with(id_of(on_finished), "k2"),
       format("INTENT_RESERVATION_NOT_ACTIVE: Intent Reservation {} is not active (status ended)",
              id_of(on_finished))},
      {"release under the key of the reservation", release_with(reserved_id, "reserve-key"),
       format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `reserve-key` for Actor {} was already used for a "
              "different request",
              alice.actor)},
      {"a compensating release under a plain release's key",
       release_with(id_of(released), "release-key", released.operation_id),
       format("IDEMPOTENCY_KEY_CONFLICT: idempotency key `release-key` for Actor {} was already used for a "
              "different request",
              alice.actor)},
      {"release with an invalid key", release_with(reserved_id, ""), invalid_key},
  };
  // Counted once the setup is done and compared after each case, so a case that writes an Event is
  // named by its trace.
  const std::size_t events = lab.events();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(lab.events(), events);
  }
  // The four reservations from the setup, one of them released and one ended; the refused calls
  // added none.
  EXPECT_EQ(list_intents(lab.repo(), {}).value().size(), 4u);
  (void)ended_one;
}

TEST_F(IntentMutations, ACompensatingReleaseMustNameTheReservationsOwnOperation) {
  const Outcome a = reserve(alice.run, "edit", {"a"});
  const Outcome b = reserve(alice.run, "edit", {"b"});
  const std::size_t events = lab.events();
  // Both operations are Alice's and both made a reservation, so the only thing wrong is that b's
  // operation did not create the reservation being released. Only the code is compared, not the
  // message.
  const auto wrong = release_intent_operation(lab.repo(), id_of(a), "comp", b.operation_id, lab.installer);
  EXPECT_EQ(wrong ? "ok" : std::string(wrong.error().code()), "INVALID_HISTORY");
  EXPECT_EQ(lab.events(), events);

  // Succeeds under the same key "comp", so the refusal above did not use the key up. The retry
  // that follows is then a true replay.
  const auto right = must(release_intent_operation(lab.repo(), id_of(a), "comp", a.operation_id, lab.installer));
  EXPECT_EQ(right.subject.status, IntentReservationStatus::Released);
  const auto again = must(release_intent_operation(lab.repo(), id_of(a), "comp", a.operation_id, lab.installer));
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.operation_id, right.operation_id);
}

TEST_F(IntentMutations, OldFormatsAreRefusedBeforeAnythingIsRead) {
  // Made while the format still allows it, so the release below names a reservation that exists
  // and only the format can be the reason for its refusal.
  const Outcome reserved = reserve(alice.run, "edit", {"a"});
  // The two blanks take the present format and the one required, which differs between the calls:
  // mutations ask for 11, queries only for 4.
  const std::string upgrade =
      "REPOSITORY_UPGRADE_REQUIRED: repository format {} must be upgraded to format {} before history operations "
      "can be used";
  lab.lab.set_format(10);
  {
    // The lock is held here: a call that took it would fail otherwise.
    const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
    EXPECT_EQ(failure_of(try_reserve(alice.run, "edit", {"b"}, {}, {}, "k")), format(upgrade, 10, 11));
    EXPECT_EQ(failure_of(release_intent_idempotent(lab.repo(), id_of(reserved), "k", lab.installer)),
              format(upgrade, 10, 11));
  }
  // Lowered below 4 because queries have the lower requirement. The block above has ended by now,
  // so its lock is given up before the lock is taken again.
  lab.lab.set_format(3);
  const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
  EXPECT_EQ(failure_of(list_intents(lab.repo(), {})), format(upgrade, 3, 4));
  EXPECT_EQ(failure_of(list_intents_page(lab.repo(), {}, {})), format(upgrade, 3, 4));
  EXPECT_EQ(failure_of(find_intent_overlaps(lab.repo(), {})), format(upgrade, 3, 4));
}

}  // namespace intent_test
}  // namespace
}  // namespace quorl::ledger::test
