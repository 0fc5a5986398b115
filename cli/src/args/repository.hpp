// Opening the repository a command works on.
//
// Every command that needs an existing repository opens it here, once,
// before its own work: the start path is --repository when given (relative
// to the current directory), otherwise the current directory, and the
// search walks up from there to the nearest directory holding `.quorl`.
// `init` is the one command that does not come here; it chooses its own
// target directory.
#pragma once

#include "base/result.hpp"
#include "grammar/root.hpp"
#include "repository/repository.hpp"

namespace quorl::cli {

// REPOSITORY_NOT_FOUND names the start path as given (or the current
// directory); a broken control directory on the way is the repository's own
// error (INVALID_REPOSITORY and the like), never skipped in favour of an
// outer repository. A current directory that cannot be read fails as
// `current_directory` does.
Result<repository::Repository> discover_repository(const GlobalOptions& globals);

}  // namespace quorl::cli
