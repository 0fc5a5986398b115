// The command line's own value types: identifiers of one fixed object kind
// that the core has no typed identifier for (Checkpoint, Event, Blob), the
// request digest of a mutation, and a half-open range of positions.
//
// Each parses the text of one argument value; a refusal is an error::Error
// whose message the parser quotes as the cause of the usage error. Only the
// canonical text is accepted, so printing a parsed identifier gives back the
// text that was typed. No parser trims blanks or folds case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

#include "error/error.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

struct CheckpointIdTraits {
  static constexpr id::ObjectKind kind = id::ObjectKind::Checkpoint;
  static constexpr const char* type_name = "CheckpointId";
  static constexpr const char* wrong_kind_reason = "expected checkpoint ID";
};
struct EventIdTraits {
  static constexpr id::ObjectKind kind = id::ObjectKind::Event;
  static constexpr const char* type_name = "EventId";
  static constexpr const char* wrong_kind_reason = "expected event ID";
};
struct BlobIdTraits {
  static constexpr id::ObjectKind kind = id::ObjectKind::Blob;
  static constexpr const char* type_name = "BlobId";
  static constexpr const char* wrong_kind_reason = "expected blob ID";
};

// A malformed text fails with the identity parser's own reason; a well-formed
// identity of another kind with InvalidObjectId and the reason above.
using CheckpointId = TypedId<CheckpointIdTraits>;
using EventId = TypedId<EventIdTraits>;
using BlobId = TypedId<BlobIdTraits>;

// The 32-byte request digest of a mutation, in the byte order of its text.
struct RequestDigest {
  std::array<std::uint8_t, 32> bytes;

  // Exactly 64 lowercase hexadecimal digits; anything else is InvalidArgument
  // "request digest must be exactly 64 lowercase hexadecimal characters".
  static Result<RequestDigest> parse(std::string_view text);

  friend auto operator<=>(const RequestDigest&, const RequestDigest&) = default;
  friend bool operator==(const RequestDigest&, const RequestDigest&) = default;
};

// The positions start up to but not including end; always start < end.
struct HalfOpenRangeArgument {
  std::uint64_t start;
  std::uint64_t end;

  // "START:END": each an optional "+" and one or more decimal digits that fit
  // in 64 bits, START < END. Refusals are InvalidArgument with one of "range
  // must be written as START:END", "range START must be an unsigned integer",
  // "range END must be an unsigned integer", "range must be nonempty with
  // START less than END".
  static Result<HalfOpenRangeArgument> parse(std::string_view text);

  friend auto operator<=>(const HalfOpenRangeArgument&, const HalfOpenRangeArgument&) = default;
  friend bool operator==(const HalfOpenRangeArgument&, const HalfOpenRangeArgument&) = default;
};

}  // namespace quorl::cli
