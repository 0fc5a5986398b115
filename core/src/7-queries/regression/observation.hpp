// What a caller reports to the regression search: one observation per
// acceptance it tested (the acceptance Event, the outcome, optionally the
// Evidence that records the test), and the normalized form the search lists
// back, one per observed acceptance of its segment.
//
// Observations are facts the caller asserts; nothing here checks them
// against history. The reader takes a JSON value in either of two forms:
//   - an object with "acceptance_event_id" and "outcome" required and
//     "evidence_id" optional (null means none); other keys are skipped, a
//     key given twice is "duplicate field `{}`";
//   - an array of exactly those three values in that order, the Evidence
//     identifier or null last.
// Any other JSON type is refused. Identifier and outcome refusals are their
// parsers' own texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::regression {

// Declaration order is the order of the tokens; the digest code of a value
// is its position plus one.
enum class RegressionObservationOutcome : std::uint8_t { Pass = 0, Fail = 1, Skip = 2, Inconclusive = 3 };

// "pass", "fail", "skip", "inconclusive".
std::string_view as_str(RegressionObservationOutcome outcome);
// 1 to 4.
std::uint8_t digest_code(RegressionObservationOutcome outcome);

struct RegressionObservation {
  id::ObjectId acceptance_event_id;
  RegressionObservationOutcome outcome = RegressionObservationOutcome::Pass;
  std::optional<evidence::EvidenceId> evidence_id;

  friend bool operator==(const RegressionObservation&, const RegressionObservation&) = default;
};

// Who vouches for an observation: the Actor that attached its Evidence, or
// nobody but the caller.
enum class RegressionObservationAuthority : std::uint8_t { EvidenceAttachmentActorAttested, ProvidedNonAuthoritative };

// "evidence_attachment_actor_attested", "provided_non_authoritative".
std::string_view as_str(RegressionObservationAuthority authority);

// One observation as the search keeps it: keyed by its acceptance, with that
// acceptance's target Checkpoint.
struct NormalizedRegressionObservation {
  id::ObjectId acceptance_event_id;
  id::ObjectId checkpoint_id;
  RegressionObservationOutcome outcome = RegressionObservationOutcome::Pass;
  std::optional<evidence::EvidenceId> evidence_id;
  RegressionObservationAuthority authority = RegressionObservationAuthority::ProvidedNonAuthoritative;

  friend bool operator==(const NormalizedRegressionObservation&, const NormalizedRegressionObservation&) = default;
};

// The field names of the object form, in table order.
inline constexpr std::string_view kObservationFields[] = {"acceptance_event_id", "outcome", "evidence_id"};

// Reads one observation from `value` (either form above); the refusal is
// the reader's description, without a position.
ReasonResult<RegressionObservation> read_regression_observation(const json::Value& value);

}  // namespace quorl::regression
