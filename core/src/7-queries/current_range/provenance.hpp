// The current-range provenance query: which accepted transition of
// canonical `main` last changed a byte, line or hunk range of one path, and
// through which Change, Run, Candidate, Selection Decision and Evidence it
// was accepted.
//
// The walk starts at the Selection Decision that set current `main` and
// steps back along each decision's previous `main` Event. At every
// transition it compares the path between the transition's before and after
// Checkpoints; where the path changed it projects the range to its origin in
// the before Checkpoint. A range that came through a transition unchanged
// (one exact source, the same path, contiguous sources) is carried back as
// its bytes in the before Checkpoint; the first transition that did not pass
// it through unchanged is the attribution. A range no transition changed
// predates the first accepted one and is "unavailable".
//
// Invariants:
//   - one frozen snapshot is read (taken under the shared history lock,
//     released before any object is read); nothing is written;
//   - every unit of work is charged to one CurrentRangeBudget and bounded by
//     kCurrentRangeBounds; a range carried back is re-asked as an attributed
//     byte range, which the caller's 65,536-byte cap does not apply to, so a
//     valid line query is never refused halfway by that cap;
//   - the first failure ends the query; nothing partial is returned.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "current_range/types.hpp"
#include "origin/range_origin.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::current_range {

// In order: UnsupportedQueryVersion; the path check ("Explain path");
// QueryLimitExceeded "current_range_alternatives" for a limit outside 1..16;
// the snapshot load's errors; "current_range_causal_tips" past 1,024;
// CanonicalRefNotFound; InvalidHistory for a broken decision chain; the
// reference check of each decision walked; the budget's and the
// projections' errors unchanged.
Result<CurrentRangeProvenance> project_current_range_provenance(const repository::Repository& repo,
                                                                CurrentRangeRequest request);

// [first segment's target start, last segment's target end); InvalidHistory
// "origin projection returned no target segments" without segments.
Result<origin::OriginByteRange> projection_target_range(const std::vector<origin::OriginSegment>& segments);

}  // namespace quorl::current_range
