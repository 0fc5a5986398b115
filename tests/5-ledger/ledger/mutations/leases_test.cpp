// Lease acquisition, renewal and release through the keyed mutations: the
// overlap and conflict rule between Runs, the activity checks at exact
// deadlines (judged through the locked calls at a chosen instant), what a
// retry answers, and how a Run that ends while it holds a Lease leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/lists/leases.hpp"
#include "ledger/mutations/leases.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "ledger/replay/descent.hpp"

namespace quorl::ledger::test {
namespace {
namespace leases_test {

namespace h = quorl::history;
using lease::LeaseMode;
using lease::LeaseScope;

// For patterns known to be valid: the parse result is unwrapped without a check.
LeaseScope scope(std::string_view pattern) { return LeaseScope::parse_pattern(pattern).value(); }

// Two Runs of one Actor's Change, and a third of another Actor's.
struct Coordination {
  // The members are initialised in declaration order and each draws on earlier ones, so the lab
  // has to stay first and the road must come before the Runs that use its Change and base.
  MutationLab lab;
  Road road{lab};
  // Shares both the Actor and the Change of the road's Run. A conflict between the two therefore
  // shows that Leases are judged by Run and not by Actor.
  h::RunId other = lab.run(road.change, road.actor, road.base);
  h::ActorId bob = lab.actor("bob");
  h::RunId third = lab.run(lab.change(bob), bob, road.base);

  // Returns the Result so that refusals can be compared. The default of 600 seconds keeps a Lease
  // active for the length of a test, as this path takes the current time itself. An empty key is
  // replaced by a fresh one.
  Result<OperationMutationOutcome<LeaseAcquisitionView>> acquire(const h::RunId& run, std::string_view pattern,
                                                                 LeaseMode mode, std::uint32_t ttl = 600,
                                                                 std::string key = {}) {
    if (key.empty()) key = lab.key();
    return acquire_lease_idempotent(lab.repo(), {run, mode, scope(pattern), ttl}, std::move(key), lab.installer);
  }
  lease::LeaseId held(const h::RunId& run, std::string_view pattern, LeaseMode mode, std::uint32_t ttl = 600) {
    return must(acquire(run, pattern, mode, ttl)).view.lease.lease_id;
  }
  // Loads the history again from the repository, so the result shows what was recorded and not
  // what a call answered. It takes the lock for the length of the call, so a caller must not
  // already hold it.
  LeaseRecord record(const lease::LeaseId& id) {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    return load_history_locked(lab.repo()).value().leases.at(id);
  }

