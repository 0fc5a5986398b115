// The arm of `workspace retention`.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/workspace.hpp"

namespace quorl::cli {

// One page of the retention listing (offset 0, limit 100 when not given),
// always paged; the document is built here around the core's rows.
ArmResult run_workspace_retention(const WorkspaceRetentionArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
