/*
 * Turns a caller's JSON value into an observation and maps the outcome and authority enums to
 * their report tokens. One field table drives the reading and one name table serves outcomes both
 * ways: printing indexes it by enum value, and reading casts the matched position back. A refusal
 * anywhere ends the read, so a partly filled observation is not returned.
 */
#include "regression/observation.hpp"

#include <cstddef>

#include "error/error.hpp"

namespace quorl::regression {

namespace {

// Order must follow the enum's values: "skip" sits at position 2, reads as Skip and prints from
// Skip.
constexpr std::string_view kOutcomeNames[] = {"pass", "fail", "skip", "inconclusive"};

// The reader's callback gets a position in kFields, so these values, kFields and
// kObservationFields must keep one order.
enum ObservationField : std::size_t { kAcceptanceEventId, kOutcome, kEvidenceId };
constexpr json::Field kFields[] = {
    {kObservationFields[kAcceptanceEventId]},
    {kObservationFields[kOutcome]},
    {kObservationFields[kEvidenceId], json::Presence::optional},
};
constexpr json::Shape kShape{"struct RegressionObservation", kFields, json::UnknownFields::skip};

// A string handed to an identifier parser; the parser's whole message is the reason.
template <class Id>
ReasonResult<Id> read_id(const json::Value& value) {
  const std::string_view text = QUORL_TRY(json::expect_string(value, "a string"));
  auto parsed = Id::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

}  // namespace

std::string_view as_str(RegressionObservationOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

// These codes go into the state digest, so renumbering the enum would change digests for unchanged
// searches.
std::uint8_t digest_code(RegressionObservationOutcome outcome) { return static_cast<std::uint8_t>(outcome) + 1; }

std::string_view as_str(RegressionObservationAuthority authority) {
  switch (authority) {
    case RegressionObservationAuthority::EvidenceAttachmentActorAttested:
      return "evidence_attachment_actor_attested";
    case RegressionObservationAuthority::ProvidedNonAuthoritative:
      return "provided_non_authoritative";
  }
  return "provided_non_authoritative";
}

ReasonResult<RegressionObservation> read_regression_observation(const json::Value& value) {
  RegressionObservation observation{};
  QUORL_CHECK(json::read_struct(value, kShape, [&](std::size_t field, const json::Value& member) -> ReasonResult<void> {
    switch (field) {
      case kAcceptanceEventId:
        observation.acceptance_event_id = QUORL_TRY(read_id<id::ObjectId>(member));
        break;
      case kOutcome:
        observation.outcome = static_cast<RegressionObservationOutcome>(
            QUORL_TRY(json::expect_variant_name(member, kOutcomeNames)));
        break;
      default:
        // The default branch is the Evidence field. An explicit null ends the same as an absent
        // key: no Evidence.
        if (member.is_null()) {
          observation.evidence_id.reset();
        } else {
          observation.evidence_id = QUORL_TRY(read_id<evidence::EvidenceId>(member));
        }
        break;
    }
    return {};
  }));
  return observation;
}

}  // namespace quorl::regression
