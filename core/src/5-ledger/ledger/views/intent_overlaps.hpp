// Overlaps of Intent Reservations: why two declarations of work touch the
// same ground, what a new reservation overlaps, and every overlapping pair
// of the active reservations.
//
// Reservations never lock anything and never refuse one another; an overlap
// is advice for the callers, computed from views only. The reasons of a pair
// are tested, and listed, in this fixed order, each at most once:
//   exact_target       a target of one equals a target of the other, byte
//                      for byte;
//   normalized_target  a pair of targets whose stored texts differ but whose
//                      normalised texts are equal (a pair of equal values
//                      never counts here);
//   path_scope         a path scope of one overlaps a path scope of the other;
//   tag                a tag of one is a tag of the other;
//   same_operation     the operations are equal, and only when an earlier
//                      reason was found: a shared operation alone is none.
// Every test is symmetric, so the reasons do not depend on argument order.
//
// Only active reservations of other Runs overlap: a reservation never
// overlaps one of its own Run, and released or ended reservations overlap
// nothing.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::ledger {

// The reasons of the pair (a, b) in the fixed order; empty when they do not
// overlap. Never fails.
std::vector<IntentOverlapReason> intent_overlap_reasons(const IntentReservationView& a,
                                                        const IntentReservationView& b);

// One overlap of a reservation with another one.
struct IntentReservationOverlapView {
  IntentReservationView reservation;  // the other reservation
  std::vector<IntentOverlapReason> reasons;

  friend bool operator==(const IntentReservationOverlapView&, const IntentReservationOverlapView&) = default;
};

// What `intent reserve` answers: the reservation and the active reservations
// of other Runs it overlaps, in list order (reservation Timestamp, ID).
struct IntentReservationOutcome {
  IntentReservationView reservation;
  std::vector<IntentReservationOverlapView> overlaps;

  friend bool operator==(const IntentReservationOutcome&, const IntentReservationOutcome&) = default;
};

// The outcome of `reservation_id` in `snapshot`, whatever its own status;
// IntentReservationNotFound when the snapshot does not hold it; a view
// projection failure is passed on.
Result<IntentReservationOutcome> intent_reservation_outcome(const LedgerSnapshot& snapshot,
                                                            const intent::IntentReservationId& reservation_id);

// The narrowing of the overlap query: a pair is kept when either side
// matches every given field.
struct IntentOverlapFilter {
  std::optional<intent::IntentReservationId> intent_reservation_id;
  std::optional<history::RunId> run_id;
  std::optional<history::ChangeId> change_id;

  bool matches(const IntentReservationView& view) const;

  friend bool operator==(const IntentOverlapFilter&, const IntentOverlapFilter&) = default;
};

// One overlapping pair, `first` the earlier in list order.
struct IntentOverlapView {
  IntentReservationView first;
  IntentReservationView second;
  std::vector<IntentOverlapReason> reasons;

  friend bool operator==(const IntentOverlapView&, const IntentOverlapView&) = default;
};

// Every overlapping pair of the active reservations of `snapshot` that the
// filter keeps, ordered by the first reservation's list position, then the
// second's. A filter naming a reservation the snapshot does not hold fails
// with IntentReservationNotFound; one naming an inactive reservation finds
// nothing.
Result<std::vector<IntentOverlapView>> intent_overlaps(const LedgerSnapshot& snapshot,
                                                       const IntentOverlapFilter& filter);

}  // namespace quorl::ledger
