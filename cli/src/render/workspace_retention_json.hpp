// The rows of the retention listing and the listing's document.
#pragma once

#include <nlohmann/json.hpp>

#include "pagination/pagination.hpp"
#include "workspace/retention/retention.hpp"

namespace quorl::cli {

// {"apparent_bytes", "allocated_bytes", "filesystem_entries",
//  "hardlinks_deduplicated"}.
nlohmann::json workspace_retention_size_json(const workspace::WorkspaceRetentionSize& size);

// {"baseline_checkpoint_id", "candidate_status" (or null), "cleanup_argv"
//  (an array of texts, or null), "current_candidate", "disposition",
//  "reasons", "recovery_kind" (or null), "recovery_operation_id" (or null),
//  "recovery_state", "run_id", "run_status", "size" (or null),
//  "source_state", "working_copy_handoff_safe", "workspace_id"}.
nlohmann::json workspace_retention_view_json(const workspace::WorkspaceRetentionView& view);

// {"authority": "local_operational", "document_kind":
//  "quorl.workspace_retention", "document_version": 1, "options":
//  {"inspect_source", "measure_size"}, "workspaces": [rows]}; the command
// adds the page.
nlohmann::json workspace_retention_json(const pagination::ListPage<workspace::WorkspaceRetentionView>& page,
                                        bool inspect_source, bool measure_size);

}  // namespace quorl::cli
