/*
 * Grants, renews and releases Leases that lapse by time. Each operation has two halves: the outer
 * one locks the history, builds the envelope and answers retries, and the one ending in _locked
 * takes over the held history, checks the rules and appends. One `now` is passed through the
 * second half, so the checks, any new deadline, the append and the returned view share an instant.
 * Expiry is judged by comparing that instant with the deadline, without an Event of its own.
 * Acquisition and renewal share active_lease_overlaps to collect other Runs' live Leases and
 * lease_conflict to pick a blocking one.
 */
#include "ledger/mutations/leases.hpp"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/load/load.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/lease_deadline.hpp"
#include "ledger/requests/request_digests.hpp"
#include "ledger/views/ordering.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using history::EventType;

namespace {

// The view of `lease_id` in `snapshot` at `at`; LeaseNotFound when the
// snapshot has no such Lease.
Result<LeaseView> lease_view_at(const LedgerSnapshot& snapshot, const lease::LeaseId& lease_id,
                                const history::Timestamp& at) {
  std::optional<LeaseView> view = QUORL_TRY(lease_view(snapshot, lease_id, at));
  if (!view) return fail(Error::lease_not_found(lease_id));
  return std::move(*view);
}

// The recorded Event `event_id` of `snapshot`; the retry lookup found it there.
const history::Event& recorded_event(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  // The reference belongs to the snapshot, so callers take what they need from the Event before
  // moving the snapshot on.
  return snapshot.events.at(event_id);
}

// LeaseConflict naming `held` when `overlaps` holds a conflict for `mode`.
Result<void> require_no_conflict(const std::vector<LeaseOverlapView>& overlaps, lease::LeaseMode mode) {
  // `held` points into `overlaps`, which is a temporary when a renewal calls this, so the pointer
  // must not leave the function.
  if (const LeaseOverlapView* held = lease_conflict(overlaps, mode))
    return fail(Error::lease_conflict(held->lease_id, held->run_id, held->scope));
  return ok();
}

// The record of a Lease named by a caller: LeaseNotFound otherwise.
Result<const LeaseRecord*> find_lease(const LedgerSnapshot& snapshot, const lease::LeaseId& lease_id) {
  // Finds released and expired Leases too. The outer halves depend on that: a retried release has
  // to get past this lookup to reach its recorded Event. The active check is made later, in the
  // _locked halves.
  auto found = snapshot.leases.find(lease_id);
  if (found == snapshot.leases.end()) return fail(Error::lease_not_found(lease_id));
  return &found->second;
}

// A renewal or release retried: the Lease as it was right after the recorded
// Event, judged at that Event's Timestamp.
Result<OperationMutationOutcome<LeaseView>> replayed_lifecycle(const repository::Repository& repo,
                                                               LedgerSnapshot loaded, const lease::LeaseId& lease_id,
                                                               const id::ObjectId& recorded) {
  // Copied before the next line moves `loaded`, which owns the Event.
  const history::Timestamp at = recorded_event(loaded, recorded).timestamp();
  const LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(loaded), recorded));
  return OperationMutationOutcome<LeaseView>{QUORL_TRY(lease_view_at(after, lease_id, at)), recorded, true};
}

// Process-wide switch that makes active_lease_overlaps scan every Lease instead of walking the
// deadline index.
std::atomic<bool> g_unreleased_leases_ignored{false};

}  // namespace

void set_unreleased_leases_ignored(bool ignored) {
  // Relaxed order is enough because no other data is published through the flag. A concurrent call
  // simply takes one path or the other.
  g_unreleased_leases_ignored.store(ignored, std::memory_order_relaxed);
}

