// The answer of one regression search step and the digest that names the
// state it was computed from.
//
// A projection is derived, never recorded: it follows from the canonical
// segment between the good and the bad acceptance and from the normalized
// observations, and nothing else. Exactly one of `next`, `boundary`,
// `counterexample` and `reason` is set, the one of `state`:
//   awaiting_result -> next, boundary_found -> boundary,
//   non_monotonic -> counterexample, indeterminate -> reason.
//
// The state digest is "regression-state:v1:b3:" and the lower-case hex of
// one BLAKE3 hash over the domain "quorl:regression-query-state:v1", one
// zero byte, the segment's length (u64 big-endian), each acceptance's Event
// and target Checkpoint digests (32 bytes each) in segment order, the number
// of normalized observations (u64 big-endian) and each of them in list
// order: its acceptance Event digest, its outcome's code (1 to 4), then 0x00
// without Evidence or 0x01 and the Evidence digest. Identifiers contribute
// their digests only. The state, counts and next revision are not hashed:
// they follow from what is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "id/id.hpp"
#include "origin/budget.hpp"
#include "regression/observation.hpp"

namespace quorl::regression {

inline constexpr std::string_view kRegressionAlgorithm = "canonical_bisect_v1";
inline constexpr std::string_view kStateDigestDomain = "quorl:regression-query-state:v1";
inline constexpr std::string_view kStateDigestPrefix = "regression-state:v1:b3:";

// One acceptance of the segment.
struct RegressionRevision {
  id::ObjectId acceptance_event_id;
  id::ObjectId checkpoint_id;  // the acceptance's target

  friend bool operator==(const RegressionRevision&, const RegressionRevision&) = default;
};

// The acceptance to test next; its Checkpoint has to be materialised first.
struct RegressionNextRevision {
  id::ObjectId acceptance_event_id;
  id::ObjectId checkpoint_id;
  bool materialization_required = true;

  friend bool operator==(const RegressionNextRevision&, const RegressionNextRevision&) = default;
};

struct RegressionBoundary {
  RegressionRevision last_passing;
  RegressionRevision first_failing;

  friend bool operator==(const RegressionBoundary&, const RegressionBoundary&) = default;
};

// A failure nearer the good end than a pass.
struct RegressionCounterexample {
  RegressionRevision earlier_failing;
  RegressionRevision later_passing;

  friend bool operator==(const RegressionCounterexample&, const RegressionCounterexample&) = default;
};

enum class RegressionSearchState : std::uint8_t { AwaitingResult, BoundaryFound, Indeterminate, NonMonotonic };
// "awaiting_result", "boundary_found", "indeterminate", "non_monotonic".
std::string_view as_str(RegressionSearchState state);
// "AwaitingResult", "BoundaryFound", "Indeterminate", "NonMonotonic".
std::string_view display_name(RegressionSearchState state);

enum class RegressionIndeterminateReason : std::uint8_t { NoUntestedAcceptanceBetweenBounds };
// "no_untested_acceptance_between_bounds".
std::string_view as_str(RegressionIndeterminateReason reason);

struct RegressionSearchCounts {
  std::uint64_t history_events_loaded = 0;
  std::uint64_t revisions = 0;
  std::uint64_t provided_observations = 0;
  std::uint64_t remaining_untested = 0;
  std::uint64_t skipped_or_inconclusive = 0;
  std::uint64_t equivalent_checkpoint_revisions = 0;

  friend bool operator==(const RegressionSearchCounts&, const RegressionSearchCounts&) = default;
};

// The bounds a search runs under; commands always use these values.
struct RegressionSearchLimits {
  std::uint64_t maximum_history_events = 100'000;
  std::uint64_t maximum_acceptances = 100'000;
  std::uint64_t maximum_observations = 4'096;

  friend bool operator==(const RegressionSearchLimits&, const RegressionSearchLimits&) = default;
};

struct RegressionSearchProjection {
  std::uint16_t projection_version = 1;
  origin::DerivedAuthority authority;
  std::string algorithm = std::string(kRegressionAlgorithm);
  RegressionSearchState state = RegressionSearchState::AwaitingResult;
  std::optional<RegressionIndeterminateReason> reason;
  RegressionRevision good;
  RegressionRevision bad;
  std::optional<RegressionNextRevision> next;
  std::optional<RegressionBoundary> boundary;
  std::optional<RegressionCounterexample> counterexample;
  std::vector<NormalizedRegressionObservation> observations;  // segment order
  RegressionSearchCounts counts;
  RegressionSearchLimits limits;
  std::string state_digest;
  bool executes_tests = false;
  bool writes_performed = false;

  friend bool operator==(const RegressionSearchProjection&, const RegressionSearchProjection&) = default;
};

// The state digest text of `segment` (good first) and `observations`.
std::string regression_state_digest(std::span<const RegressionRevision> segment,
                                    std::span<const NormalizedRegressionObservation> observations);

}  // namespace quorl::regression
