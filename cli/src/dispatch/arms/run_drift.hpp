// The arm of `run drift`: one Run's declarations compared with an exact
// associated Checkpoint. Reads history under the shared lock and immutable
// objects; writes nothing.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/run_drift.hpp"

namespace quorl::cli {

// The document is the drift report's projection document, the human text
// "{} changed path(s); {} without declared path scope".
ArmResult run_run_drift(const RunDriftArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
