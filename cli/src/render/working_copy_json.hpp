// Machine documents of the repository-root working copy: the status
// document `working-copy status` prints and the operations' documents embed.
//
// States are their texts ("clean", "behind", "published_cleanup", ...),
// identifiers their canonical text, absent values null; every key is always
// present. None of these fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "working_copy/status.hpp"

namespace quorl::cli {

// {"device", "inode", "kind", "path": the path object of its name}.
nlohmann::json working_copy_foreign_mount_json(const working_copy::WorkingCopyForeignMount& mount);

// {"applied_checkpoint_id", "applied_main_event_id" (null without a record,
// the Event also when the record names none), "canonical_state", "changes"
// (diff entries in the view's order), "current_main" (the canonical ref, null
// while main is unborn), "foreign_mounts" (in the view's order),
// "recovery_state", "root_tree_id", "source_state"}.
nlohmann::json working_copy_status_json(const working_copy::WorkingCopyStatusView& view);

}  // namespace quorl::cli
