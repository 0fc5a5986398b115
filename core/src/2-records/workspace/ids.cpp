/*
 * Converts Workspace identifiers to and from text, derives new ones by hashing and builds display
 * paths. Each parser strips a fixed prefix and leaves the digits to an exact-length hex decoder;
 * to_string puts the same prefix constant back, which keeps the two directions in step. The
 * derived IDs depend on their arguments alone, so repeating an operation with the same input names
 * the same thing. The decoders answer plain reason texts, which the parsers wrap in an Error.
 */
#include "workspace/ids.hpp"

#include <cstring>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {
namespace {

constexpr std::string_view kIdPrefix = "workspace:v1:";
constexpr std::string_view kOperationPrefix = "workspace-operation:v1:b3:";
constexpr std::string_view kObservationPrefix = "workspace-observation:v1:b3:";

// The domain is hashed with the payload, so equal payload bytes in two derivations still give
// different IDs. Changing one of these texts changes the IDs derived from then on, and those
// already written down would no longer match.
constexpr std::string_view kOperationDomain = "quorl:workspace-recovery-operation:v1";
constexpr std::string_view kLegacyRestoreDomain = "quorl:workspace-recovery-operation:legacy-restore:v1";
constexpr std::string_view kCreateIdDomain = "quorl:workspace-create-id:v1";

constexpr id::HexReasons kNonceReasons{"Workspace nonce must contain exactly 32 hexadecimal characters",
                                       "Workspace nonce must use canonical lowercase hexadecimal"};

// The view borrows the array and is valid only while the array lives.
template <std::size_t N>
std::string_view as_bytes(const std::array<std::uint8_t, N>& b) {
  return {reinterpret_cast<const char*>(b.data()), N};
}

// The 32 bytes after `prefix`, or InvalidArgument: `prefix_reason` for a text
// without the prefix, the digit rules' reasons otherwise.
Result<digest::Digest> parse_prefixed_digest(std::string_view text, std::string_view prefix,
                                             std::string_view prefix_reason) {
  // After this test substr cannot start past the end. A text that is just the prefix leaves no
  // digits and is refused by the length rule.
  if (!text.starts_with(prefix)) return fail(error::Error::invalid_argument(std::string(prefix_reason)));
  auto digest = decode_hex_32(text.substr(prefix.size()));
  if (!digest) return fail(error::Error::invalid_argument(std::move(digest).error()));
  return *digest;
}

}  // namespace

ReasonResult<std::array<std::uint8_t, 16>> decode_hex_16(std::string_view text) {
  std::array<std::uint8_t, 16> out;
  // A set value means a fault, so the array, left uninitialised above, is returned only once all
  // 16 bytes are written.
  if (auto fault = encoding::hex_decode_exact_into(text, out.data(), out.size()))
    return std::unexpected(std::string(*fault == encoding::HexFault::Length ? kNonceReasons.length : kNonceReasons.digits));
  return out;
}

ReasonResult<digest::Digest> decode_hex_32(std::string_view text) { return id::decode_hex_32(text, id::kDigestHexReasons); }

Result<WorkspaceId> WorkspaceId::parse(std::string_view text) {
  // A valid text has 13 + 32 = 45 characters. Unlike the two digest-based parsers, this one puts
  // the whole refused text in the error.
  if (!text.starts_with(kIdPrefix))
    return fail(error::Error::invalid_workspace_id(std::string(text), "expected workspace:v1:<32 lowercase hex>"));
  auto bytes = decode_hex_16(text.substr(kIdPrefix.size()));
  if (!bytes) return fail(error::Error::invalid_workspace_id(std::string(text), std::move(bytes).error()));
  return WorkspaceId{*bytes};
}

std::string WorkspaceId::to_string() const { return std::string(kIdPrefix) + encoding::hex_lower(as_bytes(bytes)); }

Result<WorkspaceRecoveryOperationId> WorkspaceRecoveryOperationId::parse(std::string_view text) {
  return WorkspaceRecoveryOperationId{QUORL_TRY(parse_prefixed_digest(
      text, kOperationPrefix, "Workspace recovery operation ID must use workspace-operation:v1:b3:<64 lowercase hex>"))};
}

std::string WorkspaceRecoveryOperationId::to_string() const {
  return std::string(kOperationPrefix) + encoding::hex_lower(as_bytes(bytes));
}

Result<WorkspaceObservationFingerprint> WorkspaceObservationFingerprint::parse(std::string_view text) {
  return WorkspaceObservationFingerprint{QUORL_TRY(parse_prefixed_digest(
      text, kObservationPrefix, "Workspace observation must use workspace-observation:v1:b3:<64 lowercase hex>"))};
}

std::string WorkspaceObservationFingerprint::to_string() const {
  return std::string(kObservationPrefix) + encoding::hex_lower(as_bytes(bytes));
}

WorkspaceRecoveryOperationId workspace_operation_id(const history::ActorId& actor, std::string_view idempotency_key) {
  canonical::Writer payload;
  // The digest has a fixed 32 bytes and goes in bare; the key varies and goes in behind its
  // length. The key "abc" makes a payload of 32 + 4 + 3 = 39 bytes.
  payload.raw(actor.digest()).bytes(idempotency_key);
  return {digest::domain_hash(kOperationDomain, payload.data())};
}

WorkspaceRecoveryOperationId legacy_restore_operation_id(const WorkspaceId& workspace, const history::RunId& run,
                                                         const digest::Digest& request_digest,
                                                         std::string_view journal_name) {
  canonical::Writer payload;
  // Only the last field varies in length: a 10-byte name gives 16 + 32 + 32 + 4 + 10 = 94 bytes.
  // The order of the fields is part of the ID.
  payload.raw(workspace.bytes).raw(run.digest()).raw(request_digest).bytes(journal_name);
  return {digest::domain_hash(kLegacyRestoreDomain, payload.data())};
}

WorkspaceId workspace_id_for_create_operation(const digest::Digest& create_operation_id) {
  const digest::Digest full = digest::domain_hash(kCreateIdDomain, as_bytes(create_operation_id));
  WorkspaceId id;
  // The copy is sized by the 16-byte ID, so the second half of the 32-byte hash is dropped.
  std::memcpy(id.bytes.data(), full.data(), id.bytes.size());
  return id;
}

Result<std::array<std::uint8_t, 16>> random_bytes(std::string_view place) {
  std::array<std::uint8_t, 16> out{};
  if (auto filled = unix_fs::fill_random(out); !filled)
    return fail(error::Error::io("generate Workspace randomness for", std::string(place), filled.error()));
  return out;
}

std::string workspace_container_path(std::string_view control_path, const WorkspaceId& workspace) {
  return unix_fs::join_path(unix_fs::join_path(control_path, kWorkspacesName), workspace.to_string());
}

std::string workspace_root_path(std::string_view control_path, const WorkspaceId& workspace) {
  return unix_fs::join_path(workspace_container_path(control_path, workspace), kRootName);
}

}  // namespace quorl::workspace
