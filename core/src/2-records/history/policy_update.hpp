// CapturePolicyUpdateRequestV1: the exact request to change a Workspace's
// Capture Policy.
//
// It names an optional expected current policy, guarding against a
// concurrent change, and four lists of edits: paths to track, scopes to stop
// tracking (untrack), scopes to add as exclusions (exclude) and exclusion
// rules to remove (include). The request is canonical by construction: make()
// sorts every list and merges repeated entries, so requests that differ only
// in order or repetition are equal and encode to the same bytes.
//
// Canonical bytes (big-endian), written inside a larger record:
//   u8 version (1); expected policy as a presence byte and, when present, its
//   32-byte digest; u32 track count, then per path a u32 length and the
//   bytes; then the untrack, exclude and include lists, each a u32 count and
//   per scope its kind code (u8), a u32 length and the path bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "history/reader.hpp"

namespace quorl::history {

inline constexpr std::uint8_t kPolicyUpdateVersion = 1;
inline constexpr std::size_t kMaxPolicyUpdateTrackPaths = 1'000'000;
inline constexpr std::size_t kMaxPolicyUpdateScopes = 65'536;

class CapturePolicyUpdateRequestV1 {
 public:
  using Scopes = std::vector<capture_policy::ExcludedScope>;

  // Checks the track paths against the path rules (not the live-source rule),
  // then each scope list; sorts each list and merges repeats; refuses a
  // request without any edit. Every failure is InvalidArgument.
  static Result<CapturePolicyUpdateRequestV1> make(std::optional<capture_policy::CapturePolicyId> expected,
                                                   std::vector<std::string> track, Scopes untrack,
                                                   Scopes exclude, Scopes include);

  // Appends the canonical bytes.
  void encode_into(canonical::Writer& out) const;
  // Reads one request and leaves the reader after its last include scope; the
  // enclosing record checks the end. Stored lists must already be strictly
  // ascending. Failures read "invalid history object: {}".
  static Result<CapturePolicyUpdateRequestV1> decode_from(HistoryReader& reader);

  const std::optional<capture_policy::CapturePolicyId>& expected() const { return expected_; }
  const std::vector<std::string>& track() const { return track_; }
  const Scopes& untrack() const { return untrack_; }
  const Scopes& exclude() const { return exclude_; }
  const Scopes& include() const { return include_; }

  // Field by field in this order: expected, track, untrack, exclude, include.
  friend bool operator==(const CapturePolicyUpdateRequestV1&, const CapturePolicyUpdateRequestV1&) = default;

 private:
  CapturePolicyUpdateRequestV1(std::optional<capture_policy::CapturePolicyId> expected,
                               std::vector<std::string> track, Scopes untrack, Scopes exclude, Scopes include)
      : expected_(expected),
        track_(std::move(track)),
        untrack_(std::move(untrack)),
        exclude_(std::move(exclude)),
        include_(std::move(include)) {}

  std::optional<capture_policy::CapturePolicyId> expected_;
  std::vector<std::string> track_;
  Scopes untrack_;
  Scopes exclude_;
  Scopes include_;
};

// Validates one scope list ("untrack", "exclude" or "include" as `label`),
// then sorts it in scope order and merges equal neighbours.
Result<void> canonicalize_policy_update_scopes(std::string_view label,
                                               std::vector<capture_policy::ExcludedScope>& scopes);
// The codec of one scope list.
void write_policy_update_scopes(canonical::Writer& out, const std::vector<capture_policy::ExcludedScope>& scopes);
Result<std::vector<capture_policy::ExcludedScope>> read_policy_update_scopes(HistoryReader& reader,
                                                                             std::string_view label);

}  // namespace quorl::history
