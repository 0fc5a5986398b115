/*
 * Builds the JSON for a working copy's status and for the outcomes of attach, sync and recovery.
 * The three operation writers call working_copy_status_json for their "status" member, so a change
 * to the status object reaches all of them. Optional identifiers go through optional_id and become
 * null, and the path of a foreign mount is rewritten in the form the renderer uses.
 */
#include "render/working_copy_json.hpp"

#include <nlohmann/json.hpp>

#include "render/diff_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// A template because the identifiers may differ in type; all it needs is a to_string member.
template <class Id>
json optional_id(const std::optional<Id>& id) {
  return id ? json(id->to_string()) : json(nullptr);
}

json id_text(const id::ObjectId& id) { return json(id.to_string()); }

}  // namespace

json working_copy_foreign_mount_json(const working_copy::WorkingCopyForeignMount& mount) {
  json out = working_copy::foreign_mount_json(mount);
  // Assigning through operator[] replaces a "path" that is already in the object, or adds one, so
  // the result holds path_json's form either way.
  out["path"] = path_json(mount.path);
  return out;
}

json working_copy_status_json(const working_copy::WorkingCopyStatusView& view) {
  // Starts as an explicit array: a default json is null, so an empty list would otherwise be
  // written as null instead of [].
  json changes = json::array();
  for (const diff::DiffEntry& change : view.changes) changes.push_back(diff_entry_json(change));
  json mounts = json::array();
  for (const working_copy::WorkingCopyForeignMount& mount : view.foreign_mounts)
    mounts.push_back(working_copy_foreign_mount_json(mount));
  return json{
      {"applied_checkpoint_id", optional_id(view.applied_checkpoint_id)},
      {"applied_main_event_id", optional_id(view.applied_main_event_id)},
      {"canonical_state", working_copy::canonical_state_text(view.canonical_state)},
      {"changes", std::move(changes)},
      {"current_main", view.current_main ? canonical_ref_json(*view.current_main) : json(nullptr)},
      {"foreign_mounts", std::move(mounts)},
      {"recovery_state", working_copy::recovery_state_text(view.recovery_state)},
      {"root_tree_id", view.root_tree_id.to_string()},
      {"source_state", working_copy::source_state_text(view.source_state)},
  };
}

// The attached Checkpoint is always present, while its main Event and both previous identifiers
// may be null.
json working_copy_attach_operation_json(const working_copy::WorkingCopyAttachOutcome& outcome) {
  return json{
      {"already_attached", outcome.already_attached},
      {"attached_checkpoint_id", id_text(outcome.attached_checkpoint_id)},
      {"attached_main_event_id", optional_id(outcome.attached_main_event_id)},
      {"operation_id", outcome.operation_id.to_string()},
      {"previous_checkpoint_id", optional_id(outcome.previous_checkpoint_id)},
      {"previous_main_event_id", optional_id(outcome.previous_main_event_id)},
      {"replayed", outcome.replayed},
      {"status", working_copy_status_json(outcome.status)},
  };
}

// Unlike attach, a sync always has a previous Checkpoint and an applied main Event; only the
// previous main Event can be null.
json working_copy_sync_operation_json(const working_copy::WorkingCopySyncOutcome& outcome) {
  return json{
      {"already_applied", outcome.already_applied},
      {"applied_checkpoint_id", id_text(outcome.applied_checkpoint_id)},
      {"applied_main_event_id", id_text(outcome.applied_main_event_id)},
      {"operation_id", outcome.operation_id.to_string()},
      {"previous_checkpoint_id", id_text(outcome.previous_checkpoint_id)},
      {"previous_main_event_id", optional_id(outcome.previous_main_event_id)},
      {"replayed", outcome.replayed},
      {"status", working_copy_status_json(outcome.status)},
  };
}

// Carries no replayed flag and no previous identifiers, unlike the attach and sync objects.
json working_copy_operation_recovery_json(const working_copy::WorkingCopyRecoveryOutcome& outcome) {
  return json{
      {"applied_checkpoint_id", id_text(outcome.applied_checkpoint_id)},
      {"applied_main_event_id", optional_id(outcome.applied_main_event_id)},
      {"operation_id", outcome.operation_id.to_string()},
      {"status", working_copy_status_json(outcome.status)},
  };
}

}  // namespace quorl::cli