  // The locked calls at `now`, as the idempotent ones make them.
  Result<OperationMutationOutcome<LeaseView>> renew_at(const lease::LeaseId& id, std::uint32_t ttl,
                                                       const h::Timestamp& now) {
    // Locks and loads first, then copies the Actor out of the snapshot. The copy is needed because
    // the whole locked history is moved into the mutation below, and a reference into it would not
    // survive.
    LockedHistory held = QUORL_TRY(lock_history_for_write(lab.repo()));
    const h::ActorId actor = held.snapshot.leases.at(id).lease.actor();
    // The digest has to be built from the same id and time to live as the call, since it is what
    // binds the key to the request. Each call draws a fresh key, so these helpers never produce a
    // replay.
    auto envelope = QUORL_TRY(
        h::OperationEnvelopeV1::make(actor, lab.key(), lease_renewal_request_digest(id, ttl), std::nullopt));
    return renew_lease_locked(lab.repo(), std::move(held), id, ttl, now, std::move(envelope), lab.installer);
  }
  // Works like renew_at, with the digest of a plain release: the operation to compensate is left
  // empty.
  Result<OperationMutationOutcome<LeaseView>> release_at(const lease::LeaseId& id, const h::Timestamp& now) {
    LockedHistory held = QUORL_TRY(lock_history_for_write(lab.repo()));
    const h::ActorId actor = held.snapshot.leases.at(id).lease.actor();
    auto envelope = QUORL_TRY(
        h::OperationEnvelopeV1::make(actor, lab.key(), lease_release_request_digest(id, std::nullopt), std::nullopt));
    return release_lease_locked(lab.repo(), std::move(held), id, now, std::move(envelope), lab.installer);
  }
  // The time to live is fixed at 60 seconds and appears twice, in the digest and in the request;
  // change both together. The Run must be in the loaded history, since its Actor is read from
  // there.
  Result<OperationMutationOutcome<LeaseAcquisitionView>> acquire_at(const h::RunId& run, std::string_view pattern,
                                                                    LeaseMode mode, const h::Timestamp& now) {
    LockedHistory held = QUORL_TRY(lock_history_for_write(lab.repo()));
    const h::ActorId actor = held.snapshot.runs.at(run).run.actor();
    auto envelope = QUORL_TRY(h::OperationEnvelopeV1::make(
        actor, lab.key(), lease_acquisition_request_digest(run, mode, scope(pattern), 60), std::nullopt));
    return acquire_lease_locked(lab.repo(), std::move(held), {run, mode, scope(pattern), 60}, now,
                                std::move(envelope), lab.installer);
  }
};

// The refusal names the Lease that stands in the way and the Run holding it, not the Run that
// asked.
std::string conflict_text(const lease::LeaseId& held, const h::RunId& run) {
  return format("LEASE_CONFLICT: Lease {} held by Run {} conflicts with the requested scope", held, run);
}

// Gives the last instant before a deadline, borrowing a second when needed: {5, 0} becomes {4,
// 999999999}. Tests pair it with the deadline itself to check both sides of the boundary.
h::Timestamp minus_one_nanosecond(h::Timestamp t) {
  if (t.nanoseconds == 0) return {t.seconds - 1, 999'999'999};
  return {t.seconds, t.nanoseconds - 1};
}

// One held Lease of another Run against one request: whether they overlap,
// and whether the pair conflicts.
struct OverlapCase {
  const char* held;
  LeaseMode held_mode;
  const char* requested;
  LeaseMode requested_mode;
  bool overlaps;
  bool conflicts;
};

constexpr LeaseMode kAdv = LeaseMode::Advisory;
constexpr LeaseMode kExc = LeaseMode::Exclusive;

const OverlapCase kOverlapCases[] = {
    {"src", kExc, "src", kExc, true, true},
    {"src", kExc, "src", kAdv, true, true},
    {"src", kAdv, "src", kExc, true, true},
    {"src", kAdv, "src", kAdv, true, false},
    {"src/**", kExc, "src", kAdv, true, true},
    {"src/**", kExc, "src/a/b", kAdv, true, true},
    {"src/**", kExc, "srcx", kExc, false, false},
    {"src/**", kExc, "srcx/**", kExc, false, false},
    {"src/a", kExc, "src/**", kExc, true, true},
    {"src/a/**", kExc, "src/**", kAdv, true, true},
    {"src/a/**", kExc, "src/b/**", kExc, false, false},
    {"**", kExc, "deep/path/file", kAdv, true, true},
    {"docs", kExc, "**", kExc, true, true},
    {"**", kAdv, "**", kAdv, true, false},
    {"a", kExc, "b", kExc, false, false},
};

TEST(LeaseAcquisition, OverlapAndConflictBetweenRuns) {
  for (const OverlapCase& c : kOverlapCases) {
    SCOPED_TRACE(std::string(c.held) + " " + std::string(lease::as_str(c.held_mode)) + " vs " + c.requested + " " +
                 std::string(lease::as_str(c.requested_mode)));
    // A new repository for each row, so that a Lease from an earlier row cannot overlap or
    // conflict with this one.
    Coordination w;
    const lease::LeaseId held = w.held(w.road.run, c.held, c.held_mode);
    const std::size_t events = w.lab.events();
    auto requested = w.acquire(w.other, c.requested, c.requested_mode);
    // A refused request returns no view, so the row ends here after checking that no Event was
    // added.
    if (c.conflicts) {
      EXPECT_EQ(failure_of(requested), conflict_text(held, w.road.run));
      EXPECT_EQ(w.lab.events(), events);
      continue;
    }
    ASSERT_TRUE(requested) << requested.error().message();
    std::vector<LeaseOverlapView> expected;
    if (c.overlaps) expected.push_back({held, w.road.actor, w.road.run, scope(c.held), c.held_mode, w.record(held).expires_at});
    EXPECT_EQ(requested->view.overlaps, expected);
    EXPECT_EQ(requested->view.lease.status, LeaseStatus::Active);
  }
}

TEST(LeaseAcquisition, ARunsOwnLeasesNeverConflict) {
  Coordination w;
  w.held(w.road.run, "src/**", kExc);
  // The scope lies inside the first Lease and both are exclusive, which would be refused to
  // another Run. Here it is granted, and the first Lease is not even listed as an overlap.
  auto again = w.acquire(w.road.run, "src/a", kExc);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->view.overlaps.empty());
}

TEST(LeaseAcquisition, TheConflictNamedIsTheFirstInAcquisitionOrder) {
  Coordination w;
  const lease::LeaseId advisory = w.held(w.other, "src/a", kAdv);
  const lease::LeaseId exclusive = w.held(w.third, "src/b", kExc);
  // An exclusive request meets the advisory Lease first; an advisory one
  // passes it and meets the exclusive Lease.
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "src/**", kExc)), conflict_text(advisory, w.other));
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "src/**", kAdv)), conflict_text(exclusive, w.third));
}

