// Machine documents of the repository-root working copy: the status
// document `working-copy status` prints, and the documents of attach, sync
// and recovery, each of which embeds the status taken after its work.
//
// States are their texts ("clean", "behind", "published_cleanup", ...),
// identifiers their canonical text, absent values null; every key is always
// present. None of these fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "working_copy/attach.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync.hpp"

namespace quorl::cli {

// {"device", "inode", "kind", "path": the path object of its name}.
nlohmann::json working_copy_foreign_mount_json(const working_copy::WorkingCopyForeignMount& mount);

// {"applied_checkpoint_id", "applied_main_event_id" (null without a record,
// the Event also when the record names none), "canonical_state", "changes"
// (diff entries in the view's order), "current_main" (the canonical ref, null
// while main is unborn), "foreign_mounts" (in the view's order),
// "recovery_state", "root_tree_id", "source_state"}.
nlohmann::json working_copy_status_json(const working_copy::WorkingCopyStatusView& view);

// {"already_attached", "attached_checkpoint_id", "attached_main_event_id",
// "operation_id", "previous_checkpoint_id", "previous_main_event_id" (each
// Event null when the record names none, the previous fields also null
// unless the root already was attached as asked), "replayed", "status"}.
nlohmann::json working_copy_attach_operation_json(const working_copy::WorkingCopyAttachOutcome& outcome);

// {"already_applied", "applied_checkpoint_id", "applied_main_event_id",
// "operation_id", "previous_checkpoint_id", "previous_main_event_id" (null
// when the record before named none), "replayed", "status"}.
nlohmann::json working_copy_sync_operation_json(const working_copy::WorkingCopySyncOutcome& outcome);

// {"applied_checkpoint_id", "applied_main_event_id" (null when the record
// names none), "operation_id", "status"}.
nlohmann::json working_copy_operation_recovery_json(const working_copy::WorkingCopyRecoveryOutcome& outcome);

}  // namespace quorl::cli
