// Leases: a Run's time-limited claim on a scope of repository paths, through
// which parallel Runs coordinate. Acquisition stores one new Lease object and
// records one "lease_acquired" Event; renewal ("lease_renewed") moves the
// deadline of an active Lease later; release ("lease_released") ends it. A
// Lease's status is never recorded: it is judged at an observation time
// (ledger/views/coordination.hpp).
//
// Rules a writer holds to, under the exclusive history lock, so that nothing
// can be committed between a check and its Event:
//   - a Lease's deadline is its lifecycle Event's Timestamp plus a TTL of 1
//     to 86,400 whole seconds, same nanoseconds (ledger/requests/
//     lease_deadline.hpp); the Event's Timestamp is the instant the checks
//     were made at;
//   - an overlapping active Lease of another Run conflicts with an
//     exclusive request whatever its mode, and with an advisory request only
//     when it is exclusive; the first such Lease in (acquisition Timestamp,
//     Lease ID) order is the one named. A Run's own Leases never conflict,
//     and the state of the holding Run plays no part;
//   - only an active Lease of an active Run is renewed, to a strictly later
//     deadline, and the conflict rule is judged again for it; only an active
//     Lease is released, whatever its Run's state;
//   - the operation acts for the Lease's (the Run's) Actor, whose key space
//     holds the idempotency key; callers name no Actor.
// A retry is answered from history as the first attempt answered it (the
// views as they were at the recorded Event, judged at its Timestamp),
// whatever has happened since.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "history/envelope.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "lease/lease.hpp"
#include "lease/scope.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// One active Lease of another Run whose scope overlaps a requested scope.
struct LeaseOverlapView {
  lease::LeaseId lease_id;
  history::ActorId actor_id;
  history::RunId run_id;
  lease::LeaseScope scope;
  lease::LeaseMode mode = lease::LeaseMode::Advisory;
  history::Timestamp expires_at;  // the held Lease's current deadline

  friend bool operator==(const LeaseOverlapView&, const LeaseOverlapView&) = default;
};

// What an acquisition answers: the new Lease and the overlaps it was judged
// against (for a success, only advisory Leases under an advisory request).
struct LeaseAcquisitionView {
  LeaseView lease;
  std::vector<LeaseOverlapView> overlaps;

  friend bool operator==(const LeaseAcquisitionView&, const LeaseAcquisitionView&) = default;
};

struct LeaseAcquisitionRequest {
  history::RunId run;
  lease::LeaseMode mode = lease::LeaseMode::Advisory;
  lease::LeaseScope scope;
  std::uint32_t ttl_seconds = 0;
};

// The active Leases of Runs other than `requester` at `at` (no release, `at`
// strictly before the deadline) whose scopes overlap `scope`, ascending by
// (acquisition Timestamp, Lease ID). Only the Leases the replay indexes list
// as unreleased with a deadline after `at` are read: those are the only ones
// that can be active, and the rest, most of a long history's, lie in
// checkpoint chunks no write needs to read. Each candidate is still judged
// by its own record, so the index can only narrow what is read, never widen
// what is found. QUORL_TEST_IGNORE_UNRELEASED_LEASES
// (set_unreleased_leases_ignored) walks every Lease instead.
void set_unreleased_leases_ignored(bool ignored);
std::vector<LeaseOverlapView> active_lease_overlaps(const LedgerSnapshot& snapshot, const history::RunId& requester,
                                                   const lease::LeaseScope& scope, const history::Timestamp& at);

// The overlap a request of `mode` conflicts with, or nullptr: the first of
// `overlaps` when exclusive, the first exclusive one when advisory.
const LeaseOverlapView* lease_conflict(const std::vector<LeaseOverlapView>& overlaps, lease::LeaseMode mode);

// The record of an active Lease at `at`; otherwise LeaseNotFound, then
// LeaseNotActive with status "released" (a release is recorded, whatever
// the deadline), then "expired" (`at` not strictly before the deadline).
Result<const LeaseRecord*> require_active_lease(const HeldMap<lease::LeaseId, LeaseRecord>& leases,
                                                const lease::LeaseId& lease_id, const history::Timestamp& at);

// InvalidArgument "Lease TTL must be between 1 and 86400 seconds" outside
// those bounds: the guard of library callers (the command line words its
// own refusal first).
Result<void> require_lease_ttl(std::uint64_t ttl_seconds);

// Acquires a Lease for `request.run`. In order: RepositoryUpgradeRequired
// below format 11; the lock and load failures; RunNotFound; an invalid key;
// IdempotencyKeyConflict; then, for a new request only, RunAlreadyTerminal,
// the TTL, the deadline's overflow, LeaseConflict, and the failures of the
// store, nonce and append. The scope was checked when it was built.
Result<OperationMutationOutcome<LeaseAcquisitionView>> acquire_lease_idempotent(
    const repository::Repository& repo, LeaseAcquisitionRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// The fresh acquisition under the held lock, observed at `now`, which
// becomes the Event's Timestamp.
Result<OperationMutationOutcome<LeaseAcquisitionView>> acquire_lease_locked(
    const repository::Repository& repo, LockedHistory held, LeaseAcquisitionRequest request,
    const history::Timestamp& now, history::OperationEnvelopeV1 envelope,
    IndexInstaller& installer = verified_index_installer());

// Renews Lease `lease_id` to `now` + `ttl_seconds`. In order:
// RepositoryUpgradeRequired; lock and load; LeaseNotFound; an invalid key;
// IdempotencyKeyConflict; then for a new request LeaseNotActive,
// RunNotFound or RunAlreadyTerminal, the TTL, the deadline's overflow,
// InvalidArgument "renewal for Lease {} must extend its current expiration",
// LeaseConflict, and the nonce and append failures.
Result<OperationMutationOutcome<LeaseView>> renew_lease_idempotent(
    const repository::Repository& repo, const lease::LeaseId& lease_id, std::uint32_t ttl_seconds,
    std::string idempotency_key, IndexInstaller& installer = verified_index_installer());

// The fresh renewal under the held lock, observed at `now`.
Result<OperationMutationOutcome<LeaseView>> renew_lease_locked(const repository::Repository& repo, LockedHistory held,
                                                               const lease::LeaseId& lease_id,
                                                               std::uint32_t ttl_seconds, const history::Timestamp& now,
                                                               history::OperationEnvelopeV1 envelope,
                                                               IndexInstaller& installer = verified_index_installer());

// Releases Lease `lease_id`: release_lease_operation with no compensated
// operation.
Result<OperationMutationOutcome<LeaseView>> release_lease_idempotent(
    const repository::Repository& repo, const lease::LeaseId& lease_id, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// Releases Lease `lease_id`, recording `compensated` (an acquisition or
// renewal of that Lease, which the replay requires) when present. In order:
// RepositoryUpgradeRequired; lock and load; LeaseNotFound; an invalid key or
// compensated Event; IdempotencyKeyConflict; then for a new request
// LeaseNotActive and the nonce and append failures.
Result<OperationMutationOutcome<LeaseView>> release_lease_operation(
    const repository::Repository& repo, const lease::LeaseId& lease_id, std::string idempotency_key,
    const std::optional<id::ObjectId>& compensated, IndexInstaller& installer = verified_index_installer());

// The fresh release under the held lock, observed at `now`.
Result<OperationMutationOutcome<LeaseView>> release_lease_locked(
    const repository::Repository& repo, LockedHistory held, const lease::LeaseId& lease_id,
    const history::Timestamp& now, history::OperationEnvelopeV1 envelope,
    IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
