// The human text of the retention listing.
#pragma once

#include <string>

#include "pagination/pagination.hpp"
#include "workspace/retention/retention.hpp"

namespace quorl::cli {

// One line per row, "{Workspace ID}: {Remove, Review or Retain}
// ({reasons joined with ", "})", joined with "\n"; the exact count
// appended when the page carries one.
std::string display_workspace_retention(const pagination::ListPage<workspace::WorkspaceRetentionView>& page);

}  // namespace quorl::cli
