/*
 * Judges a path in one pass and stops at the first broken rule, so a refusal names one fault.
 * check() yields plain text; validate() passes that text through invalid() to make the error.
 * join() builds a path without judging it.
 */
#include "base/repo_path.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::repo_path {

ReasonResult<void> check(std::string_view path, const Dialect& dialect, std::string_view label,
                                       bool allow_empty) {
  using Refuse = std::unexpected<std::string>;
  const Limits& limits = dialect.limits;
  const Wording& wording = dialect.wording;
  // With kNoByteLimit, the largest size_t, this comparison is never true, so an unbounded family
  // needs no separate case.
  if (path.size() > limits.max_bytes) return Refuse(format(wording.too_long, label, path.size(), limits.max_bytes));
  if (path.empty()) {
    if (allow_empty) return {};
    return Refuse(format(wording.empty, label));
  }
  // front() needs a non-empty path, which the return above ensures.
  if (path.front() == '/') return Refuse(format(wording.absolute, label));
  if (path.find('\0') != std::string_view::npos) return Refuse(format(wording.nul, label));

  std::size_t accepted = 0;
  for (const std::string_view component : components(path)) {
    // Tested before the component itself: with a limit of 2, "a/b/.." is refused for its count,
    // not its dots.
    if (accepted == limits.max_components)
      return Refuse(format(wording.too_many_components, label, limits.max_components));
    if (component.empty()) return Refuse(format(wording.empty_component, label));
    if (component.size() > limits.max_component_bytes)
      return Refuse(format(wording.long_component, label, component.size(), limits.max_component_bytes));
    if (component == "." || component == "..") return Refuse(format(wording.dot_component, label));
    // Exact bytes, first component only: ".quorl/x" is refused, "a/.quorl" passes.
    if (accepted == 0 && component == kReservedTopLevelName) return Refuse(format(wording.reserved, label));
    ++accepted;
  }
  return {};
}

error::Error invalid(const Dialect& dialect, std::string_view refusal) {
  return error::Error::invalid_argument(format(dialect.wrap, refusal));
}

Result<void> validate(std::string_view path, const Dialect& dialect, std::string_view label, bool allow_empty) {
  auto checked = check(path, dialect, label, allow_empty);
  if (!checked) return fail(invalid(dialect, checked.error()));
  return ok();
}

Result<void> validate(std::string_view path, std::string_view label) {
  // allow_empty keeps its default, so the empty path is refused here.
  return validate(path, kDefaultDialect, label);
}

std::string join(std::string_view parent, std::string_view name) {
  std::string path;
  // "a/b" and "c" reserve 3 + 1 + 1 = 5 bytes.
  path.reserve(parent.size() + (parent.empty() ? 0 : 1) + name.size());
  path.append(parent);
  if (!parent.empty()) path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace quorl::repo_path
