/*
 * Picks the start path and hands it to Repository::discover; the current directory is read only
 * without --repository, so failing to read it cannot block an explicit path.
 */
#include "args/repository.hpp"

#include <string>

#include "error/error.hpp"
#include "grammar/input.hpp"

namespace quorl::cli {

Result<repository::Repository> discover_repository(const GlobalOptions& globals) {
  std::string start;
  if (globals.repository) {
    start = *globals.repository;
  } else {
    start = QUORL_TRY(current_directory());
  }
  return repository::Repository::discover(std::move(start));
}

}  // namespace quorl::cli
