// Human text of the repository-root working copy. Pure functions; none
// fails.
#pragma once

#include <string>

#include "working_copy/attach.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync.hpp"

namespace quorl::cli {

// "Working copy | source={} | canonical={} | recovery={}", "applied
// checkpoint: {}", "applied main event: {}" (each "null" when absent),
// "current main: {update Event} -> {target Checkpoint}" or "current main:
// null", "root tree: {}", then one diff line per change ("M src/a.c") and
// one line per foreign mount ("foreign mount {path} | kind={} | device={} |
// inode={}"), in the view's order.
std::string display_working_copy_status(const working_copy::WorkingCopyStatusView& view);

// The operation ID on a line of its own, then the status text of the
// status taken after the attach.
std::string display_working_copy_attach_operation(const working_copy::WorkingCopyAttachOutcome& outcome);

// One line: "Working copy {} | operation={} | checkpoint={} | main event={} |
// replayed={}", with "already current" when main already was applied and
// "synchronized" otherwise, then the operation ID, the applied Checkpoint and
// main Event, and the replayed flag ("true"/"false").
std::string display_working_copy_sync_operation(const working_copy::WorkingCopySyncOutcome& outcome);

// One line: the operation ID and the applied Checkpoint, separated by one
// space.
std::string display_working_copy_operation_recovery(const working_copy::WorkingCopyRecoveryOutcome& outcome);

}  // namespace quorl::cli
