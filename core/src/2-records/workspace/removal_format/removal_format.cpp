/*
 * Encodes and decodes the fixed-size byte forms of a Workspace removal (request, result and
 * marker) and builds and parses the entry names that go with them. Each decoder checks the total
 * length first, which is what lets the helpers read at fixed offsets without bounds checks of
 * their own. Encoders append fields in sequence while decoders use the offset constants, so the
 * two must change together. A result is accepted only against the request it answers, and a marker
 * carries a checksum over all its earlier bytes. Nothing here keeps state between calls.
 */
#include "workspace/removal_format/removal_format.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {
namespace {

constexpr std::string_view kPendingPrefix = ".workspace-remove-pending-";
constexpr std::string_view kDeletingPrefix = ".workspace-remove-deleting-";
constexpr std::string_view kCommittedPrefix = ".workspace-remove-committed-";
// workspace_removal_operation_of does not look for this prefix, so the name of a staged marker
// yields no operation ID there.
constexpr std::string_view kMarkerStagePrefix = ".workspace-remove-marker-stage-";

// Offsets of the request's fields.
constexpr std::size_t kRequestIdAt = 1;
constexpr std::size_t kRequestForceAt = 17;
constexpr std::size_t kRequestAbandonAt = 18;
constexpr std::size_t kRequestOriginAt = 19;
constexpr std::size_t kRequestDeviceAt = 20;
constexpr std::size_t kRequestInodeAt = 28;
// The kind is one byte at offset 36, which makes the request 1 + 16 + 3 + 8 + 8 + 1 = 37 bytes
// long.
constexpr std::size_t kRequestKindAt = 36;

// Offsets of the result's fields.
constexpr std::size_t kResultIdAt = 1;
constexpr std::size_t kResultRemovedAt = 17;
constexpr std::size_t kResultForcedAt = 18;

// Offsets of the marker's fields.
constexpr std::size_t kMarkerVersionAt = 8;
// Fixed at 9 because an 8-byte magic and the version byte come first; the two 32-byte digests then
// put the checksum at 73.
constexpr std::size_t kMarkerOperationAt = 9;
constexpr std::size_t kMarkerDigestAt = 41;
constexpr std::size_t kMarkerChecksumAt = 73;

// The cast matters where char is signed: byte FF must read as 255, or its sign bits would spill
// into the wider value u64_at builds.
std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// Big-endian: each step shifts the earlier bytes up by eight bits, so six zero bytes followed by
// 01 02 give 1 * 256 + 2 = 258.
std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | byte_at(bytes, at + i);
  return value;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_at(std::string_view bytes, std::size_t at) {
  std::array<std::uint8_t, N> out;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, N, out.begin());
  return out;
}

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& bytes) {
  return encoding::hex_lower({reinterpret_cast<const char*>(bytes.data()), N});
}

// A byte such as 2 is refused and not read as true, so each flag value has just one encoding.
ReasonResult<bool> flag_at(std::string_view bytes, std::size_t at, std::string_view label) {
  const std::uint8_t value = byte_at(bytes, at);
  if (value > 1) return std::unexpected(format("{} flag must be zero or one", label));
  return value == 1;
}

digest::Digest marker_checksum(std::string_view head) {
  return digest::domain_hash(kWorkspaceRemovalMarkerDomain, head);
}

}  // namespace

// Writes the flags as given; a request with abandon set must also have force set, or
// decode_workspace_removal_request refuses the bytes.
std::string encode_workspace_removal_request(const WorkspaceRemovalRequest& request) {
  canonical::Writer out;
  out.u8(kWorkspaceRemovalVersion)
      .raw(request.workspace_id.bytes)
      .u8(request.force ? 1 : 0)
      .u8(request.abandon ? 1 : 0)
      .u8(static_cast<std::uint8_t>(request.origin))
      .u64(request.device)
      .u64(request.inode)
      .u8(object::code(request.kind));
  return std::move(out).take();
}

