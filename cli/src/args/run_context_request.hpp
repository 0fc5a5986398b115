// The run context request built from `run context`'s record when the
// command runs.
//
// The two refusals the grammar leaves to run time come first, both
// InvalidArgument: a command line naming neither --run nor all three of
// --change, --actor and --base-checkpoint; and --detail or --expand at
// document version 1 (an explicit "--detail summary" included). Then each
// --path-scope is read as an intent path scope, the first refused one
// refusing the command. Operation, targets and tags pass unchanged; the
// query bounds them.
#pragma once

#include "base/result.hpp"
#include "grammar/commands/run_context.hpp"
#include "run_context/packet.hpp"

namespace quorl::cli {

inline constexpr std::string_view kRunContextSubjectRequired =
    "run context requires either --run, or all of --change, --actor, and --base-checkpoint";
inline constexpr std::string_view kRunContextV1Projection = "run context document v1 does not support --detail or --expand";

Result<run_context::RunContextRequest> run_context_request(const RunContextArguments& args);

// The three flags of versions 2 and 3: --detail full; --expand naming
// candidate; --expand naming evidence (repetition and order do not matter).
run_context::ProjectionOptions run_context_projection(const RunContextArguments& args);

}  // namespace quorl::cli
