// The dispatcher arm of `diff`.
#pragma once

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Compares BEFORE with AFTER, narrowed to the --path values (raw bytes, in
// command-line order; the diff core checks, sorts and deduplicates them) and
// with a patch per change when --patch is given. The human text is one
// "{letter} {path}" line per change, the same with and without patches.
Dispatched run_diff(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
