/*
 * Checks raw paths and joins their components without rewriting a byte. Validation makes one pass
 * over views into the caller's buffer and stops at the first fault, so nothing is copied unless an
 * error message is built. Joining does no checking of its own.
 */
#include "integration/raw_path.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::integration {
namespace {

error::Error path_error(std::string_view tmpl, std::string_view label) {
  return error::Error::invalid_argument(format(tmpl, label));
}

bool valid_component(std::string_view c) {
  return !c.empty() && c != "." && c != ".." && c.size() <= kMaxRawComponentBytes;
}

}  // namespace

Result<void> validate_raw_path(std::string_view path, std::string_view label) {
  if (path.empty()) return fail(path_error("{} must not be empty", label));
  if (path.front() == '/' || path.find('\0') != std::string_view::npos)
    return fail(path_error("{} must be a NUL-free repository-relative raw path", label));
  // Components are judged in order, so the first fault along the path wins;
  // the count check fires on reaching the 1,026th component, before it is looked at.
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    if (index == kMaxRawPathComponents) return fail(path_error("{} has too many components", label));
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!valid_component(component))
      return fail(path_error("{} contains an invalid raw component", label));
    // Only the whole first component is reserved: `.quorl/x` is refused here, while `a/.quorl` and
    // `.quorlx` pass.
    if (index == 0 && component == ".quorl")
      return fail(path_error("{} addresses reserved top-level `.quorl`", label));
    if (slash == std::string_view::npos) return ok();
    // For `a/` this makes start equal to the path's size; substr then yields an empty view rather
    // than throwing, and the next pass refuses it as an invalid component.
    start = slash + 1;
    ++index;
  }
}

std::string append_component(std::string_view parent, std::string_view name) {
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  if (!parent.empty()) out.append(parent).push_back('/');
  out.append(name);
  return out;
}

}  // namespace quorl::integration
