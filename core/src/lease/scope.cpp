/*
 * Turns kinds, paths and patterns into validated lease scopes and decides whether two scopes
 * overlap. Patterns are reduced to a kind and a plain path, which then goes through the same path
 * validation as a directly built scope; the root pattern alone is built without it. Overlap is a
 * comparison of path bytes that relies on validated paths having no trailing or repeated
 * separators. Bad scopes are reported as invalid arguments, unknown kind codes as an unsupported
 * object format.
 */
#include "lease/scope.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::lease {
namespace {

constexpr std::string_view kGlobMetacharacters = "*?[]{}";

constexpr std::string_view kGlobMessage =
    "unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`";

// Checks the components of a non-empty, relative, NUL-free path left to
// right. The component count is checked before each component is taken, so
// a path of 1024 components and a trailing separator reports the count.
Result<void> validate_components(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t count = 0;; ++count) {
    if (count == kMaxScopeComponents)
      return fail(invalid_scope(format("path has more than {} components", kMaxScopeComponents)));
    const std::size_t end = path.find('/', start);
    const std::string_view component =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A trailing separator leaves start at the end of the path, where substr gives an empty view,
    // so `a/` and `a//b` both end here.
    if (component.empty())
      return fail(invalid_scope("path must not contain repeated or trailing separators"));
    if (component.size() > kMaxScopeComponentBytes)
      return fail(invalid_scope(format("path component is {} bytes; maximum is {}",
                                       component.size(), kMaxScopeComponentBytes)));
    if (component == "." || component == "..")
      return fail(invalid_scope("path must not contain `.` or `..` components"));
    if (count == 0 && component == ".quorl")
      return fail(invalid_scope("top-level `.quorl` is reserved"));
    if (end == std::string_view::npos) return ok();
    start = end + 1;
  }
}

// Applied only to patterns. A path given straight to exact() or prefix() may contain these bytes
// literally.
bool has_glob_metacharacter(std::string_view text) {
  return text.find_first_of(kGlobMetacharacters) != std::string_view::npos;
}

// A Prefix path `p` covers `q` when `q` is `p` itself or lies below it at a
// component boundary; the empty (root) prefix covers everything.
bool covers(std::string_view p, std::string_view q) {
  if (p.empty() || q == p) return true;
  // The size test must come first, since it keeps q[p.size()] in range. The separator test stops
  // `src` from covering `src2/a`, while `src/a` is covered.
  return q.size() > p.size() && q.starts_with(p) && q[p.size()] == '/';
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
  if (path.size() > kMaxScopePathBytes)
    return fail(invalid_scope(
        format("path is {} bytes; maximum is {}", path.size(), kMaxScopePathBytes)));
  // Must precede path.front(), which needs a non-empty path. Empty means the repository root,
  // which only a Prefix can name.
  if (path.empty()) {
    if (kind == LeaseScopeKind::Prefix) return ok();
    return fail(invalid_scope("Exact scope path must not be empty"));
  }
  if (path.front() == '/') return fail(invalid_scope("path must be repository-relative"));
  if (path.find('\0') != std::string_view::npos)
    return fail(invalid_scope("path must not contain NUL"));
  return validate_components(path);
}

error::Error invalid_scope(std::string_view message) {
  return error::Error::invalid_argument(format("invalid Lease scope: {}", message));
}

error::Error invalid_encoding(std::string_view message) {
  return error::Error::unsupported_object_format(format("invalid Lease object: {}", message));
}

Result<LeaseScope> LeaseScope::make(LeaseScopeKind kind, std::string path) {
  // The path is validated before it is moved into the scope, so a refused path never becomes a
  // LeaseScope.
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
  if (pattern == "**") return LeaseScope{LeaseScopeKind::Prefix, {}};
  if (pattern.size() > 2 && pattern.ends_with("/**")) {
    const std::string_view base = pattern.substr(0, pattern.size() - 3);
    if (base.empty())
      return fail(invalid_scope("root Prefix must use the canonical `**` spelling"));
    if (has_glob_metacharacter(base)) return fail(invalid_scope(kGlobMessage));
    return prefix(std::string(base));
  }
  if (has_glob_metacharacter(pattern)) return fail(invalid_scope(kGlobMessage));
  // An empty pattern also arrives here and is refused by validation as an empty Exact path.
  return exact(std::string(pattern));
}

bool LeaseScope::overlaps(const LeaseScope& other) const {
  const bool this_prefix = kind == LeaseScopeKind::Prefix;
  const bool other_prefix = other.kind == LeaseScopeKind::Prefix;
  // Either Prefix may be the wider one, so both directions are tried. With one Prefix, only that
  // side can cover the other; two Exact scopes meet only when their paths are equal.
  if (this_prefix && other_prefix) return covers(path, other.path) || covers(other.path, path);
  if (this_prefix) return covers(path, other.path);
  if (other_prefix) return covers(other.path, path);
  return path == other.path;
}

std::string LeaseScope::debug() const {
  return format("LeaseScope { kind: {}, path: {} }", debug_name(kind), error::byte_list(path));
}

}  // namespace quorl::lease