TEST(LeaseAcquisition, ReleasedAndExpiredLeasesNoLongerConflict) {
  Coordination w;
  const lease::LeaseId released = w.held(w.other, "src", kExc);
  must(release_lease_idempotent(w.lab.repo(), released, w.lab.key(), w.lab.installer));
  auto after_release = w.acquire(w.road.run, "src", kExc);
  ASSERT_TRUE(after_release) << after_release.error().message();
  EXPECT_TRUE(after_release->view.overlaps.empty());

  // Held for 60 seconds, but the test does not wait: acquire_at is given the instant to judge by.
  const lease::LeaseId expiring = w.held(w.third, "docs", kExc, 60);
  const h::Timestamp deadline = w.record(expiring).expires_at;
  // One nanosecond before the deadline the Lease still blocks; at the deadline itself it no longer
  // does. A Lease is active only while the time is strictly earlier than its expiration.
  EXPECT_EQ(failure_of(w.acquire_at(w.other, "docs", kExc, minus_one_nanosecond(deadline))),
            conflict_text(expiring, w.third));
  auto at_deadline = w.acquire_at(w.other, "docs", kExc, deadline);
  ASSERT_TRUE(at_deadline) << at_deadline.error().message();
  EXPECT_TRUE(at_deadline->view.overlaps.empty());
  EXPECT_EQ(at_deadline->view.lease.acquired_at, deadline);
  // The new Lease counts its 60 seconds from the instant passed in, which here is the deadline of
  // the old one.
  EXPECT_EQ(at_deadline->view.lease.expires_at, (h::Timestamp{deadline.seconds + 60, deadline.nanoseconds}));
}

TEST(LeaseAcquisition, TheDeadlineIsTheEventsTimestampPlusTheTtl) {
  Coordination w;
  // The smallest and the largest time to live that are accepted. Whole seconds are added and the
  // nanoseconds stay as they are: acquired at {100, 5} with 1 second, a Lease expires at {101, 5}.
  for (std::uint32_t ttl : {1u, 86'400u}) {
    const auto acquired = must(w.acquire(w.road.run, "f" + std::to_string(ttl), kAdv, ttl));
    const LeaseView& view = acquired.view.lease;
    EXPECT_EQ(view.expires_at, (h::Timestamp{view.acquired_at.seconds + ttl, view.acquired_at.nanoseconds}));
    // For a Lease just acquired, the operation id, the acquisition Event and the latest Event are
    // the same. A renewal or release later moves only the latest one.
    EXPECT_EQ(view.acquisition_event_id, acquired.operation_id);
    EXPECT_EQ(view.latest_event_id, acquired.operation_id);
    EXPECT_EQ(view.change_id, w.road.change);
    EXPECT_EQ(view.actor_id, w.road.actor);
  }
}

TEST(LeaseAcquisition, RefusalsWriteNothing) {
  Coordination w;
  must(complete_run_idempotent(w.lab.repo(), w.third, w.road.base, w.lab.key(), w.lab.installer));
  // Made with the inner lab, which yields an id that the ledger has no record of, as the
  // RUN_NOT_FOUND below confirms.
  const h::RunId unknown = w.lab.lab.run(w.road.change, w.road.actor, w.road.base);
  const std::size_t events = w.lab.events();
  // Zero and 86401 are the nearest values outside the accepted range, so together with the test
  // above both limits are fixed exactly.
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "a", kAdv, 0)),
            "INVALID_ARGUMENT: invalid argument: Lease TTL must be between 1 and 86400 seconds");
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "a", kAdv, 86'401)),
            "INVALID_ARGUMENT: invalid argument: Lease TTL must be between 1 and 86400 seconds");
  EXPECT_EQ(failure_of(w.acquire(w.third, "a", kAdv)),
            format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status completed", w.third));
  EXPECT_EQ(failure_of(w.acquire(unknown, "a", kAdv)), format("RUN_NOT_FOUND: Run {} does not exist", unknown));
  EXPECT_EQ(w.lab.events(), events);

  // Comes last because at format 10 a valid request is refused too, which would hide the reasons
  // checked above.
  w.lab.lab.set_format(10);
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "a", kAdv)),
            "REPOSITORY_UPGRADE_REQUIRED: " + error::Error::repository_upgrade_required(10, 11).message());
}