ReasonResult<WorkspaceRemovalRequest> decode_workspace_removal_request(std::string_view bytes) {
  if (bytes.size() != kWorkspaceRemovalRequestBytes)
    return std::unexpected(format("Workspace removal request must contain exactly {} bytes",
                                  kWorkspaceRemovalRequestBytes));
  if (byte_at(bytes, 0) != kWorkspaceRemovalVersion)
    return std::unexpected(format("unsupported Workspace removal request version {}", byte_at(bytes, 0)));
  WorkspaceRemovalRequest request;
  request.workspace_id.bytes = array_at<16>(bytes, kRequestIdAt);
  auto force = flag_at(bytes, kRequestForceAt, "Workspace removal force");
  if (!force) return std::unexpected(std::move(force.error()));
  auto abandon = flag_at(bytes, kRequestAbandonAt, "Workspace removal abandon");
  if (!abandon) return std::unexpected(std::move(abandon.error()));
  // The bare tests above ask whether decoding succeeded; the stars here read the flag values
  // themselves.
  if (*abandon && !*force) return std::unexpected(std::string("Workspace abandonment request must also be forced"));
  request.force = *force;
  request.abandon = *abandon;
  const std::uint8_t origin = byte_at(bytes, kRequestOriginAt);
  // The range is checked before the cast so that no unknown origin enters the request. Every code
  // between the two ends passes, so the enumerators must stay contiguous, with these two as the
  // lowest and highest.
  if (origin < static_cast<std::uint8_t>(WorkspaceRemovalOrigin::Container) ||
      origin > static_cast<std::uint8_t>(WorkspaceRemovalOrigin::LegacyDeleting))
    return std::unexpected(format("unsupported Workspace removal origin code {}", origin));
  request.origin = static_cast<WorkspaceRemovalOrigin>(origin);
  request.device = u64_at(bytes, kRequestDeviceAt);
  request.inode = u64_at(bytes, kRequestInodeAt);
  auto kind = object::entry_kind_from_code(byte_at(bytes, kRequestKindAt));
  if (!kind) return std::unexpected(kind.error().message());
  request.kind = *kind;
  return request;
}

// The removed flag is the constant 1, since a result describes a completed removal. The forced
// flag comes from forced(), the same call check_workspace_removal_result compares against.
std::string encode_workspace_removal_result(const WorkspaceRemovalRequest& request) {
  canonical::Writer out;
  out.u8(kWorkspaceRemovalVersion).raw(request.workspace_id.bytes).u8(1).u8(request.forced() ? 1 : 0);
  return std::move(out).take();
}

ReasonResult<WorkspaceRemovalResult> check_workspace_removal_result(std::string_view bytes,
                                                                    const WorkspaceRemovalRequest& request) {
  if (bytes.size() != kWorkspaceRemovalResultBytes)
    return std::unexpected(format("Workspace removal result must contain exactly {} bytes",
                                  kWorkspaceRemovalResultBytes));
  if (byte_at(bytes, 0) != kWorkspaceRemovalVersion)
    return std::unexpected(format("unsupported Workspace removal result version {}", byte_at(bytes, 0)));
  auto removed = flag_at(bytes, kResultRemovedAt, "Workspace removal result removed");
  if (!removed) return std::unexpected(std::move(removed.error()));
  auto forced = flag_at(bytes, kResultForcedAt, "Workspace removal result forced");
  if (!forced) return std::unexpected(std::move(forced.error()));
  // A zero flag is well formed and passes flag_at, but it would describe a removal that did not
  // happen.
  if (!*removed) return std::unexpected(std::string("completed Workspace removal result must report removed=true"));
  WorkspaceRemovalResult result{WorkspaceId{array_at<16>(bytes, kResultIdAt)}, *forced};
  // A well-formed result can still belong to another request, so both the Workspace ID and the
  // forced flag must agree with this one.
  if (result.workspace_id != request.workspace_id || result.forced != request.forced())
    return std::unexpected(std::string("Workspace removal receipt does not match its canonical request"));
  return result;
}

std::string encode_workspace_removal_marker(const WorkspaceRemovalMarker& marker) {
  canonical::Writer out;
  out.raw(kWorkspaceRemovalMarkerMagic)
      .u8(kWorkspaceRemovalVersion)
      .raw(marker.operation_id)
      .raw(marker.request_digest);
  std::string bytes = std::move(out).take();
  // Taken while bytes holds only the 73 bytes before the checksum; appending first would make the
  // decoder compute a different hash.
  const digest::Digest checksum = marker_checksum(bytes);
  bytes.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return bytes;
}

