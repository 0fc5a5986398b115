/*
 * Hands path validation, the reserved-name refusal and component joining to repo_path, so these
 * functions hold no path rule of their own and callers supply the label.
 */
#include "diff/path.hpp"

#include "base/repo_path.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::diff {

Result<void> validate_repository_path(std::string_view path, std::string_view label) {
  return repo_path::validate(path, label);
}

error::Error invalid_repository_path(std::string_view label) {
  return repo_path::invalid(repo_path::kDefaultDialect, format(repo_path::kDefaultDialect.wording.reserved, label));
}

std::string append_component(std::string_view prefix, std::string_view name) { return repo_path::join(prefix, name); }

}  // namespace quorl::diff