TEST(LeaseAcquisition, ARetryAnswersAsTheFirstCallDidWhateverFollowed) {
  Coordination w;
  // Gives the first answer one overlap, so the retry has to reproduce the overlaps as well as the
  // Lease.
  w.held(w.other, "src/**", kAdv);
  const auto first = must(w.acquire(w.road.run, "src/a", kAdv, 600, "the-key"));
  ASSERT_EQ(first.view.overlaps.size(), 1u);
  // Each of these steps would alter an answer worked out afresh: the renewal moves the deadline,
  // completing the Run would make the request fail, and the release changes the status. The Lease
  // has to be released last, as a released Lease cannot be renewed.
  must(renew_lease_idempotent(w.lab.repo(), first.view.lease.lease_id, 900, w.lab.key(), w.lab.installer));
  must(complete_run_idempotent(w.lab.repo(), w.road.run, w.road.base, w.lab.key(), w.lab.installer));
  must(release_lease_idempotent(w.lab.repo(), first.view.lease.lease_id, w.lab.key(), w.lab.installer));

  const auto retried = must(w.acquire(w.road.run, "src/a", kAdv, 600, "the-key"));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.operation_id, first.operation_id);
  EXPECT_EQ(retried.view, first.view);

  // Changes the time to live, then the mode, then the scope, one at a time. Each is part of the
  // request the key is bound to, and all three give the same message.
  const std::string conflict = failure_of(w.acquire(w.road.run, "src/a", kAdv, 601, "the-key"));
  EXPECT_TRUE(conflict.starts_with("IDEMPOTENCY_KEY_CONFLICT: ")) << conflict;
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "src/a", kExc, 600, "the-key")), conflict);
  EXPECT_EQ(failure_of(w.acquire(w.road.run, "src/b", kAdv, 600, "the-key")), conflict);
}

// ---- Renewal and release ----

TEST(LeaseLifecycle, RenewalAndReleaseAtTheDeadlineFindTheLeaseExpired) {
  Coordination w;
  const lease::LeaseId id = w.held(w.road.run, "src", kExc, 60);
  const h::Timestamp deadline = w.record(id).expires_at;
  const std::string expired = format("LEASE_NOT_ACTIVE: Lease {} is not active (status expired)", id);
  // Both calls are refused at the deadline and leave the Lease as it was, which is why the renewal
  // one nanosecond earlier can still succeed afterwards.
  EXPECT_EQ(failure_of(w.renew_at(id, 600, deadline)), expired);
  EXPECT_EQ(failure_of(w.release_at(id, deadline)), expired);

  const h::Timestamp just_before = minus_one_nanosecond(deadline);
  const auto renewed = must(w.renew_at(id, 600, just_before));
  // The new deadline counts from the instant of the renewal and is not added to the old one. With
  // an old deadline of {1000, 0}, renewing at {999, 999999999} for 600 seconds gives {1599,
  // 999999999}.
  EXPECT_EQ(renewed.view.expires_at, (h::Timestamp{just_before.seconds + 600, just_before.nanoseconds}));
  EXPECT_EQ(renewed.view.latest_event_id, renewed.operation_id);
  // This instant is past the original deadline, so the release succeeds only because the renewal
  // counts.
  const auto released = must(w.release_at(id, minus_one_nanosecond(renewed.view.expires_at)));
  EXPECT_EQ(released.view.status, LeaseStatus::Released);
  EXPECT_EQ(released.view.released_at, minus_one_nanosecond(renewed.view.expires_at));
}

