// Value types of Integration named across the system: the typed identifiers
// of Integration Plans, Conflict Sets and Conflict Resolutions, and the
// 32-byte fingerprint that names one Conflict.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "../digest.hpp"
#include "../typed_id.hpp"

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

}  // namespace quorl::integration
