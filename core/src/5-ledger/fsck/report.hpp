// The report of a repository check: every finding about the immutable
// authority of one repository, and what was counted on the way.
//
// Invariants of a finished report:
//   - `ok` is true exactly when `issues` is empty;
//   - `issues` is sorted by issue_order, and findings equal under it keep
//     the order in which they were recorded;
//   - the per-kind counters sum to `valid_objects`, which is at most
//     `objects_checked`.
// A finding is never an error: the check returns its report whatever it
// found, and fails only when the repository cannot be examined at all.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id/id.hpp"

namespace quorl::fsck {

// In the order findings sort by.
enum class FsckIssueKind : std::uint8_t {
  InvalidLayout,
  CorruptObject,
  MissingReference,
  InvalidGraph,
  InvalidHistory,
};

// "invalid_layout", ...: the report's JSON spelling.
std::string_view json_name(FsckIssueKind kind);
// "InvalidLayout", ...: the human report's spelling.
std::string_view display_name(FsckIssueKind kind);

// A file-system path as a report shows it: its exact bytes in Base64, and a
// display text that is the path itself when it is UTF-8 without control
// characters, else an escaped form that shows every byte.
struct FsckPath {
  std::string display;
  std::string bytes_base64;

  friend bool operator==(const FsckPath&, const FsckPath&) = default;
};

FsckPath fsck_path(std::string_view bytes);

struct FsckIssue {
  FsckIssueKind kind = FsckIssueKind::InvalidLayout;
  std::optional<id::ObjectId> object_id;
  std::optional<FsckPath> path;
  std::string message;  // a short sentence without a closing full stop

  friend bool operator==(const FsckIssue&, const FsckIssue&) = default;
};

// Kind; then object (none first, then kind code and digest); then path
// (none first, then display and Base64 bytes, as unsigned bytes); then
// message.
std::strong_ordering issue_order(const FsckIssue& a, const FsckIssue& b);

struct FsckReport {
  bool ok = true;
  std::uint64_t objects_checked = 0;
  std::uint64_t valid_objects = 0;
  // Verified objects of each kind, indexed by kind code - 1.
  std::array<std::uint64_t, id::kObjectKindCount> by_kind{};
  std::vector<FsckIssue> issues;

  std::uint64_t count(id::ObjectKind kind) const { return by_kind[id::code(kind) - 1]; }

  // Sorts the issues (stable) and sets `ok` from them.
  void finish();

  friend bool operator==(const FsckReport&, const FsckReport&) = default;
};

}  // namespace quorl::fsck
