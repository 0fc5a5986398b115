// Documents of retained Workspaces (the Workspace, its current Capture
// Policy, its status in both versions and its difference against a
// Checkpoint), of Workspace actions recorded in history (a capture into a
// Checkpoint and a restored path) and of Capture Policies. Every key is
// always written; an absent value is null. None fails.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "capture_policy/capture_policy.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/ids.hpp"
#include "workspace/status/diff_show.hpp"
#include "workspace/status/status.hpp"

namespace quorl::cli {

// {"base_checkpoint_id", "last_checkpoint_id", "path": path_json of the
//  Workspace's source root, "run_id", "workspace_id"}. `last_checkpoint` is
// the record's last Checkpoint, or for a shown Workspace its effective
// baseline.
nlohmann::json workspace_json(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                              std::string_view path, const id::ObjectId& base_checkpoint,
                              const id::ObjectId& last_checkpoint);
// The same of a loaded Workspace, its last Checkpoint the record's.
nlohmann::json workspace_json(const workspace::LoadedWorkspace& loaded);

// Version 1 of the status: {"baseline_checkpoint_id", "capture_diff":
// [diff_entry_json] in the view's order, "capture_policy_id", "excluded":
// [{"kind", "matching_scope": path_json, "path", "prefix_scope"}],
// "run_id", "tracked": [{"after", "before" (entry states or null), "path",
// "status"}], "untracked": [{"kind", "path"}], "workspace_id"}. Lists are
// the view's, element by element.
nlohmann::json workspace_status_json(const workspace::WorkspaceStatusView& view);

// Version 2 of the status: {"baseline_checkpoint_id", "capture_policy_id",
// "capture_state", "counts" (all, changed, excluded, tracked,
// tracked_absent, tracked_changed, tracked_clean, untracked),
// "document_kind", "document_version", "entries" (null without a
// selection), "observation_fingerprint", "page" (null without a
// selection), "run_id", "workspace_id"}. An entry: {"after", "before",
// "capture_change", "classification", "filesystem_kind", "matching_scope"
// (path_json or null), "path" (path_json), "prefix_scope",
// "tracked_status"}; the page: {"limit", "maximum_raw_path_bytes",
// "next_offset", "offset", "raw_path_bytes", "returned", "selection",
// "total", "truncated"}.
nlohmann::json workspace_status_v2_json(const workspace::WorkspaceStatusDocument& document);

// {"capture_policy_id", "changes": [diff_entry_json] in the view's order,
//  "checkpoint_id": the Checkpoint compared with, "run_id", "workspace_id"}.
nlohmann::json workspace_diff_json(const workspace::WorkspaceDiffView& view);

// {"capture_policy_id", "derived", "excluded_scopes": [capture_scope_json]
//  in the policy's order, "run_id", "tracked_paths": [path_json] in the
//  policy's order, "workspace_id"}.
nlohmann::json workspace_policy_json(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                                     const workspace::CurrentCapturePolicy& current);

// {"actor_id", "capture_event_id", "capture_policy_id", "captured_at",
//  "change_id", "checkpoint_id", "mutation", "parent_checkpoint_id",
//  "run_id", "stats", "workspace_id"}.
nlohmann::json capture_record_json(const ledger::CheckpointCaptureView& view);

// {"actor_id", "change_id", "mutation", "path": path_json,
//  "restore_event_id", "restored_at", "restored_entry" (or null), "run_id",
//  "source_checkpoint_id", "workspace_id"}.
nlohmann::json workspace_restore_view_json(const ledger::WorkspaceRestoreView& view);

// {"kind": "exact" or "prefix", "path": path_json (the empty path for the
//  prefix scope of the whole repository)}.
nlohmann::json capture_scope_json(const capture_policy::ExcludedScope& scope);

// {"capture_policy_id", "classifications": [{"classification", "path"}] one
//  per path in the order given, duplicates included, "excluded_scopes":
//  [capture_scope_json], "tracked_paths": [path_json], "version": 1}.
nlohmann::json capture_policy_json(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths);

}  // namespace quorl::cli
