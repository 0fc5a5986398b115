/*
 * Names the search states and the indeterminate reason, and hashes a segment with its observations
 * into the digest text that identifies a search state. The hash is fed in a fixed order, so the
 * same segment and observations in the same order give the same text.
 */
#include "regression/projection.hpp"

#include "base/digest.hpp"

namespace quorl::regression {

std::string_view as_str(RegressionSearchState state) {
  switch (state) {
    case RegressionSearchState::AwaitingResult:
      return "awaiting_result";
    case RegressionSearchState::BoundaryFound:
      return "boundary_found";
    case RegressionSearchState::Indeterminate:
      return "indeterminate";
    case RegressionSearchState::NonMonotonic:
      return "non_monotonic";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "indeterminate";
}

std::string_view display_name(RegressionSearchState state) {
  switch (state) {
    case RegressionSearchState::AwaitingResult:
      return "AwaitingResult";
    case RegressionSearchState::BoundaryFound:
      return "BoundaryFound";
    case RegressionSearchState::Indeterminate:
      return "Indeterminate";
    case RegressionSearchState::NonMonotonic:
      return "NonMonotonic";
  }
  return "Indeterminate";
}

std::string_view as_str(RegressionIndeterminateReason reason) {
  switch (reason) {
    case RegressionIndeterminateReason::NoUntestedAcceptanceBetweenBounds:
      return "no_untested_acceptance_between_bounds";
  }
  return "no_untested_acceptance_between_bounds";
}

std::string regression_state_digest(std::span<const RegressionRevision> segment,
                                    std::span<const NormalizedRegressionObservation> observations) {
  digest::Hasher hasher = digest::Hasher::with_domain(kStateDigestDomain);
  // The count marks where the revisions end; without it, bytes could shift between the two lists
  // and still hash alike.
  hasher.u64(segment.size());
  for (const RegressionRevision& revision : segment)
    hasher.update(revision.acceptance_event_id.digest).update(revision.checkpoint_id.digest);
  hasher.u64(observations.size());
  for (const NormalizedRegressionObservation& observation : observations) {
    // The observation's Checkpoint and authority are left out: in a search the first follows from
    // the segment hashed above, the second from whether Evidence is present.
    hasher.update(observation.acceptance_event_id.digest).u8(digest_code(observation.outcome));
    if (observation.evidence_id) {
      hasher.u8(1).update(observation.evidence_id->digest());
    } else {
      hasher.u8(0);
    }
  }
  return std::string(kStateDigestPrefix) + id::encode_hex(hasher.finish());
}

}  // namespace quorl::regression
