// Human text of the repository-root working copy. Pure functions; none
// fails.
#pragma once

#include <string>

#include "working_copy/status.hpp"

namespace quorl::cli {

// "Working copy | source={} | canonical={} | recovery={}", "applied
// checkpoint: {}", "applied main event: {}" (each "null" when absent),
// "current main: {update Event} -> {target Checkpoint}" or "current main:
// null", "root tree: {}", then one diff line per change ("M src/a.c") and
// one line per foreign mount ("foreign mount {path} | kind={} | device={} |
// inode={}"), in the view's order.
std::string display_working_copy_status(const working_copy::WorkingCopyStatusView& view);

}  // namespace quorl::cli
