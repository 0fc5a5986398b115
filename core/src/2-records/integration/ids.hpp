// Value types of Integration named across the system: the typed identifiers
// of Integration Plans, Conflict Sets and Conflict Resolutions (typed_id.hpp),
// the 32-byte fingerprint that names one Conflict, and the kind check that the
// Integration records apply to the untyped identities they hold.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "id/typed_id.hpp"

namespace quorl::integration {

struct ConflictFingerprint {
  digest::Digest bytes;

  // Exactly 64 lowercase hex digits, no prefix; InvalidArgument
  // "invalid conflict fingerprint: {}" otherwise.
  static Result<ConflictFingerprint> parse(std::string_view text);
  std::string to_string() const;

  friend auto operator<=>(const ConflictFingerprint&, const ConflictFingerprint&) = default;
  friend bool operator==(const ConflictFingerprint&, const ConflictFingerprint&) = default;
};

// InvalidArgument "{label} {object} has kind {kind}, expected {expected}" unless
// `object` is of kind `expected`.
Result<void> require_kind(std::string_view label, const id::ObjectId& object, id::ObjectKind expected);

}  // namespace quorl::integration
