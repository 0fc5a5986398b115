/*
 * Converts the two identifier types to and from prefixed hexadecimal text. Parsing checks the
 * prefix first and then decodes the remainder, while printing joins the same prefix to lowercase
 * digits.
 */
#include "ids.hpp"

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::workspace {
namespace {

constexpr std::string_view kIdPrefix = "workspace:v1:";
constexpr std::string_view kObservationPrefix = "workspace-observation:v1:b3:";

// Borrows the array's storage without copying, so the view must not outlive the bytes it was made
// from.
std::string_view as_bytes(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

Result<WorkspaceId> WorkspaceId::parse(std::string_view text) {
  auto invalid = [&](const char* reason) {
    return fail(error::Error::invalid_workspace_id(std::string(text), reason));
  };
  // The colon in the prefix matters: text starting with "workspace-observation:" fails here
  // because its tenth character is a hyphen.
  if (!text.starts_with(kIdPrefix)) return invalid("expected workspace:v1:<32 lowercase hex>");
  // Sixteen bytes take 32 digits, and the whole remainder is passed on, so trailing characters are
  // not dropped silently.
  auto bytes = encoding::hex_decode_exact(text.substr(kIdPrefix.size()), 16);
  if (!bytes) {
    // Any fault other than Length is reported as a problem with the digits.
    return invalid(bytes.error() == encoding::HexFault::Length
                       ? "Workspace nonce must contain exactly 32 hexadecimal characters"
                       : "Workspace nonce must use canonical lowercase hexadecimal");
  }
  WorkspaceId id;
  __builtin_memcpy(id.bytes.data(), bytes->data(), id.bytes.size());
  return id;
}

std::string WorkspaceId::to_string() const {
  return std::string(kIdPrefix) + encoding::hex_lower(as_bytes(bytes));
}

Result<WorkspaceObservationFingerprint> WorkspaceObservationFingerprint::parse(std::string_view text) {
  if (!text.starts_with(kObservationPrefix)) {
    return fail(error::Error::invalid_argument(
        "Workspace observation must use workspace-observation:v1:b3:<64 lowercase hex>"));
  }
  auto digest = id::decode_hex_32(text.substr(kObservationPrefix.size()));
  if (!digest) return fail(error::Error::invalid_argument(std::move(digest).error()));
  return WorkspaceObservationFingerprint{*digest};
}

std::string WorkspaceObservationFingerprint::to_string() const {
  return std::string(kObservationPrefix) + encoding::hex_lower(as_bytes(bytes));
}

}  // namespace quorl::workspace
