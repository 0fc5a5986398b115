// The byte formats of a Workspace removal or abandonment and the names its
// state takes in the control directory's `tmp`.
//
// A removal runs under a local-operation receipt: the receipt holds the
// 37-byte request before any side effect and the 19-byte result after the
// last one, and a 105-byte marker file published in `tmp` says that the
// removal crossed its destructive boundary. Everything here is pure: the
// codecs never touch a file and never fail on encoding.
//
//   request (37): version 1 | Workspace ID (16) | force | abandon | origin |
//                 device (u64) | inode (u64) | entry kind
//   result  (19): version 1 | Workspace ID (16) | removed (1) | forced
//   marker (105): "QUORLWRM" | version 1 | operation ID (32) |
//                 request digest (32) | checksum (32)
//
// Integers are big-endian, identities raw bytes. The flags are 0 or 1, and
// abandon is 1 only together with force. The marker's checksum is BLAKE3 of
// its domain, one zero byte and the 73 bytes before it; a marker names no
// Workspace, only the one receipt it belongs to.
//
// Decoders check fields in the order of the layout and stop at the first
// fault, answering a reason text: the caller chooses the error (a damaged
// receipt is reported as a damaged local-operation namespace, never
// repaired).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "object/object.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

inline constexpr std::size_t kWorkspaceRemovalRequestBytes = 37;
inline constexpr std::size_t kWorkspaceRemovalResultBytes = 19;
inline constexpr std::size_t kWorkspaceRemovalMarkerBytes = 105;
inline constexpr std::uint8_t kWorkspaceRemovalVersion = 1;
inline constexpr std::string_view kWorkspaceRemovalMarkerMagic = "QUORLWRM";
inline constexpr std::string_view kWorkspaceRemovalMarkerDomain = "quorl:workspace-remove-marker:v1";
// The receipt families of a removal and of an abandonment.
inline constexpr std::string_view kWorkspaceRemoveFamily = "workspace.remove";
inline constexpr std::string_view kWorkspaceAbandonFamily = "workspace.abandon";
// The permission bits of a marker file and of its staging file.
inline constexpr std::uint32_t kWorkspaceRemovalMarkerMode = 0600;

// Where the removal target was found.
enum class WorkspaceRemovalOrigin : std::uint8_t {
  Container = 1,       // the live container in `workspaces`
  LegacyPending = 2,   // ".remove-pending-" W in `tmp`
  LegacyDeleting = 3,  // ".remove-deleting-" W in `tmp`
};

struct WorkspaceRemovalRequest {
  WorkspaceId workspace_id;
  std::uint64_t device = 0;  // of the target when the request was prepared
  std::uint64_t inode = 0;
  object::EntryKind kind = object::EntryKind::Directory;
  WorkspaceRemovalOrigin origin = WorkspaceRemovalOrigin::Container;
  bool force = false;    // discard uncheckpointed content
  bool abandon = false;  // no history guard; only with force

  // What byte 18 of the result must say: force or abandon.
  bool forced() const { return force || abandon; }

  friend bool operator==(const WorkspaceRemovalRequest&, const WorkspaceRemovalRequest&) = default;
};

// The 37 bytes, unvalidated: requests come from preparation or a decode.
std::string encode_workspace_removal_request(const WorkspaceRemovalRequest& request);
// The request, or the first fault: "Workspace removal request must contain
// exactly 37 bytes", "unsupported Workspace removal request version {}",
// "Workspace removal force flag must be zero or one", the same for
// abandon, "Workspace abandonment request must also be forced",
// "unsupported Workspace removal origin code {}", and for the kind the
// text of the InvalidTree error ("invalid Tree object: unknown entry kind
// code {}").
ReasonResult<WorkspaceRemovalRequest> decode_workspace_removal_request(std::string_view bytes);

// What a completed removal's result says beyond removed=true.
struct WorkspaceRemovalResult {
  WorkspaceId workspace_id;
  bool forced = false;

  friend bool operator==(const WorkspaceRemovalResult&, const WorkspaceRemovalResult&) = default;
};

// The 19 bytes a completed removal of `request` stores: its Workspace ID,
// removed 1, forced 1 when the request forces or abandons.
std::string encode_workspace_removal_result(const WorkspaceRemovalRequest& request);
// The result stored for `request`, or the first fault: "Workspace removal
// result must contain exactly 19 bytes", "unsupported Workspace removal
// result version {}", "Workspace removal result removed flag must be zero
// or one", the same for forced, "completed Workspace removal result must
// report removed=true", "Workspace removal receipt does not match its
// canonical request" (another Workspace, or forced not as the request).
ReasonResult<WorkspaceRemovalResult> check_workspace_removal_result(std::string_view bytes,
                                                                    const WorkspaceRemovalRequest& request);

// The receipt a marker binds: its operation ID and request digest, as raw
// digest bytes.
struct WorkspaceRemovalMarker {
  digest::Digest operation_id;
  digest::Digest request_digest;

  friend bool operator==(const WorkspaceRemovalMarker&, const WorkspaceRemovalMarker&) = default;
};

std::string encode_workspace_removal_marker(const WorkspaceRemovalMarker& marker);
// The marker, or the first fault: "Workspace removal marker must contain
// exactly 105 bytes", "Workspace removal marker has the wrong magic",
// "unsupported Workspace removal marker version {}", "Workspace removal
// marker checksum does not match its contents".
ReasonResult<WorkspaceRemovalMarker> decode_workspace_removal_marker(std::string_view bytes);

// Reserved names in `tmp`; W is the Workspace ID's 32 hex digits, O the
// operation ID's 64.
// ".workspace-remove-pending-" W "-" O (123 bytes): a guarded removal's
// target after staging, before its clean check passed.
std::string workspace_removal_pending_name(const WorkspaceId& workspace_id, const digest::Digest& operation_id);
// ".workspace-remove-deleting-" W "-" O (124 bytes): the target after its
// commit, being purged.
std::string workspace_removal_deleting_name(const WorkspaceId& workspace_id, const digest::Digest& operation_id);
// ".workspace-remove-committed-" O (92 bytes): the marker file.
std::string workspace_removal_committed_name(const digest::Digest& operation_id);
// ".workspace-remove-marker-stage-" O (95 bytes): the marker's staging file.
std::string workspace_removal_marker_stage_name(const digest::Digest& operation_id);
// The O of a pending, deleting or committed name, exactly as the builders
// above write it; none for every other name, a malformed one included.
std::optional<digest::Digest> workspace_removal_operation_of(std::string_view name);
// ".remove-pending-" W (48 bytes) and ".remove-deleting-" W (49 bytes): the
// names older versions gave a removal of one Workspace.
inline constexpr std::string_view kLegacyPendingPrefix = ".remove-pending-";
inline constexpr std::string_view kLegacyDeletingPrefix = ".remove-deleting-";
std::string pending_name(const WorkspaceId& workspace_id);
std::string deleting_name(const WorkspaceId& workspace_id);

// The control directory's path joined with "tmp" and `name`: how messages
// show an entry of `tmp`, which is never opened by path.
std::string workspace_temporary_entry_path(std::string_view control_path, std::string_view name);
// The same for the legacy pending and deleting names of `workspace_id`.
std::string workspace_pending_path(std::string_view control_path, const WorkspaceId& workspace_id);
std::string workspace_deleting_path(std::string_view control_path, const WorkspaceId& workspace_id);

}  // namespace quorl::workspace
