// The projections of coordination records and named states from a replayed
// snapshot: Leases, Intent Reservations, Tags and the canonical `main` ref.
//
// A Lease has a timeless view (IndexedLeaseView: what the query index stores
// and is compared with) and a view evaluated at an observation time the
// caller passes (LeaseView); nothing here reads a clock. At time t a Lease is
//   released  when its release was recorded at or before t;
//   expired   otherwise, when t is at or after its current expiry;
//   active    otherwise.
// An Intent Reservation is released once its release is recorded, ended when
// its Run has reached a terminal Event without a release, active otherwise.
// Its targets are shown as stored and normalised (intent::
// normalize_intent_target), by the one mapping intent_target_views that the
// query index readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "lease/lease.hpp"
#include "lease/scope.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

enum class LeaseStatus : std::uint8_t { Active = 0, Released = 1, Expired = 2 };
// "active", "released", "expired".
std::string_view as_str(LeaseStatus status);

struct LeaseView;

struct IndexedLeaseView {
  lease::LeaseId lease_id;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  lease::LeaseScope scope;
  lease::LeaseMode mode = lease::LeaseMode::Advisory;
  history::Timestamp acquired_at;
  history::Timestamp expires_at;
  std::optional<history::Timestamp> released_at;
  id::ObjectId acquisition_event_id;
  id::ObjectId latest_event_id;

  // The view at observation time `at`.
  LeaseView evaluate(const history::Timestamp& at) const;

  friend bool operator==(const IndexedLeaseView&, const IndexedLeaseView&) = default;
};

struct LeaseView {
  lease::LeaseId lease_id;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  lease::LeaseScope scope;
  lease::LeaseMode mode = lease::LeaseMode::Advisory;
  LeaseStatus status = LeaseStatus::Active;
  history::Timestamp acquired_at;
  history::Timestamp expires_at;
  std::optional<history::Timestamp> released_at;
  id::ObjectId acquisition_event_id;
  id::ObjectId latest_event_id;

  friend bool operator==(const LeaseView&, const LeaseView&) = default;
};

enum class IntentReservationStatus : std::uint8_t { Active = 0, Released = 1, Ended = 2 };
// "active", "released", "ended".
std::string_view as_str(IntentReservationStatus status);
std::optional<IntentReservationStatus> intent_reservation_status_from_str(std::string_view text);

struct IntentTargetView {
  std::string value;
  std::string normalized;

  friend bool operator==(const IntentTargetView&, const IntentTargetView&) = default;
};

// One view per stored target, in stored order.
std::vector<IntentTargetView> intent_target_views(const std::vector<std::string>& targets);

struct IntentReservationView {
  intent::IntentReservationId intent_reservation_id;
  history::ActorId actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  std::string operation;
  std::string summary;
  std::vector<IntentTargetView> targets;
  std::vector<lease::LeaseScope> path_scopes;
  std::vector<std::string> tags;
  IntentReservationStatus status = IntentReservationStatus::Active;
  history::Timestamp reserved_at;
  std::optional<history::Timestamp> released_at;
  id::ObjectId reservation_event_id;
  id::ObjectId latest_event_id;

  friend bool operator==(const IntentReservationView&, const IntentReservationView&) = default;
};

// Why two reservations overlap.
enum class IntentOverlapReason : std::uint8_t { ExactTarget, NormalizedTarget, PathScope, Tag, SameOperation };
// "exact_target", "normalized_target", "path_scope", "tag", "same_operation".
std::string_view as_str(IntentOverlapReason reason);

// The filter of Intent Reservation lists: every present criterion must hold
// (identifiers and status equal, operation equal byte for byte, the tag one
// of the reservation's tags).
struct IntentFilter {
  std::optional<history::ActorId> actor_id = std::nullopt;
  std::optional<history::ChangeId> change_id = std::nullopt;
  std::optional<history::RunId> run_id = std::nullopt;
  std::optional<std::string> operation = std::nullopt;
  std::optional<IntentReservationStatus> status = std::nullopt;
  std::optional<std::string> tag = std::nullopt;

  bool matches(const IntentReservationView& view) const;

  friend bool operator==(const IntentFilter&, const IntentFilter&) = default;
};

// The canonical `main` ref: always named "main".
struct CanonicalRefView {
  std::string name;
  id::ObjectId update_event_id;
  history::Timestamp updated_at;
  id::ObjectId target_checkpoint_id;
  history::ChangeId accepted_change_id;
  history::RunId candidate_run_id;
  history::ActorId decision_actor_id;

  friend bool operator==(const CanonicalRefView&, const CanonicalRefView&) = default;
};

inline constexpr std::string_view kCanonicalRefName = "main";

// None for an unknown Lease; InvalidHistory (no Event) "Lease {} Run
// disappeared from the projection" when its Run is missing.
Result<std::optional<IndexedLeaseView>> indexed_lease_view(const LedgerSnapshot& snapshot,
                                                           const lease::LeaseId& lease_id);
// Ascending by (acquired_at, lease_id).
Result<std::vector<IndexedLeaseView>> indexed_lease_views(const LedgerSnapshot& snapshot);
Result<std::optional<LeaseView>> lease_view(const LedgerSnapshot& snapshot, const lease::LeaseId& lease_id,
                                            const history::Timestamp& at);
Result<std::vector<LeaseView>> lease_views(const LedgerSnapshot& snapshot, const history::Timestamp& at);

// None for an unknown reservation; InvalidHistory (no Event) "Intent
// Reservation {} Run disappeared from the projection".
Result<std::optional<IntentReservationView>> intent_reservation_view(const LedgerSnapshot& snapshot,
                                                                     const intent::IntentReservationId& reservation_id);
// Ascending by (reserved_at, intent_reservation_id).
Result<std::vector<IntentReservationView>> intent_reservation_views(const LedgerSnapshot& snapshot);

// A copy of the stored Tag, names compared byte for byte.
std::optional<TagView> tag_view(const LedgerSnapshot& snapshot, std::string_view name);

// None while `main` is unborn.
std::optional<CanonicalRefView> canonical_ref_view(const LedgerSnapshot& snapshot);

}  // namespace quorl::ledger
