/*
 * Builds, writes and reads Capture Policy update requests so that equal requests have equal bytes.
 * make() is the only way to a request: it checks, sorts and merges the lists it is given.
 * decode_from() is stricter about order, refusing stored lists that are unsorted or repeat an
 * entry, and then passes them through make() for the remaining rules. The scope list functions are
 * shared by the three scope lists, with a label that tells them apart in messages.
 */
#include "history/policy_update.hpp"

#include <algorithm>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::history {
namespace {

using capture_policy::ExcludedScope;
using capture_policy::ScopeKind;

error::Error invalid_argument(std::string reason) { return error::Error::invalid_argument(std::move(reason)); }

// Both limit messages serve make() and the decoder, which wrap the same text in different errors.
std::string too_many_scopes(std::size_t count, std::string_view label) {
  return format("Capture Policy update has {} {} scopes; maximum is {}", count, label, kMaxPolicyUpdateScopes);
}

std::string too_many_track_paths(std::size_t count) {
  return format("Capture Policy update has {} track paths; maximum is {}", count, kMaxPolicyUpdateTrackPaths);
}

}  // namespace

Result<void> canonicalize_policy_update_scopes(std::string_view label, std::vector<ExcludedScope>& scopes) {
  // The limit counts entries before merging, so 65,537 copies of one scope are refused although
  // they would merge into one.
  if (scopes.size() > kMaxPolicyUpdateScopes) return fail(invalid_argument(too_many_scopes(scopes.size(), label)));
  for (const ExcludedScope& scope : scopes) QUORL_CHECK(scope.validate());
  // Sorting must come before the merge, because std::unique only drops neighbours that are equal.
  // A list refused above is left unchanged.
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  return ok();
}

Result<CapturePolicyUpdateRequestV1> CapturePolicyUpdateRequestV1::make(
    std::optional<capture_policy::CapturePolicyId> expected, std::vector<std::string> track, Scopes untrack,
    Scopes exclude, Scopes include) {
  // As with scopes, repeated paths count towards the limit.
  if (track.size() > kMaxPolicyUpdateTrackPaths) return fail(invalid_argument(too_many_track_paths(track.size())));
  // Only the path rules: a request may name paths that a live policy would refuse.
  for (const std::string& path : track) QUORL_CHECK(capture_policy::validate_capture_policy_path(path, false));
  // For example, {"b", "a", "b"} becomes {"a", "b"}. The decoder requires this same order of
  // std::string comparison, so changing it would make stored requests unreadable.
  std::sort(track.begin(), track.end());
  track.erase(std::unique(track.begin(), track.end()), track.end());
  QUORL_CHECK(canonicalize_policy_update_scopes("untrack", untrack));
  QUORL_CHECK(canonicalize_policy_update_scopes("exclude", exclude));
  QUORL_CHECK(canonicalize_policy_update_scopes("include", include));
  // An expected policy alone is not an edit, so a request holding only that is refused too.
  if (track.empty() && untrack.empty() && exclude.empty() && include.empty())
    return fail(invalid_argument("Capture Policy update request requires at least one edit"));
  return CapturePolicyUpdateRequestV1(expected, std::move(track), std::move(untrack), std::move(exclude),
                                      std::move(include));
}

void write_policy_update_scopes(canonical::Writer& out, const std::vector<ExcludedScope>& scopes) {
  // A list that went through make() has at most 65,536 scopes, so its count fits in the u32. This
  // function does not check the limit or the order itself; a list that breaks either would be
  // refused on reading.
  out.u32(static_cast<std::uint32_t>(scopes.size()));
  for (const ExcludedScope& scope : scopes) out.u8(capture_policy::code(scope.kind)).bytes(scope.path);
}

void CapturePolicyUpdateRequestV1::encode_into(canonical::Writer& out) const {
  out.u8(kPolicyUpdateVersion).presence(expected_.has_value());
  if (expected_) out.raw(expected_->digest());
  out.u32(static_cast<std::uint32_t>(track_.size()));
  for (const std::string& path : track_) out.bytes(path);
  // No marker says which list follows, so the order untrack, exclude, include must match
  // decode_from(). An empty list still writes its zero count.
  write_policy_update_scopes(out, untrack_);
  write_policy_update_scopes(out, exclude_);
  write_policy_update_scopes(out, include_);
}

