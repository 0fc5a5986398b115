// The Workspace record: the file `record` of a container, which binds the
// container to its Run and its Checkpoints.
//
// Exactly 154 bytes, integers big-endian:
//   offset  length  field
//        0       8  magic "QUORLWS" 00
//        8       2  version (1; there is no other)
//       10      16  Workspace ID
//       26      32  Run digest (the field fixes the kind run)
//       58      32  base Checkpoint digest (kind checkpoint)
//       90      32  last Checkpoint digest (kind checkpoint)
//      122      32  checksum: BLAKE3 of "quorl:workspace-record:v1", one
//                   zero byte and bytes 0..121
//
// The decoder accepts exactly what the encoder writes. It judges, first
// failure wins: the length ("expected exactly 154 bytes, found {n}"), the
// magic ("magic does not identify a QUORL Workspace record"), the version
// ("unsupported Workspace record version {v}"), the checksum ("checksum does
// not match record bytes"). It answers a reason text that its callers wrap;
// it never looks the Run or the Checkpoints up.
//
// The record is never edited in place: a new one is written whole under a
// staging name and renamed over the old.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

inline constexpr std::size_t kRecordBytes = 154;
inline constexpr std::string_view kRecordDomain = "quorl:workspace-record:v1";

// `base_checkpoint` and `last_checkpoint` are of kind checkpoint (only their
// digests are stored). The last Checkpoint is the one the root was last
// made equal to: the start Checkpoint at creation, later the latest capture.
struct WorkspaceRecord {
  history::RunId run;
  id::ObjectId base_checkpoint;
  id::ObjectId last_checkpoint;
  WorkspaceId workspace_id;

  // The 154-byte image.
  std::string encode() const;
  // The record of a whole record file, or the first rule it breaks.
  static ReasonResult<WorkspaceRecord> decode(std::string_view bytes);

  friend bool operator==(const WorkspaceRecord&, const WorkspaceRecord&) = default;
};

}  // namespace quorl::workspace
