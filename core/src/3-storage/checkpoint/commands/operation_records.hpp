// The records the keyed checkpoint commands keep inside local-operation
// receipts: what a root capture and a materialisation commit to before they
// act (the canonical request, whose digest decides whether a retry is the
// same request) and what they produced (the exact result).
//
//   root-capture request  "QUORLCRQ" | version 1 | parent presence (1)
//                         | [parent digest (32)] | root Tree digest (32)
//                         | Checkpoint digest (32) | regular files | directories
//                         | symlinks | file bytes                 106 or 138 bytes
//   root-capture result   "QUORLCRO", as the request, then objects written
//                         | objects reused                       122 or 154 bytes
//   materialize request   "QUORLMRQ" | version (1: root mode 0755, 2: 0700)
//                         | Checkpoint digest (32) | parent device | parent inode
//                         | u32 n | destination (n)                   61 + n bytes
//   materialize result    "QUORLMRO" | version 1 | Checkpoint digest (32)
//                         | regular files | directories | symlinks | file bytes
//                         | u32 n | destination (n)                   77 + n bytes
//
// Counts are u64 and lengths u32, big-endian. Identities are raw digests;
// the field fixes the kind. No padding, no checksum, no trailing bytes.
// Decoders accept exactly what the encoders write and answer a message text
// that callers report as a damaged receipt; a root-capture request or result
// must also name the Checkpoint its own root and parent produce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"

namespace quorl::checkpoint {

inline constexpr std::string_view kRootCaptureRequestMagic = "QUORLCRQ";
inline constexpr std::string_view kRootCaptureResultMagic = "QUORLCRO";
inline constexpr std::string_view kMaterializeRequestMagic = "QUORLMRQ";
inline constexpr std::string_view kMaterializeResultMagic = "QUORLMRO";

// The two root modes a materialize request can carry, and its version for each.
inline constexpr std::uint32_t kSharedRootMode = 0755;
inline constexpr std::uint32_t kPrivateRootMode = 0700;

// What a root capture commits to before it stores anything.
struct RootCaptureRequest {
  MaterializeStats stats;
  id::ObjectId root_tree_id;
  id::ObjectId checkpoint_id;
  std::optional<id::ObjectId> parent;

  friend bool operator==(const RootCaptureRequest&, const RootCaptureRequest&) = default;
};

// What a materialisation commits to: the Checkpoint, the identity of the
// destination's parent when the request was built, the root directory's
// mode and the canonical destination.
struct MaterializeRequest {
  id::ObjectId checkpoint_id;
  std::uint64_t parent_device = 0;
  std::uint64_t parent_inode = 0;
  std::uint32_t root_mode = kPrivateRootMode;
  std::string destination;

  friend bool operator==(const MaterializeRequest&, const MaterializeRequest&) = default;
};

// What a completed materialisation recorded.
struct MaterializeResult {
  id::ObjectId checkpoint_id;
  MaterializeStats stats;
  std::string destination;

  friend bool operator==(const MaterializeResult&, const MaterializeResult&) = default;
};

// A forward-only cursor over one record: the canonical reader in this
// family's words. Every read names its field with a label; a failure is the
// message text alone ("truncated {}", "{} length overflows", "invalid {}
// magic", "unsupported {} version {}", "invalid {} presence tag {}",
// "trailing bytes after {}"). A decoder stops at the first failure and
// discards the reader.
class CheckpointWireReader : private canonical::ReasonReader {
 public:
  explicit CheckpointWireReader(std::string_view bytes);

  using canonical::ReasonReader::read_exact;
  using canonical::ReasonReader::read_u64;
  // A u32 length under "{label} length", then that many bytes under `label`.
  using canonical::ReasonReader::read_prefixed_view;
  // "trailing bytes after {label}" unless every byte was read.
  using canonical::ReasonReader::finish;

  ReasonResult<void> read_magic(std::string_view magic, std::string_view label);
  // One byte under "{label} version", which must be 1.
  ReasonResult<void> read_version(std::string_view label);
  // One byte under "{label} version", whatever its value.
  ReasonResult<std::uint8_t> read_version_byte(std::string_view label);
  // A raw digest given the kind its field implies.
  ReasonResult<id::ObjectId> read_id(id::ObjectKind kind, std::string_view label);
  // A presence byte under "{label} presence", then for 1 a Checkpoint digest.
  ReasonResult<std::optional<id::ObjectId>> read_optional_checkpoint(std::string_view label);
  // The six counts of a root-capture result.
  ReasonResult<CaptureStats> read_capture_stats();
  // Four counts under "{label} regular-file count", "... directory count",
  // "... symlink count", "... file-byte count".
  ReasonResult<MaterializeStats> read_materialize_stats(std::string_view label);
};

// The request's identities have their kinds, and its Checkpoint is the one
// its root and parent produce. The counts are not judged here.
ReasonResult<void> validate_root_capture_request_inner(const RootCaptureRequest& request);

// InvalidArgument with the validation's message.
Result<std::string> encode_root_capture_request(const RootCaptureRequest& request);
ReasonResult<RootCaptureRequest> decode_root_capture_request(std::string_view bytes);

std::string encode_root_capture_result(const CaptureOutcome& outcome);
ReasonResult<CaptureOutcome> decode_root_capture_result(std::string_view bytes);

// InvalidArgument for a destination that does not fit a u32 length, then
// for a root mode other than 0755 and 0700.
Result<std::string> encode_materialize_request(const MaterializeRequest& request);
ReasonResult<MaterializeRequest> decode_materialize_request(std::string_view bytes);

// InvalidArgument for a destination that does not fit a u32 length.
Result<std::string> encode_materialize_result(const MaterializeResult& result);
ReasonResult<MaterializeResult> decode_materialize_result(std::string_view bytes);

}  // namespace quorl::checkpoint
