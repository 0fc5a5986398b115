// The document of a Workspace removal or abandonment, before the receipt's
// fields are added around it (local_operation_result_json): the Workspace
// ID, "removed" and "force" as the outcome reports them, and for an
// abandonment "abandoned": true.
#pragma once

#include <nlohmann/json.hpp>

#include "workspace/removal/removal_marker.hpp"

namespace quorl::cli {

nlohmann::json workspace_removal_json(const workspace::WorkspaceRemovalOutcome& outcome, bool abandoned);

}  // namespace quorl::cli
