// The lease scope value: a repository-relative path that a Lease or an Intent
// Reservation covers, either exactly or with everything below it.
//
// Invariant: every scope built through make(), exact(), prefix() or
// parse_pattern() passes validate_scope_path() for its own kind and path.
// The two fields are public; code that builds a scope from outside input goes
// through the checking constructors, and the Lease constructor checks its
// scope again.
//
// Scopes order by kind code first (every Exact before every Prefix), then by
// path bytes compared unsigned, a proper prefix first.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/repo_path.hpp"
#include "base/result.hpp"

namespace quorl::lease {

// The wire code is the enumerator's value.
enum class LeaseScopeKind : std::uint8_t { Exact = 1, Prefix = 2 };

// Limits of a scope path. They match the limits of repository paths elsewhere
// in records but are kept apart on purpose: each family words and evolves its
// own.
inline constexpr std::size_t kMaxScopePathBytes = 4096;
inline constexpr std::size_t kMaxScopeComponents = 1024;
inline constexpr std::size_t kMaxScopeComponentBytes = 255;

// The path rules as scopes word them, under the label "path" (the empty
// Exact path and the reserved top-level name are named without it), each
// refusal inside "invalid Lease scope: {}".
inline constexpr std::string_view kScopePathLabel = "path";
inline constexpr repo_path::Dialect kScopePathDialect{
    .limits = {.max_bytes = kMaxScopePathBytes,
               .max_components = kMaxScopeComponents,
               .max_component_bytes = kMaxScopeComponentBytes},
    .wording = {.empty = "Exact scope path must not be empty", .reserved = "top-level `.quorl` is reserved"},
    .wrap = "invalid Lease scope: {}"};

inline constexpr std::uint8_t code(LeaseScopeKind kind) { return static_cast<std::uint8_t>(kind); }
// "exact" / "prefix": the display and JSON text.
std::string_view as_str(LeaseScopeKind kind);
// "Exact" / "Prefix": the debug text.
std::string_view debug_name(LeaseScopeKind kind);
// Exact for 1, Prefix for 2; otherwise UnsupportedObjectFormat
// "invalid Lease object: unknown Lease scope kind code {code}".
Result<LeaseScopeKind> scope_kind_from_code(std::uint8_t code);

// Success, or InvalidArgument "invalid Lease scope: {reason}" for the first
// rule `path` breaks as a path of `kind`: at most 4096 bytes; empty only for
// the root Prefix; relative; no NUL; at most 1024 components, none empty, none
// over 255 bytes, none "." or ".."; no top-level ".quorl". Any other byte,
// including bytes that are not UTF-8, is allowed.
Result<void> validate_scope_path(LeaseScopeKind kind, std::string_view path);

// InvalidArgument "invalid Lease scope: {message}".
error::Error invalid_scope(std::string_view message);
// UnsupportedObjectFormat "invalid Lease object: {message}".
error::Error invalid_encoding(std::string_view message);

struct LeaseScope {
  LeaseScopeKind kind;
  std::string path;  // raw bytes, not necessarily UTF-8; empty only for the root prefix

  static Result<LeaseScope> make(LeaseScopeKind kind, std::string path);
  static Result<LeaseScope> exact(std::string path);
  static Result<LeaseScope> prefix(std::string path);
  // A user pattern: "**" is the root prefix, "<path>/**" a Prefix of <path>,
  // anything else an Exact path. The glob metacharacters * ? [ ] { } are
  // refused everywhere else.
  static Result<LeaseScope> parse_pattern(std::string_view pattern);

  // True when some path is covered by both scopes. A Prefix covers its own
  // path and everything below it at a component boundary; the root prefix
  // covers everything. Symmetric; compares raw bytes, folds no case.
  bool overlaps(const LeaseScope& other) const;

  // LeaseScope { kind: Exact, path: [97, 47, 98] }
  std::string debug() const;

  friend auto operator<=>(const LeaseScope&, const LeaseScope&) = default;
  friend bool operator==(const LeaseScope&, const LeaseScope&) = default;
};

}  // namespace quorl::lease