std::vector<LeaseOverlapView> active_lease_overlaps(const LedgerSnapshot& snapshot, const history::RunId& requester,
                                                   const lease::LeaseScope& scope, const history::Timestamp& at) {
  // Pairs each view with its acquisition time, which the sort needs and the view does not carry.
  struct Keyed {
    history::Timestamp acquired_at;
    LeaseOverlapView view;
  };
  std::vector<Keyed> kept;
  // The one test both paths below apply, so the index only narrows which Leases are looked at and
  // does not decide which are kept.
  const auto judge = [&](const lease::LeaseId& lease_id, const LeaseRecord& record) {
    const lease::Lease& held = record.lease;
    // A Lease is live strictly before its deadline: with a deadline of 100 it counts at 99 and no
    // longer at 100. Leases of the requesting Run are skipped, so a Run never conflicts with
    // itself and a renewal does not meet the Lease it renews.
    if (held.run() == requester || record.released_event_id || !(at < record.expires_at)) return;
    if (!held.scope().overlaps(scope)) return;
    kept.push_back(
        {record.acquired_at,
         LeaseOverlapView{lease_id, held.actor(), held.run(), held.scope(), held.mode(), record.expires_at}});
  };
  if (g_unreleased_leases_ignored.load(std::memory_order_relaxed)) {
    for (const auto& [lease_id, record] : snapshot.leases) judge(lease_id, record);
  } else {
    // Keyed by the current deadline: every entry from the first deadline not
    // before `at` on; one whose deadline equals `at` is judged and left out.
    const auto& unreleased = snapshot.replay_indexes().unreleased_leases;
    // With deadlines 90, 100 and 110 and `at` = 100, the walk starts at 100, `judge` drops that
    // entry and 110 goes on to the scope test. The Lease that lapsed at 90 is never visited.
    for (auto it = unreleased.lower_bound({at, lease::LeaseId::from_digest(id::Digest{})}); it != unreleased.end(); ++it)
      judge(it->second, snapshot.leases.at(it->second));
  }
  // The two paths visit Leases in different orders. Sorting by acquisition time, then by ID, makes
  // the list the same for both and settles which conflict is reported first.
  sort_by_time_then_id(kept, [](const Keyed& k) { return std::tie(k.acquired_at, k.view.lease_id); });
  std::vector<LeaseOverlapView> overlaps;
  overlaps.reserve(kept.size());
  for (Keyed& k : kept) overlaps.push_back(std::move(k.view));
  return overlaps;
}

// Two overlapping Leases may coexist only when neither is Exclusive. The first match in list order
// is returned, so with the order of active_lease_overlaps the earliest acquired blocker is named.
// The pointer is valid only as long as `overlaps` is.
const LeaseOverlapView* lease_conflict(const std::vector<LeaseOverlapView>& overlaps, lease::LeaseMode mode) {
  for (const LeaseOverlapView& overlap : overlaps)
    if (mode == lease::LeaseMode::Exclusive || overlap.mode == lease::LeaseMode::Exclusive) return &overlap;
  return nullptr;
}

Result<const LeaseRecord*> require_active_lease(const HeldMap<lease::LeaseId, LeaseRecord>& leases,
                                                const lease::LeaseId& lease_id, const history::Timestamp& at) {
  auto found = leases.find(lease_id);
  if (found == leases.end()) return fail(Error::lease_not_found(lease_id));
  // Release is tested before expiry, so a released Lease whose deadline has also passed reports
  // "released".
  if (found->second.released_event_id) return fail(Error::lease_not_active(lease_id, "released"));
  // The same strict bound as in active_lease_overlaps: at the exact deadline a Lease is expired
  // here and no longer blocks others there. Changing one bound without the other would leave an
  // instant where they disagree.
  if (!(at < found->second.expires_at)) return fail(Error::lease_not_active(lease_id, "expired"));
  return &found->second;
}

// Runs ahead of lease_deadline in both callers, so the deadline is computed only from a TTL in
// range.
Result<void> require_lease_ttl(std::uint64_t ttl_seconds) {
  if (ttl_seconds < 1 || ttl_seconds > kMaxLeaseTtlSeconds)
    return fail(Error::invalid_argument(format("Lease TTL must be between 1 and {} seconds", kMaxLeaseTtlSeconds)));
  return ok();
}

// ---- Acquisition ----

