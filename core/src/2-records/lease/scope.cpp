/*
 * Builds and compares lease scopes. Paths given to make(), exact() or prefix() go through
 * validate_scope_path(), and parse_pattern() first translates the user's spelling into a kind and
 * a bare path. Overlap is then decided on kind and path alone, with no pattern matching.
 */
#include "lease/scope.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::lease {
namespace {

// Refused only in patterns: make() takes a path such as "a[1]", which parse_pattern() cannot
// express.
constexpr std::string_view kGlobMetacharacters = "*?[]{}";

constexpr std::string_view kGlobMessage =
    "unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`";

bool has_glob_metacharacter(std::string_view text) {
  return text.find_first_of(kGlobMetacharacters) != std::string_view::npos;
}

}  // namespace

std::string_view as_str(LeaseScopeKind kind) {
  return kind == LeaseScopeKind::Exact ? "exact" : "prefix";
}

std::string_view debug_name(LeaseScopeKind kind) {
  return kind == LeaseScopeKind::Exact ? "Exact" : "Prefix";
}

Result<LeaseScopeKind> scope_kind_from_code(std::uint8_t code) {
  switch (code) {
    case 1:
      return LeaseScopeKind::Exact;
    case 2:
      return LeaseScopeKind::Prefix;
  }
  return fail(invalid_encoding(format("unknown Lease scope kind code {}", code)));
}

Result<void> validate_scope_path(LeaseScopeKind kind, std::string_view path) {
  // The last argument permits the empty path, which only a Prefix may have, as the root.
  return repo_path::validate(path, kScopePathDialect, kScopePathLabel, kind == LeaseScopeKind::Prefix);
}

error::Error invalid_scope(std::string_view message) {
  return repo_path::invalid(kScopePathDialect, message);
}

error::Error invalid_encoding(std::string_view message) {
  return error::Error::unsupported_object_format(format("invalid Lease object: {}", message));
}

Result<LeaseScope> LeaseScope::make(LeaseScopeKind kind, std::string path) {
  QUORL_CHECK(validate_scope_path(kind, path));
  return LeaseScope{kind, std::move(path)};
}

Result<LeaseScope> LeaseScope::exact(std::string path) {
  return make(LeaseScopeKind::Exact, std::move(path));
}

Result<LeaseScope> LeaseScope::prefix(std::string path) {
  return make(LeaseScopeKind::Prefix, std::move(path));
}

Result<LeaseScope> LeaseScope::parse_pattern(std::string_view pattern) {
  // Must come before the metacharacter tests, which would refuse these two stars. The empty path
  // is valid for a Prefix, so no check is needed.
  if (pattern == "**") return LeaseScope{LeaseScopeKind::Prefix, {}};
  if (pattern.size() > 2 && pattern.ends_with("/**")) {
    const std::string_view base = pattern.substr(0, pattern.size() - 3);
    if (base.empty())
      return fail(invalid_scope("root Prefix must use the canonical `**` spelling"));
    if (has_glob_metacharacter(base)) return fail(invalid_scope(kGlobMessage));
    return prefix(std::string(base));
  }
  if (has_glob_metacharacter(pattern)) return fail(invalid_scope(kGlobMessage));
  return exact(std::string(pattern));
}

bool LeaseScope::overlaps(const LeaseScope& other) const {
  const bool this_prefix = kind == LeaseScopeKind::Prefix;
  const bool other_prefix = other.kind == LeaseScopeKind::Prefix;
  // A Prefix covers its own path and everything below it; the root prefix
  // covers everything.
  using repo_path::covers;
  // Two subtrees are either nested or disjoint, so testing both directions is enough: "src" and
  // "src/core" overlap, "src" and "src2" do not.
  if (this_prefix && other_prefix) return covers(path, other.path) || covers(other.path, path);
  if (this_prefix) return covers(path, other.path);
  if (other_prefix) return covers(other.path, path);
  return path == other.path;
}

std::string LeaseScope::debug() const {
  return format("LeaseScope { kind: {}, path: {} }", debug_name(kind), error::byte_list(path));
}

}  // namespace quorl::lease