Result<std::vector<ExcludedScope>> read_policy_update_scopes(HistoryReader& reader, std::string_view label) {
  const std::uint32_t count = QUORL_TRY(reader.read_u32(format("Capture Policy update {} scope count", label)));
  // Checked before any scope is read, so an excessive count fails at once.
  if (count > kMaxPolicyUpdateScopes) return fail(invalid_encoding(too_many_scopes(count, label)));

  const std::string kind_label = format("Capture Policy update {} scope kind", label);
  const std::string path_label = format("Capture Policy update {} scope path", label);
  // The count is only a claim until the bytes are read: with 60,000 announced and 50 bytes left,
  // the reserve below asks for room for 10 scopes.
  std::vector<ExcludedScope> scopes;
  // Every scope takes at least its kind byte and 4-byte length.
  scopes.reserve(std::min<std::size_t>(count, reader.remaining() / 5));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t kind = QUORL_TRY(reader.read_u8(kind_label));
    // Must precede the cast below, which would turn any byte into a ScopeKind.
    if (kind != capture_policy::code(ScopeKind::Exact) && kind != capture_policy::code(ScopeKind::Prefix))
      return fail(invalid_encoding(format("Capture Policy update {} scope kind code {} is unsupported", label, kind)));
    ExcludedScope scope{static_cast<ScopeKind>(kind), QUORL_TRY(reader.read_bytes(path_label))};
    if (auto valid = scope.validate(); !valid) return fail(wrap_decode_failure(valid.error()));
    // Refuses equal neighbours as well as descending ones. If they were accepted, make() would
    // silently sort and merge them, and the request would encode to other bytes than those read.
    if (!scopes.empty() && !(scopes.back() < scope))
      return fail(invalid_encoding(format("Capture Policy update {} scopes are not strictly sorted", label)));
    scopes.push_back(std::move(scope));
  }
  return scopes;
}

Result<CapturePolicyUpdateRequestV1> CapturePolicyUpdateRequestV1::decode_from(HistoryReader& reader) {
  const std::uint8_t version = QUORL_TRY(reader.read_u8("Capture Policy update request version"));
  if (version != kPolicyUpdateVersion)
    return fail(invalid_encoding(format("unsupported Capture Policy update request version {}", version)));

  std::optional<capture_policy::CapturePolicyId> expected;
  // The condition tests whether a digest is present; a failed read has already returned through
  // QUORL_TRY. An absent digest leaves `expected` empty.
  if (auto digest = QUORL_TRY(reader.read_optional_digest("expected Capture Policy digest")))
    expected = capture_policy::CapturePolicyId::from_digest(*digest);

  const std::uint32_t track_count = QUORL_TRY(reader.read_u32("Capture Policy update track path count"));
  if (track_count > kMaxPolicyUpdateTrackPaths) return fail(invalid_encoding(too_many_track_paths(track_count)));
  std::vector<std::string> track;
  // Every path takes at least its 4-byte length.
  track.reserve(std::min<std::size_t>(track_count, reader.remaining() / 4));
  for (std::uint32_t i = 0; i < track_count; ++i) {
    std::string path = QUORL_TRY(reader.read_bytes("Capture Policy update track path"));
    // Order is checked before the path rules, so a list with both an invalid path and a wrong
    // order reports the order.
    if (!track.empty() && !(track.back() < path))
      return fail(invalid_encoding("Capture Policy update track paths are not strictly sorted"));
    track.push_back(std::move(path));
  }

  Scopes untrack = QUORL_TRY(read_policy_update_scopes(reader, "untrack"));
  Scopes exclude = QUORL_TRY(read_policy_update_scopes(reader, "exclude"));
  Scopes include = QUORL_TRY(read_policy_update_scopes(reader, "include"));

  // Field by field, in the order the request declares them; the track paths
  // meet the path rules here.
  auto request = make(expected, std::move(track), std::move(untrack), std::move(exclude), std::move(include));
  // The lists arrive sorted and free of repeats, so make() leaves them as they are. What it can
  // still refuse is a bad track path or a request whose four counts are all zero; its
  // InvalidArgument is turned into a decode failure here.
  if (!request) return fail(wrap_decode_failure(request.error()));
  return request;
}

}  // namespace quorl::history
