// The dispatcher arms of the checkpoint commands.
#pragma once

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Inspects one Checkpoint, verifying its whole reachable Tree graph; an
// identity of another kind is the inspection's refusal. The human text is
// the four-line summary.
Dispatched run_checkpoint_show(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
