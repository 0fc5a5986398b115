// The arm of `run context`: the bounded handoff for an existing or
// prospective Run. Reads history, the Workspace recoveries and the
// working-copy status under the shared lock; writes nothing.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/run_context.hpp"

namespace quorl::cli {

// The request's run-time refusals (args/run_context_request.hpp), then the
// query of the document version; the document of that version, and the
// human line "{} base; {} relevant Run(s); {} legal transition(s)".
ArmResult run_run_context(const RunContextArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
