/*
 * Validates repository paths and joins a parent path with an entry name. Validation looks at the
 * whole string first, then at its components from left to right, and the first broken rule decides
 * the error. Refusals put the caller's label in front of the reason.
 */
#include "diff/path.hpp"

#include <cstring>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::diff {

namespace {

std::unexpected<error::Error> refuse(std::string_view label, std::string_view reason) {
  return std::unexpected(error::Error::invalid_argument(format("{} {}", label, reason)));
}

}  // namespace

error::Error invalid_repository_path(std::string_view label) {
  return error::Error::invalid_argument(format("{} top-level `.quorl` is reserved", label));
}

Result<void> validate_repository_path(std::string_view path, std::string_view label) {
  // This must come first, since front() on an empty view is undefined.
  if (path.empty()) return refuse(label, "must not be empty");
  if (path.front() == '/') return refuse(label, "must be repository-relative");
  if (std::memchr(path.data(), '\0', path.size()) != nullptr) return refuse(label, "must not contain NUL");
  std::size_t accepted = 0;
  std::size_t start = 0;
  while (true) {
    // Reached only when another component follows: a path of exactly 1,025 components returns at
    // its last one, and a further slash brings the loop back here to refuse it.
    if (accepted == kMaxPathComponents)
      return refuse(label, format("has more than {} components", kMaxPathComponents));
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view component = path.substr(start, end - start);
    // This catches "a//b" and "a/" alike: after a trailing slash `start` equals path.size(), which
    // substr accepts and answers with an empty view.
    if (component.empty()) return refuse(label, "must not contain repeated or trailing separators");
    if (component.size() > kMaxPathComponentBytes)
      return refuse(label, format("component is {} bytes; maximum is {}", component.size(), kMaxPathComponentBytes));
    if (component == "." || component == "..") return refuse(label, "must not contain `.` or `..` components");
    // Only the first component is reserved: ".quorl/a" is refused, "a/.quorl" is accepted.
    if (accepted == 0 && component == ".quorl") return std::unexpected(invalid_repository_path(label));
    ++accepted;
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

std::string append_component(std::string_view prefix, std::string_view name) {
  std::string path;
  path.reserve(prefix.size() + (prefix.empty() ? 0 : 1) + name.size());
  path.append(prefix);
  if (!prefix.empty()) path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace quorl::diff
