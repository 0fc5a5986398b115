// The document of a Capture Policy update of a retained Workspace.
#pragma once

#include <nlohmann/json.hpp>

#include "workspace/policy/policy.hpp"

namespace quorl::cli {

// {"capture_policy_id", "event_id", "previous_policy_id" (null when the
//  previous policy was derived), "replayed", "run_id", "workspace_id"}.
nlohmann::json history_json(const workspace::WorkspacePolicyUpdateOutcome& outcome);

}  // namespace quorl::cli
