// Capture Policies: which repository paths a capture records.
//
// A policy is a set of tracked paths and a set of excluded scopes. It is an
// immutable object of kind capture-policy; a Workspace moves to another
// policy by recording a new identity, never by editing one.
//
// This module also owns the limits and wording of the repository path rules
// that every raw repository-relative path inside a record obeys (the rules
// themselves are repo_path's): 1 to 1,025 components of 1 to 255 bytes joined
// by "/", at most 4,096 bytes in all, no NUL, no "." or ".." component, and
// no top-level ".quorl". Paths are raw bytes, not necessarily UTF-8, and
// compare as unsigned bytes.
//
// Invariants of every CapturePolicy value: both lists strictly ascending
// (paths as bytes; scopes by kind, then path); every path obeys the path
// rules; every proper ancestor of a tracked path is tracked; no tracked path
// is covered by an exclusion.
//
// Canonical bytes (big-endian):
//   u16 version (1); u32 tracked count, then per path a u32 length and the
//   bytes; u32 exclusion count, then per scope its kind code (u8), a u32
//   length and the path bytes. Nothing follows the last scope.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/repo_path.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "id/typed_id.hpp"

namespace quorl::capture_policy {

inline constexpr std::uint16_t kPolicyVersion = 1;
// Repository path limits. Lease and intent scopes keep limits of their own:
// their component maximum is one lower, so the two must not share constants.
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxPathComponents = 1025;
inline constexpr std::size_t kMaxComponentBytes = 255;
// A path with this many separators (1,025 components) needs repository format 10.
inline constexpr std::size_t kFormat10Separators = 1024;

// The path rules as record paths word them: "Capture Policy path ..." (the
// label), except the reserved top-level name, which the message names alone.
inline constexpr std::string_view kPathLabel = "Capture Policy path";
inline constexpr repo_path::Dialect kPathDialect{
    .limits = {.max_bytes = kMaxPathBytes,
               .max_components = kMaxPathComponents,
               .max_component_bytes = kMaxComponentBytes},
    .wording = {.reserved = "top-level `.quorl` is reserved"}};

inline constexpr std::size_t kMaxTrackedPaths = 1'000'000;
inline constexpr std::size_t kMaxExclusions = 65'536;

// Checks the path rules in their fixed order; the error is the message of the
// first rule broken. The empty path passes only when `allow_empty`.
ReasonResult<void> validate_policy_path_inner(std::string_view path, bool allow_empty);
// The path rules, failing with InvalidArgument around the rule's message.
Result<void> validate_capture_policy_path(std::string_view path, bool allow_empty);
// True for ".git" and every path below it (top level only, case-sensitive).
bool is_reserved_git_source_path(std::string_view path);
// The path rules, then ReservedSourcePath for a path under a top-level ".git".
Result<void> validate_live_source_path(std::string_view path, bool allow_empty);

// The printable text of a raw path inside messages: lossy UTF-8, then \t \r \n,
// backslash and both quotes escaped with a backslash, printable ASCII as
// itself and every other character as \u{hex}.
std::string display_raw_path(std::string_view path);

// The decoder's error: UnsupportedObjectFormat "invalid Capture Policy object: {reason}".
error::Error invalid_encoding(std::string_view reason);

enum class ScopeKind : std::uint8_t {
  Exact = 1,   // the path itself
  Prefix = 2,  // the path and everything below it; the empty path is the whole repository
};

inline constexpr std::uint8_t code(ScopeKind kind) { return static_cast<std::uint8_t>(kind); }

// One exclusion. A plain value: whoever stores scopes (a policy, an update
// request) checks their paths. Scopes order by kind first, so every exact
// scope sorts before every prefix scope, then by path bytes.
struct ExcludedScope {
  ScopeKind kind;
  std::string path;

  // Scopes whose path passed the path rules (empty only for prefix), or
  // InvalidArgument with the broken rule's message.
  static Result<ExcludedScope> exact(std::string path);
  static Result<ExcludedScope> prefix(std::string path);

  // The path rules as this scope's kind applies them.
  Result<void> validate() const;

  friend auto operator<=>(const ExcludedScope&, const ExcludedScope&) = default;
  friend bool operator==(const ExcludedScope&, const ExcludedScope&) = default;
};

enum class CapturePathClassification : std::uint8_t { Tracked = 0, Excluded = 1, Untracked = 2 };
// "tracked", "excluded" or "untracked".
std::string_view as_str(CapturePathClassification classification);

class CapturePolicy {
 public:
  // A policy built from live input: every tracked path in the given order,
  // then every scope, must pass the path rules and must not lie under a
  // top-level ".git" (ReservedSourcePath); then from_persisted_parts.
  static Result<CapturePolicy> make(std::vector<std::string> tracked,
                                    std::vector<ExcludedScope> exclusions);
  // The structural checks shared with the decoder: counts, sorting,
  // duplicates, path rules, tracked ancestors, exclusion cover. Stored
  // policies may hold paths under ".git", so the live-source rule is not here.
  static Result<CapturePolicy> from_persisted_parts(std::vector<std::string> tracked,
                                                    std::vector<ExcludedScope> exclusions);

  std::string encode_canonical() const;
  // Accepts only the bytes encode_canonical writes; every failure is
  // UnsupportedObjectFormat "invalid Capture Policy object: {}".
  static Result<CapturePolicy> decode_canonical(std::string_view bytes);
  // BLAKE3 over "quorl:capture-policy:v1", 0x00 and the canonical bytes,
  // computed on the first call and kept for this value and its copies (the
  // lists never change after construction). Safe on several threads.
  CapturePolicyId id() const;

  const std::vector<std::string>& tracked_paths() const { return tracked_; }
  const std::vector<ExcludedScope>& exclusions() const { return exclusions_; }

  // Whether the path is exactly one of the tracked paths.
  bool is_tracked(std::string_view path) const;
  // The scope that covers the path (an exact scope on it first, then the
  // shortest covering prefix), or nullptr. Points into this policy.
  const ExcludedScope* covering_exclusion(std::string_view path) const;
  // Excluded wins over tracked; a tracked directory does not track its contents.
  CapturePathClassification classify(std::string_view path) const;
  // Whether some tracked path lies strictly below `path` (the empty path: any).
  bool has_tracked_descendant(std::string_view path) const;
  // Whether any tracked or excluded path has 1,025 components.
  bool uses_format_10_path_depth() const;

  friend bool operator==(const CapturePolicy& a, const CapturePolicy& b) {
    return a.tracked_ == b.tracked_ && a.exclusions_ == b.exclusions_;
  }

 private:
  // The identity once computed; shared by copies, which hold the same lists.
  struct IdMemo {
    std::once_flag once;
    std::optional<CapturePolicyId> id;
  };

  // from_persisted_parts, sparing the path rules when `paths_checked` (the
  // caller applied them, or rules that include them, to every path).
  static Result<CapturePolicy> from_parts(std::vector<std::string> tracked, std::vector<ExcludedScope> exclusions,
                                          bool paths_checked);

  CapturePolicy(std::vector<std::string> tracked, std::vector<ExcludedScope> exclusions)
      : tracked_(std::move(tracked)), exclusions_(std::move(exclusions)), id_memo_(std::make_shared<IdMemo>()) {}

  std::vector<std::string> tracked_;
  std::vector<ExcludedScope> exclusions_;
  std::shared_ptr<IdMemo> id_memo_;
};

}  // namespace quorl::capture_policy