TEST(LeaseLifecycle, RenewalMustExtendTheDeadlineAndCountsFromNow) {
  Coordination w;
  const lease::LeaseId id = w.held(w.road.run, "src", kExc, 600);
  // Renewing at the instant of acquisition makes the comparison exact. The Lease ends 600 seconds
  // after it, so 300 would shorten it and 600 would leave it unchanged; both are refused. 601 is
  // the smallest value that extends it.
  const h::Timestamp acquired = w.record(id).acquired_at;
  EXPECT_EQ(failure_of(w.renew_at(id, 300, acquired)),
            format("INVALID_ARGUMENT: invalid argument: renewal for Lease {} must extend its current expiration", id));
  EXPECT_EQ(failure_of(w.renew_at(id, 600, acquired)),
            format("INVALID_ARGUMENT: invalid argument: renewal for Lease {} must extend its current expiration", id));
  const auto renewed = must(w.renew_at(id, 601, acquired));
  EXPECT_EQ(renewed.view.expires_at, (h::Timestamp{acquired.seconds + 601, acquired.nanoseconds}));
}

TEST(LeaseLifecycle, RenewalMeetsTheConflictRuleAgain) {
  Coordination w;
  const lease::LeaseId mine = w.held(w.road.run, "src/**", kAdv, 60);
  const h::Timestamp mine_deadline = w.record(mine).expires_at;
  // Another Run takes an exclusive Lease over the same paths, recorded at
  // the instant mine expires; a renewal of mine judged just before that
  // instant finds both active and overlapping, and is refused.
  const lease::LeaseId theirs = must(w.acquire_at(w.other, "src/a", kExc, mine_deadline)).view.lease.lease_id;
  const std::size_t events = w.lab.events();
  // The instant judged lies one nanosecond before theirs was acquired, and theirs still counts.
  // Nothing but its deadline and a release takes a Lease out of the comparison.
  EXPECT_EQ(failure_of(w.renew_at(mine, 600, minus_one_nanosecond(mine_deadline))), conflict_text(theirs, w.other));
  EXPECT_EQ(w.lab.events(), events);
}

TEST(LeaseLifecycle, ReleasedTwiceAndRetried) {
  Coordination w;
  const lease::LeaseId id = w.held(w.road.run, "src", kExc);
  const auto first = must(release_lease_idempotent(w.lab.repo(), id, "release-key", w.lab.installer));
  EXPECT_FALSE(first.replayed);
  EXPECT_EQ(first.view.status, LeaseStatus::Released);
  // A second release under a fresh key is a new request and meets a Lease that is no longer
  // active. The retry under "release-key" below is answered from the record instead.
  EXPECT_EQ(failure_of(release_lease_idempotent(w.lab.repo(), id, w.lab.key(), w.lab.installer)),
            format("LEASE_NOT_ACTIVE: Lease {} is not active (status released)", id));
  EXPECT_EQ(failure_of(renew_lease_idempotent(w.lab.repo(), id, 600, w.lab.key(), w.lab.installer)),
            format("LEASE_NOT_ACTIVE: Lease {} is not active (status released)", id));
  const auto retried = must(release_lease_idempotent(w.lab.repo(), id, "release-key", w.lab.installer));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.operation_id, first.operation_id);
  EXPECT_EQ(retried.view, first.view);

  // The same key and the same Lease, but this time naming an operation to compensate. That makes
  // it a different request from the plain release, so the key conflicts.
  const std::string conflict = failure_of(
      release_lease_operation(w.lab.repo(), id, "release-key", first.view.acquisition_event_id, w.lab.installer));
  EXPECT_TRUE(conflict.starts_with("IDEMPOTENCY_KEY_CONFLICT: ")) << conflict;
}