Result<OperationMutationOutcome<LeaseAcquisitionView>> acquire_lease_idempotent(const repository::Repository& repo,
                                                                                LeaseAcquisitionRequest request,
                                                                                std::string idempotency_key,
                                                                                IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Digests the TTL and not the deadline, which depends on the clock. If a first call at 1000 with
  // TTL 60 gave deadline 1060, a retry at 1030 still digests the same and is answered with that
  // Lease, not a longer one.
  const digest::Digest digest =
      lease_acquisition_request_digest(request.run, request.mode, request.scope, request.ttl_seconds);

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(run_operation_envelope(held.snapshot, request.run, std::move(idempotency_key), digest));
  if (auto recorded = QUORL_TRY(
          replayed_operation(held.snapshot.actor_mutations, EventType::LeaseAcquired, envelope))) {
    // The first call's answer: the overlaps as they stood just before the
    // Event, the Lease as it stood right after it, both at its Timestamp.
    const lease::LeaseId lease_id =
        QUORL_TRY(recorded_effect<history::LeaseAcquired>(held.snapshot, *recorded))->lease_id;
    const history::Event& event = recorded_event(held.snapshot, *recorded);
    const history::Timestamp at = event.timestamp();
    // Loads the history cut at the Event's parents, which leaves out the Event itself. It reads
    // held.snapshot.events and `event`, so it has to run before snapshot_after consumes the
    // snapshot.
    const LedgerSnapshot before = QUORL_TRY(load_snapshot_at_cut(repo, held.snapshot.events, event.parents()));
    // The request's own Run and scope can be used because the digest match ties them to the
    // recorded request.
    std::vector<LeaseOverlapView> overlaps = active_lease_overlaps(before, request.run, request.scope, at);
    const LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    return OperationMutationOutcome<LeaseAcquisitionView>{
        LeaseAcquisitionView{QUORL_TRY(lease_view_at(after, lease_id, at)), std::move(overlaps)}, *recorded, true};
  }

  // Read only for a new acquisition and while the lock is held, so a retry does not depend on the
  // clock.
  const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
  return acquire_lease_locked(repo, std::move(held), std::move(request), now, std::move(envelope), installer);
}

Result<OperationMutationOutcome<LeaseAcquisitionView>> acquire_lease_locked(
    const repository::Repository& repo, LockedHistory held, LeaseAcquisitionRequest request,
    const history::Timestamp& now, history::OperationEnvelopeV1 envelope, IndexInstaller& installer) {
  // `run` points into held.snapshot. Its last use is the Actor of the new Lease, before the append
  // moves the snapshot.
  const RunRecord* run = QUORL_TRY(require_active_run(held.snapshot.runs, request.run));
  QUORL_CHECK(require_lease_ttl(request.ttl_seconds));
  const history::Timestamp deadline = QUORL_TRY(lease_deadline(now, request.ttl_seconds));
  // Kept for the answer as well as for the check. After the check passes, an Exclusive request has
  // an empty list, and any other request lists only overlaps that are not Exclusive.
  std::vector<LeaseOverlapView> overlaps = active_lease_overlaps(held.snapshot, request.run, request.scope, now);
  QUORL_CHECK(require_no_conflict(overlaps, request.mode));

  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const lease::Lease record = QUORL_TRY(
      lease::Lease::make(nonce, run->run.actor(), request.run, request.mode, std::move(request.scope), deadline));
  const lease::LeaseId lease_id = record.id();
  // Stored ahead of the Event that names it. If the append then fails, the Lease object stays in
  // the store but grants nothing, since overlaps are judged from the snapshot's Lease records.
  QUORL_CHECK(repo.objects.put(object::Object(record)));
  // Passes on the `now` that the deadline and overlaps were computed with. A second clock reading
  // here could date the Event differently from the instant its checks were made for.
  Appended appended = QUORL_TRY(append_operation_at(repo, held.lock, std::move(held.snapshot), now,
                                                    std::move(envelope), history::LeaseAcquired{lease_id}, installer));
  return OperationMutationOutcome<LeaseAcquisitionView>{
      LeaseAcquisitionView{QUORL_TRY(lease_view_at(appended.snapshot, lease_id, now)), std::move(overlaps)},
      appended.event_id, false};
}

// ---- Renewal ----

Result<OperationMutationOutcome<LeaseView>> renew_lease_idempotent(const repository::Repository& repo,
                                                                   const lease::LeaseId& lease_id,
                                                                   std::uint32_t ttl_seconds,
                                                                   std::string idempotency_key,
                                                                   IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  const digest::Digest digest = lease_renewal_request_digest(lease_id, ttl_seconds);

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  const LeaseRecord* record = QUORL_TRY(find_lease(held.snapshot, lease_id));
  // The key belongs to the Actor on the Lease, taken from its record, so the caller does not name
  // one.
  history::OperationEnvelopeV1 envelope = QUORL_TRY(
      history::OperationEnvelopeV1::make(record->lease.actor(), std::move(idempotency_key), digest, std::nullopt));
  if (auto recorded =
          QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, EventType::LeaseRenewed, envelope)))
    return replayed_lifecycle(repo, std::move(held.snapshot), lease_id, *recorded);

  const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
  return renew_lease_locked(repo, std::move(held), lease_id, ttl_seconds, now, std::move(envelope), installer);
}

