// intent::IntentReservation: the immutable record (kind `intent`) in which a
// Run declares what it means to work on: an operation token, a summary,
// free-text targets, path scopes and tags. A declaration for coordination,
// not a claim on bytes.
//
// Invariants: the operation is 1 to 64 bytes of [a-z][a-z0-9_-]; the summary
// 1 to 4096 bytes of UTF-8; at most 64 targets (each 1 to 1024 bytes of UTF-8
// without control bytes or DEL, and not only whitespace), 32 path scopes and
// 64 tags (each [a-z0-9][a-z0-9._:/-]{0,63}); each list strictly ascending (so
// free of duplicates); and at least one of the three lists is not empty.
//
// Targets are stored as given; normalize_intent_target() gives the form in
// which they are matched and shown.
//
// Canonical bytes (lengths and counts u32 big-endian, no version byte):
//   nonce 16 | Run digest 32 | operation | summary |
//   target count, targets | scope count, (kind u8, path length, path)... |
//   tag count, tags
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "lease/scope.hpp"

namespace quorl::intent {

using Nonce = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kMaxOperationBytes = 64;
inline constexpr std::size_t kMaxSummaryBytes = 4096;
inline constexpr std::size_t kMaxTargets = 64;
inline constexpr std::size_t kMaxTargetBytes = 1024;
inline constexpr std::size_t kMaxScopes = 32;
inline constexpr std::size_t kMaxTags = 64;
inline constexpr std::size_t kMaxTagBytes = 64;

// Drops leading and trailing whitespace (tab, line feed, form feed, carriage
// return, space; not 0x0B), turns every inner run of it into one space and
// ASCII capitals into small letters. Every other byte passes unchanged, so
// UTF-8 input gives UTF-8 output.
std::string normalize_intent_target(std::string_view target);

// InvalidArgument "Intent tag count is {n}; maximum is 64" above 64 tags.
Result<void> validate_collection_size(std::size_t tag_count);

// Success when every element is strictly greater than the one before it;
// else UnsupportedObjectFormat
// "invalid Intent Reservation object: {label} are not strictly sorted".
Result<void> require_strict_order(std::string_view label, const std::vector<std::string>& items);
Result<void> require_strict_order(std::string_view label,
                                  const std::vector<lease::LeaseScope>& items);

// UnsupportedObjectFormat "invalid Intent Reservation object: {message}".
error::Error invalid_encoding(std::string_view message);

class IntentReservation {
 public:
  // Validates, then sorts each list and drops exact duplicates; the first
  // failing check is returned as InvalidArgument. Scopes are valid by
  // construction and are not checked again.
  static Result<IntentReservation> make(const Nonce& nonce, const history::RunId& run,
                                        std::string operation, std::string summary,
                                        std::vector<std::string> targets,
                                        std::vector<lease::LeaseScope> scopes,
                                        std::vector<std::string> tags);

  // Strict: accepts exactly the bytes encode_canonical() writes (lists
  // already strictly ascending), else UnsupportedObjectFormat
  // "invalid Intent Reservation object: {reason}". A constructor failure
  // appears inside that text with its complete displayed message.
  static Result<IntentReservation> decode_canonical(std::string_view bytes);

  std::string encode_canonical() const;
  // BLAKE3 over "quorl:intent-reservation:v1", one zero byte and the
  // canonical bytes.
  IntentReservationId id() const;

  const Nonce& nonce() const { return nonce_; }
  const history::RunId& run() const { return run_; }
  const std::string& operation() const { return operation_; }
  const std::string& summary() const { return summary_; }
  const std::vector<std::string>& targets() const { return targets_; }
  const std::vector<lease::LeaseScope>& scopes() const { return scopes_; }
  const std::vector<std::string>& tags() const { return tags_; }

  friend bool operator==(const IntentReservation&, const IntentReservation&) = default;

 private:
  IntentReservation(const Nonce& nonce, const history::RunId& run) : nonce_(nonce), run_(run) {}

  Nonce nonce_;
  history::RunId run_;
  std::string operation_;
  std::string summary_;
  std::vector<std::string> targets_;
  std::vector<lease::LeaseScope> scopes_;
  std::vector<std::string> tags_;
};

}  // namespace quorl::intent