TEST(LeaseLifecycle, ARenewalRetryShowsTheLeaseAsThatRenewalLeftIt) {
  Coordination w;
  const lease::LeaseId id = w.held(w.road.run, "src", kExc, 60);
  const auto first = must(renew_lease_idempotent(w.lab.repo(), id, 600, "renew-key", w.lab.installer));
  // A later renewal and a release follow, so the retry must go back past two Events to show the
  // Lease as active with the 600 second deadline.
  must(renew_lease_idempotent(w.lab.repo(), id, 900, w.lab.key(), w.lab.installer));
  must(release_lease_idempotent(w.lab.repo(), id, w.lab.key(), w.lab.installer));
  const auto retried = must(renew_lease_idempotent(w.lab.repo(), id, 600, "renew-key", w.lab.installer));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.view, first.view);
  EXPECT_EQ(retried.view.status, LeaseStatus::Active);
  // Compares only the first 25 characters, which are the code and its colon, because the rest of
  // the message does not matter here.
  EXPECT_EQ(failure_of(renew_lease_idempotent(w.lab.repo(), id, 601, "renew-key", w.lab.installer)).substr(0, 25),
            "IDEMPOTENCY_KEY_CONFLICT:");
}

// Renewal, release and inspection look the Lease up by id and must all report a missing one in the
// same words.
TEST(LeaseLifecycle, UnknownLeases) {
  Coordination w;
  const lease::LeaseId unknown = lease::LeaseId::from_digest(id::Digest{});
  const std::string missing = format("LEASE_NOT_FOUND: Lease {} does not exist", unknown);
  EXPECT_EQ(failure_of(renew_lease_idempotent(w.lab.repo(), unknown, 60, "k", w.lab.installer)), missing);
  EXPECT_EQ(failure_of(release_lease_idempotent(w.lab.repo(), unknown, "k", w.lab.installer)), missing);
  EXPECT_EQ(failure_of(inspect_lease(w.lab.repo(), unknown)), missing);
}

