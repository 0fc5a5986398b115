// The canonical request of a Workspace creation: what its local-operation
// receipt holds before any side effect, and again, byte for byte, as the
// result once the Workspace is published.
//
// The request is the four fields of the record the creation writes; it is
// the same 113 bytes as request and as result:
//   offset  length  field
//        0       1  version (1; there is no other)
//        1      32  Run digest (the field fixes the kind run)
//       33      16  Workspace ID
//       49      32  base Checkpoint digest (kind checkpoint)
//       81      32  last Checkpoint digest (kind checkpoint)
// No magic and no checksum: the receipt that holds the bytes protects them.
//
// The decoder accepts exactly what the encoder writes. It judges the length
// ("Workspace create {word} must contain exactly 113 bytes"), then the
// version ("unsupported Workspace create {word} version {v}"), where word
// says which of the receipt's two payloads was read: "request" or
// "result". It answers a reason text that its callers wrap; it never looks
// the Run or the Checkpoints up. Pure: nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "workspace/ids.hpp"
#include "workspace/record.hpp"

namespace quorl::workspace {

inline constexpr std::string_view kWorkspaceCreateFamily = "workspace.create";
inline constexpr std::size_t kWorkspaceCreateRequestBytes = 113;
inline constexpr std::uint8_t kWorkspaceCreateVersion = 1;

// Which payload of the receipt is decoded, for the decoder's texts.
enum class WorkspaceCreatePayload : std::uint8_t { Request, Result };
// "request" or "result".
std::string_view as_str(WorkspaceCreatePayload payload);

// Run, base and last Checkpoint, and the Workspace ID derived from the
// creation's local operation ID. At creation the base is the Run's base
// and the last is the Checkpoint the root starts from.
struct WorkspaceCreateRequest {
  history::RunId run;
  WorkspaceId workspace_id;
  id::ObjectId base_checkpoint;  // kind checkpoint
  id::ObjectId last_checkpoint;  // kind checkpoint

  // The record a container of this request holds.
  WorkspaceRecord record() const;

  friend bool operator==(const WorkspaceCreateRequest&, const WorkspaceCreateRequest&) = default;
};

// The 113 bytes, unvalidated: requests come from preparation or a decode.
std::string encode_workspace_create_record(const WorkspaceCreateRequest& request);
// The request, or the first fault, worded for `payload`.
ReasonResult<WorkspaceCreateRequest> decode_workspace_create_request(
    std::string_view bytes, WorkspaceCreatePayload payload = WorkspaceCreatePayload::Request);

}  // namespace quorl::workspace
