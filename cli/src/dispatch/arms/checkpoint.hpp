// The dispatcher arms of the checkpoint commands.
#pragma once

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Captures the repository root into a new Checkpoint (leaving out the
// top-level `.quorl` and `.git`), with the explicit --parent if given, under
// the repository-local receipt of --idempotency-key. The human text is the
// Checkpoint ID alone.
Dispatched run_checkpoint_create(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

// Inspects one Checkpoint, verifying its whole reachable Tree graph; an
// identity of another kind is the inspection's refusal. The human text is
// the four-line summary.
Dispatched run_checkpoint_show(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

// Writes one Checkpoint into a new directory outside the repository under
// the receipt of --idempotency-key. The human text is "Materialized {id} at
// {destination}".
Dispatched run_checkpoint_materialize(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