// A Run that ends while it holds an active Lease: its terminal Event
// descends from the acquisition and every renewal, so history still loads;
// the Lease stays active and keeps blocking other Runs until it is released,
// cannot be renewed, and can be released.
TEST(LeaseLifecycle, ARunEndingWhileHoldingALease) {
  Coordination w;
  const lease::LeaseId id = w.held(w.road.run, "src/**", kExc, 600);
  // Adds an Event after the acquisition, so that the check of descent below covers a renewal as
  // well.
  const auto renewed = must(renew_lease_idempotent(w.lab.repo(), id, 900, w.lab.key(), w.lab.installer));
  const auto completed =
      must(complete_run_idempotent(w.lab.repo(), w.road.run, w.road.base, w.lab.key(), w.lab.installer));

  {
    // The block limits how long the lock is held. The calls after it take the lock themselves and
    // could not get it otherwise.
    const HistoryLock lock = lock_repository_control_with(w.lab.repo(), false).value();
    const LedgerSnapshot loaded = load_history_locked(w.lab.repo()).value();
    const LeaseRecord& record = loaded.leases.at(id);
    const id::ObjectId terminal = completed.operation_id;
    EXPECT_TRUE(event_descends_from(loaded.events, terminal, record.acquired_event_id));
    EXPECT_TRUE(event_descends_from(loaded.events, terminal, renewed.operation_id));
    EXPECT_FALSE(record.released_event_id.has_value());
  }

  // Even an advisory request is refused, since the Lease left behind is exclusive.
  EXPECT_EQ(failure_of(w.acquire(w.other, "src/x", kAdv)), conflict_text(id, w.road.run));
  // 1000 seconds would extend the deadline set by the 900 second renewal, so the finished Run is
  // the only reason left to refuse.
  EXPECT_EQ(failure_of(renew_lease_idempotent(w.lab.repo(), id, 1000, w.lab.key(), w.lab.installer)),
            format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status completed", w.road.run));
  EXPECT_EQ(must(inspect_lease(w.lab.repo(), id)).lease.status, LeaseStatus::Active);
  const auto released = must(release_lease_idempotent(w.lab.repo(), id, w.lab.key(), w.lab.installer));
  EXPECT_EQ(released.view.status, LeaseStatus::Released);
  EXPECT_TRUE(w.acquire(w.other, "src/x", kExc));
}

// The repairs of an Operation need the wrapped Events of format 11.
TEST(LeaseLifecycle, OperationRepairsRequireFormat11) {
  Coordination w;
  // Acquired before the format is lowered, so the calls below name an operation and a Lease that
  // exist and can fail only because of the format.
  const auto acquired = must(w.acquire(w.road.run, "src", kExc));
  w.lab.lab.set_format(10);
  const std::string upgrade =
      "REPOSITORY_UPGRADE_REQUIRED: " + error::Error::repository_upgrade_required(10, 11).message();
  EXPECT_EQ(failure_of(restore_operation(w.lab.repo(), acquired.operation_id)), upgrade);
  EXPECT_EQ(failure_of(compensate_operation(w.lab.repo(), acquired.operation_id, w.road.actor, "k",
                                            ReleaseCompensation{}, w.lab.installer)),
            upgrade);
  EXPECT_EQ(failure_of(release_lease_idempotent(w.lab.repo(), acquired.view.lease.lease_id, "k", w.lab.installer)),
            upgrade);
}

// ---- Queries ----

TEST(LeaseQueries, FiltersAndPagesFollowTheListOrder) {
  Coordination w;
  // The first two Leases belong to one Actor and Change but to different Runs, and the third to
  // Bob. The second is then released. Each filter below therefore picks out a different part of
  // the list.
  const lease::LeaseId a = w.held(w.road.run, "a", kExc);
  const lease::LeaseId b = w.held(w.other, "b", kAdv);
  const lease::LeaseId c = w.held(w.third, "c", kExc);
  must(release_lease_idempotent(w.lab.repo(), b, w.lab.key(), w.lab.installer));

  auto ids = [](const std::vector<LeaseView>& views) {
    std::vector<lease::LeaseId> out;
    for (const LeaseView& v : views) out.push_back(v.lease_id);
    return out;
  };
  struct Case {
    const char* name;
    LeaseFilter filter;
    std::vector<lease::LeaseId> expected;
  };
  LeaseFilter by_actor, by_change, by_run, by_mode, active, released, expired, both;
  by_actor.actor_id = w.road.actor;
  by_change.change_id = w.road.change;
  by_run.run_id = w.third;
  by_mode.mode = kAdv;
  active.status = LeaseStatus::Active;
  released.status = LeaseStatus::Released;
  expired.status = LeaseStatus::Expired;
  // Bob holds a Lease and an advisory Lease exists, but his is exclusive. The empty result shows
  // that a Lease must meet all the conditions set, not just one.
  both.actor_id = w.bob;
  both.mode = kAdv;
  // The mode filter still finds the released Lease, so a filter that leaves the status unset does
  // not hide Leases that are over. The expected lists are in order of acquisition.
  const std::vector<Case> cases = {
      {"none", {}, {a, b, c}},       {"actor", by_actor, {a, b}},     {"change", by_change, {a, b}},
      {"run", by_run, {c}},          {"mode", by_mode, {b}},          {"active", active, {a, c}},
      {"released", released, {b}},   {"expired", expired, {}},        {"both", both, {}},
  };
  // The loop variable hides the Lease id of the same name. This does no harm, as the expected
  // lists were filled in above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(must(list_leases(w.lab.repo(), c.filter)).leases), c.expected);
    // The largest page allowed holds every match here, so the page must agree with the full list,
    // and its count with the number of matches.
    const auto page = must(list_leases_page(w.lab.repo(), c.filter, {.offset = 0, .limit = 100, .count = true}));
    EXPECT_EQ(ids(page.page.items), c.expected);
    EXPECT_EQ(page.page.count, c.expected.size());
  }
  // Skips the first of three Leases and takes one. The third remains, so the page is marked as
  // truncated and the next one starts at offset 2.
  const auto second = must(list_leases_page(w.lab.repo(), {}, {.offset = 1, .limit = 1, .count = false}));
  EXPECT_EQ(ids(second.page.items), std::vector<lease::LeaseId>{b});
  EXPECT_TRUE(second.page.truncated);
  EXPECT_EQ(second.page.next_offset, 2u);
  // The nearest values outside the range of 1 to 100; the pages of 1 and of 100 above were
  // accepted.
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{101}})
    EXPECT_EQ(failure_of(list_leases_page(w.lab.repo(), {}, {.offset = 0, .limit = limit, .count = false})),
              "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
}

}  // namespace leases_test
}  // namespace
}  // namespace quorl::ledger::test