ReasonResult<WorkspaceRemovalMarker> decode_workspace_removal_marker(std::string_view bytes) {
  if (bytes.size() != kWorkspaceRemovalMarkerBytes)
    return std::unexpected(format("Workspace removal marker must contain exactly {} bytes",
                                  kWorkspaceRemovalMarkerBytes));
  if (bytes.substr(0, kWorkspaceRemovalMarkerMagic.size()) != kWorkspaceRemovalMarkerMagic)
    return std::unexpected(std::string("Workspace removal marker has the wrong magic"));
  if (byte_at(bytes, kMarkerVersionAt) != kWorkspaceRemovalVersion)
    return std::unexpected(
        format("unsupported Workspace removal marker version {}", byte_at(bytes, kMarkerVersionAt)));
  // Checked before the operation ID and request digest are extracted, so a damaged marker yields
  // neither.
  if (marker_checksum(bytes.substr(0, kMarkerChecksumAt)) != array_at<32>(bytes, kMarkerChecksumAt))
    return std::unexpected(std::string("Workspace removal marker checksum does not match its contents"));
  return WorkspaceRemovalMarker{array_at<32>(bytes, kMarkerOperationAt), array_at<32>(bytes, kMarkerDigestAt)};
}

// The operation ID in the name keeps two removals of the same Workspace apart.
// workspace_removal_operation_of relies on this exact shape: 32 hex digits, a dash, 64 hex digits.
std::string workspace_removal_pending_name(const WorkspaceId& workspace_id, const digest::Digest& operation_id) {
  return std::string(kPendingPrefix) + hex_of(workspace_id.bytes) + "-" + hex_of(operation_id);
}

std::string workspace_removal_deleting_name(const WorkspaceId& workspace_id, const digest::Digest& operation_id) {
  return std::string(kDeletingPrefix) + hex_of(workspace_id.bytes) + "-" + hex_of(operation_id);
}

std::string workspace_removal_committed_name(const digest::Digest& operation_id) {
  return std::string(kCommittedPrefix) + hex_of(operation_id);
}

std::string workspace_removal_marker_stage_name(const digest::Digest& operation_id) {
  return std::string(kMarkerStagePrefix) + hex_of(operation_id);
}

// Recovers the operation ID from a committed, pending or deleting name, and gives nullopt for any
// other name, so it can be run over unrelated entries.
std::optional<digest::Digest> workspace_removal_operation_of(std::string_view name) {
  constexpr std::size_t kWorkspaceDigits = 32;
  constexpr std::size_t kOperationDigits = 64;
  std::string_view operation;
  if (name.starts_with(kCommittedPrefix)) {
    // The committed form holds no Workspace ID, so everything after the prefix is handed to
    // decode_hex_32.
    operation = name.substr(kCommittedPrefix.size());
  } else {
    const std::string_view prefix = name.starts_with(kPendingPrefix)    ? kPendingPrefix
                                    : name.starts_with(kDeletingPrefix) ? kDeletingPrefix
                                                                        : std::string_view();
    // The exact length is required before any slicing, which keeps the index of the dash in range.
    // A pending name has 26 + 32 + 1 + 64 = 123 characters.
    if (prefix.empty() || name.size() != prefix.size() + kWorkspaceDigits + 1 + kOperationDigits) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    // The Workspace digits are validated but not returned; a name with a malformed ID counts as
    // unrelated.
    if (!decode_hex_16(rest.substr(0, kWorkspaceDigits)) || rest[kWorkspaceDigits] != '-') return std::nullopt;
    operation = rest.substr(kWorkspaceDigits + 1);
  }
  auto decoded = decode_hex_32(operation);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Holds no operation ID, so every removal of one Workspace maps to the same name, unlike
// workspace_removal_pending_name.
std::string pending_name(const WorkspaceId& workspace_id) {
  return std::string(kLegacyPendingPrefix) + hex_of(workspace_id.bytes);
}

std::string deleting_name(const WorkspaceId& workspace_id) {
  return std::string(kLegacyDeletingPrefix) + hex_of(workspace_id.bytes);
}

std::string workspace_temporary_entry_path(std::string_view control_path, std::string_view name) {
  return unix_fs::join_path(unix_fs::join_path(control_path, kTemporaryName), name);
}

// Built from the legacy name, so it does not lead to an entry named by
// workspace_removal_pending_name.
std::string workspace_pending_path(std::string_view control_path, const WorkspaceId& workspace_id) {
  return workspace_temporary_entry_path(control_path, pending_name(workspace_id));
}

std::string workspace_deleting_path(std::string_view control_path, const WorkspaceId& workspace_id) {
  return workspace_temporary_entry_path(control_path, deleting_name(workspace_id));
}

}  // namespace quorl::workspace
