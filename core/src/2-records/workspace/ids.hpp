// Value types of Workspaces that the rest of the system names in errors,
// records and commands, with their text forms and strict parsers:
//
//   WorkspaceId                       16 bytes  "workspace:v1:" + 32 hex
//   WorkspaceRecoveryOperationId      32 bytes  "workspace-operation:v1:b3:" + 64 hex
//   WorkspaceObservationFingerprint   32 bytes  "workspace-observation:v1:b3:" + 64 hex
//
// Hex is lowercase, high nibble first; a parser checks the prefix, then the
// length of the digits, then every digit, and refuses upper case. Each text
// form parses back to the same bytes and is what JSON carries. IDs compare
// and order by their raw bytes.
//
// The derivations below are BLAKE3 over a fixed domain, one zero byte and
// the listed fields (integers big-endian):
//   - workspace_operation_id: "quorl:workspace-recovery-operation:v1"; the
//     Actor's 32 digest bytes, the key length (u32) and the key's bytes;
//   - legacy_restore_operation_id:
//     "quorl:workspace-recovery-operation:legacy-restore:v1"; the Workspace
//     ID, the Run digest, the request digest, the journal name length (u32)
//     and the name;
//   - workspace_id_for_create_operation: "quorl:workspace-create-id:v1"; the
//     32 bytes of the create operation's local operation ID, of which the
//     first 16 are the Workspace ID. The local operation ID depends on the
//     idempotency key alone, so one key always names one Workspace.
//
// Everything here is pure computation except random_bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/typed_id.hpp"

namespace quorl::workspace {

struct WorkspaceId {
  std::array<std::uint8_t, 16> bytes;

  // "workspace:v1:" and 32 lowercase hex digits; InvalidWorkspaceId naming
  // the whole text otherwise.
  static Result<WorkspaceId> parse(std::string_view text);
  std::string to_string() const;

  friend auto operator<=>(const WorkspaceId&, const WorkspaceId&) = default;
  friend bool operator==(const WorkspaceId&, const WorkspaceId&) = default;
};

// Names one keyed Workspace mutation (a restore, a capture, a Capture Policy
// update) in the recovery views and the recovery command.
struct WorkspaceRecoveryOperationId {
  digest::Digest bytes;

  // "workspace-operation:v1:b3:" and 64 lowercase hex digits; InvalidArgument otherwise.
  static Result<WorkspaceRecoveryOperationId> parse(std::string_view text);
  std::string to_string() const;

  friend auto operator<=>(const WorkspaceRecoveryOperationId&, const WorkspaceRecoveryOperationId&) = default;
  friend bool operator==(const WorkspaceRecoveryOperationId&, const WorkspaceRecoveryOperationId&) = default;
};

struct WorkspaceObservationFingerprint {
  digest::Digest bytes;

  // "workspace-observation:v1:b3:" and 64 lowercase hex digits; InvalidArgument otherwise.
  static Result<WorkspaceObservationFingerprint> parse(std::string_view text);
  std::string to_string() const;

  friend auto operator<=>(const WorkspaceObservationFingerprint&,
                          const WorkspaceObservationFingerprint&) = default;
  friend bool operator==(const WorkspaceObservationFingerprint&,
                         const WorkspaceObservationFingerprint&) = default;
};

// 32 lowercase hex digits to 16 bytes: "Workspace nonce must contain exactly
// 32 hexadecimal characters", then "Workspace nonce must use canonical
// lowercase hexadecimal".
ReasonResult<std::array<std::uint8_t, 16>> decode_hex_16(std::string_view text);
// 64 lowercase hex digits to 32 bytes: "digest must contain exactly 64
// hexadecimal characters", then "digest must use canonical lowercase
// hexadecimal".
ReasonResult<digest::Digest> decode_hex_32(std::string_view text);

// The ID of the keyed Workspace mutation of `actor` under `idempotency_key`.
WorkspaceRecoveryOperationId workspace_operation_id(const history::ActorId& actor, std::string_view idempotency_key);

// The ID of a restore whose journal records no Actor or key: from the
// journal's Workspace, Run and request digest and its entry name in `tmp`.
WorkspaceRecoveryOperationId legacy_restore_operation_id(const WorkspaceId& workspace, const history::RunId& run,
                                                         const digest::Digest& request_digest,
                                                         std::string_view journal_name);

// The Workspace made by the create operation whose local operation ID has
// the 32 bytes `create_operation_id`.
WorkspaceId workspace_id_for_create_operation(const digest::Digest& create_operation_id);

// 16 bytes from the operating system's random source, for staging-name
// tokens. Io "generate Workspace randomness for" `place` (the directory the
// token is for) with the source's error.
Result<std::array<std::uint8_t, 16>> random_bytes(std::string_view place);

// The control path joined with `workspaces` and the ID's text form, and that
// joined with `root`: for messages and results only.
std::string workspace_container_path(std::string_view control_path, const WorkspaceId& workspace);
std::string workspace_root_path(std::string_view control_path, const WorkspaceId& workspace);

}  // namespace quorl::workspace
