#include "render/working_copy_json.hpp"

#include <nlohmann/json.hpp>

#include "render/diff_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

template <class Id>
json optional_id(const std::optional<Id>& id) {
  return id ? json(id->to_string()) : json(nullptr);
}

}  // namespace

json working_copy_foreign_mount_json(const working_copy::WorkingCopyForeignMount& mount) {
  json out = working_copy::foreign_mount_json(mount);
  out["path"] = path_json(mount.path);
  return out;
}

json working_copy_status_json(const working_copy::WorkingCopyStatusView& view) {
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

}  // namespace quorl::cli
