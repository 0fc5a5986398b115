// The active Leases and Intent Reservations of other Runs that overlap the
// subject's anchors, under one shared limit.
//
// A Lease matches when one of the path scope anchors overlaps its scope; an
// Intent Reservation when one of its targets equals a target anchor, one of
// its targets that equals none matches a normalized target anchor, one of
// its path scopes overlaps a path scope anchor, or one of its tags equals a
// tag anchor. The operation never makes a match on its own. Declarations of
// the subject's own Run are never listed. All matches are sorted by (Run,
// record ID, Leases first) and the first `shared_limit` are reported; the
// totals count every match. Nothing here reads storage or fails.
#pragma once

#include <vector>

#include "agent_query/data.hpp"
#include "run_context/packet.hpp"

namespace quorl::run_context {

struct CoordinationCounters {
  std::uint64_t overlap_matches = 0;
  std::uint64_t overlaps_returned = 0;
  std::uint64_t lease_overlap_matches = 0;
  std::uint64_t lease_overlaps_returned = 0;
  std::uint64_t intent_overlap_matches = 0;
  std::uint64_t intent_overlaps_returned = 0;
};

struct Coordination {
  RunCoordinationContext context;
  CoordinationCounters counters;
};

// `shared_limit` must lie in 1..=kMaximumOverlapLimit.
Coordination coordination_context(const agent_query::AgentQueryData& data, const RunContextSubject& subject,
                                  const ContextAnchors& anchors, std::uint16_t shared_limit);

// The reasons an Intent Reservation overlaps the anchors, in code order;
// empty when it does not (the operation alone is no overlap).
std::vector<ledger::IntentOverlapReason> intent_overlap_reasons(const ledger::IntentReservationView& intent,
                                                                const ContextAnchors& anchors);

}  // namespace quorl::run_context
