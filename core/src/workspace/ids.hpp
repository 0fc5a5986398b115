// Value types of Workspaces that the rest of the system names in errors and
// records: the 16-byte Workspace identity and the 32-byte observation
// fingerprint, with their text forms and strict parsers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"

namespace quorl::workspace {

struct WorkspaceId {
  std::array<std::uint8_t, 16> bytes;

  // "workspace:v1:" and 32 lowercase hex digits; InvalidWorkspaceId otherwise.
  static Result<WorkspaceId> parse(std::string_view text);
  std::string to_string() const;

  friend auto operator<=>(const WorkspaceId&, const WorkspaceId&) = default;
  friend bool operator==(const WorkspaceId&, const WorkspaceId&) = default;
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

}  // namespace quorl::workspace