Result<OperationMutationOutcome<LeaseView>> renew_lease_locked(const repository::Repository& repo, LockedHistory held,
                                                               const lease::LeaseId& lease_id,
                                                               std::uint32_t ttl_seconds, const history::Timestamp& now,
                                                               history::OperationEnvelopeV1 envelope,
                                                               IndexInstaller& installer) {
  // An expired Lease cannot be revived by renewing it; the Run has to acquire a new one.
  const LeaseRecord* record = QUORL_TRY(require_active_lease(held.snapshot.leases, lease_id, now));
  const lease::Lease& held_lease = record->lease;
  QUORL_CHECK(require_active_run(held.snapshot.runs, held_lease.run()));
  QUORL_CHECK(require_lease_ttl(ttl_seconds));
  const history::Timestamp deadline = QUORL_TRY(lease_deadline(now, ttl_seconds));
  // The new deadline counts from `now`, not from the old deadline, and must be strictly later.
  // With an expiration of 160 and `now` at 100, a TTL of 60 reaches only 160 and is refused, while
  // 61 is accepted.
  if (!(record->expires_at < deadline))
    return fail(Error::invalid_argument(format("renewal for Lease {} must extend its current expiration", lease_id)));
  // The check acquisition makes, repeated at the time of renewal with the scope and mode the Lease
  // already has.
  QUORL_CHECK(require_no_conflict(active_lease_overlaps(held.snapshot, held_lease.run(), held_lease.scope(), now),
                                  held_lease.mode()));

  // No object is stored: the Lease stays as it was made and the Event carries the new deadline. It
  // is an absolute time, so reading it back needs neither the TTL nor the clock. `record` and
  // `held_lease` must not be used after this move.
  Appended appended =
      QUORL_TRY(append_operation_at(repo, held.lock, std::move(held.snapshot), now, std::move(envelope),
                                    history::LeaseRenewed{lease_id, deadline}, installer));
  return OperationMutationOutcome<LeaseView>{QUORL_TRY(lease_view_at(appended.snapshot, lease_id, now)),
                                             appended.event_id, false};
}

// ---- Release ----

Result<OperationMutationOutcome<LeaseView>> release_lease_idempotent(const repository::Repository& repo,
                                                                     const lease::LeaseId& lease_id,
                                                                     std::string idempotency_key,
                                                                     IndexInstaller& installer) {
  return release_lease_operation(repo, lease_id, std::move(idempotency_key), std::nullopt, installer);
}

Result<OperationMutationOutcome<LeaseView>> release_lease_operation(const repository::Repository& repo,
                                                                    const lease::LeaseId& lease_id,
                                                                    std::string idempotency_key,
                                                                    const std::optional<id::ObjectId>& compensated,
                                                                    IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Covers `compensated`, so a plain release and a compensating one are different requests even
  // for the same Lease.
  const digest::Digest digest = lease_release_request_digest(lease_id, compensated);

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  const LeaseRecord* record = QUORL_TRY(find_lease(held.snapshot, lease_id));
  history::OperationEnvelopeV1 envelope = QUORL_TRY(
      history::OperationEnvelopeV1::make(record->lease.actor(), std::move(idempotency_key), digest, compensated));
  if (auto recorded =
          QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, EventType::LeaseReleased, envelope)))
    return replayed_lifecycle(repo, std::move(held.snapshot), lease_id, *recorded);

  // A release sets no deadline but still needs the time, to tell whether the Lease has already
  // expired.
  const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
  return release_lease_locked(repo, std::move(held), lease_id, now, std::move(envelope), installer);
}

Result<OperationMutationOutcome<LeaseView>> release_lease_locked(const repository::Repository& repo, LockedHistory held,
                                                                 const lease::LeaseId& lease_id,
                                                                 const history::Timestamp& now,
                                                                 history::OperationEnvelopeV1 envelope,
                                                                 IndexInstaller& installer) {
  // Refuses an expired Lease as well as a released one. Unlike a renewal, this makes no check that
  // the Lease's Run is still active.
  QUORL_CHECK(require_active_lease(held.snapshot.leases, lease_id, now));
  Appended appended = QUORL_TRY(append_operation_at(repo, held.lock, std::move(held.snapshot), now,
                                                    std::move(envelope), history::LeaseReleased{lease_id}, installer));
  return OperationMutationOutcome<LeaseView>{QUORL_TRY(lease_view_at(appended.snapshot, lease_id, now)),
                                             appended.event_id, false};
}

}  // namespace quorl::ledger
