/*
 * Forwards both calls to repo_path; validation alone passes kRawPathDialect, so Integration's
 * limits and messages apply there and not to joining.
 */
#include "integration/raw_path.hpp"

#include "error/error.hpp"

namespace quorl::integration {

Result<void> validate_raw_path(std::string_view path, std::string_view label) {
  return repo_path::validate(path, kRawPathDialect, label);
}

std::string append_component(std::string_view parent, std::string_view name) { return repo_path::join(parent, name); }

}  // namespace quorl::integration
