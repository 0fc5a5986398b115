// The dispatcher arm of `init`.
#pragma once

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Creates (or, on a retry under the same key, replays) a repository. The
// target is PATH, else --repository, else the current directory; the key is
// --idempotency-key, else the target's folder name. No repository is
// discovered first: the target need not exist yet.
Dispatched run_init(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
