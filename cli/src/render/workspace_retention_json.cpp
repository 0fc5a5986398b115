/*
 * Builds the retention listing's JSON from the inside out: a size object goes into a row, and the
 * rows go into the listing document. Optional values are prepared as null first and overwritten
 * when present, so a row has the same keys whatever the view holds. The functions keep no state
 * and leave their inputs unchanged.
 */
#include "render/workspace_retention_json.hpp"

namespace quorl::cli {

using nlohmann::json;

json workspace_retention_size_json(const workspace::WorkspaceRetentionSize& size) {
  return json{{"allocated_bytes", size.allocated_bytes},
              {"apparent_bytes", size.apparent_bytes},
              {"filesystem_entries", size.filesystem_entries},
              {"hardlinks_deduplicated", size.hardlinks_deduplicated}};
}

json workspace_retention_view_json(const workspace::WorkspaceRetentionView& view) {
  // Each optional below follows the same pattern: a local that stays null unless the view has a
  // value, then is moved into the row.
  json candidate = nullptr;
  if (view.candidate_status) candidate = std::string(ledger::as_str(*view.candidate_status));
  json kind = nullptr;
  if (view.recovery_kind) kind = std::string(workspace::to_string(*view.recovery_kind));
  json operation = nullptr;
  if (view.recovery_operation_id) operation = view.recovery_operation_id->to_string();
  json size = nullptr;
  // A view without a measured size yields null, not an object of zeros, so a reader can tell an
  // unmeasured size from an empty one.
  if (view.size) size = workspace_retention_size_json(*view.size);
  json argv = nullptr;
  if (view.cleanup_argv) argv = *view.cleanup_argv;
  return json{{"baseline_checkpoint_id", view.baseline_checkpoint_id.to_string()},
              {"candidate_status", std::move(candidate)},
              {"cleanup_argv", std::move(argv)},
              {"current_candidate", view.current_candidate},
              {"disposition", std::string(workspace::as_str(view.disposition))},
              {"reasons", view.reasons},
              {"recovery_kind", std::move(kind)},
              {"recovery_operation_id", std::move(operation)},
              {"recovery_state", std::string(workspace::to_string(view.recovery_state))},
              {"run_id", view.run_id.to_string()},
              {"run_status", std::string(ledger::as_str(view.run_status))},
              {"size", std::move(size)},
              {"source_state", std::string(workspace::as_str(view.source_state))},
              {"working_copy_handoff_safe", view.working_copy_handoff_safe},
              {"workspace_id", view.workspace_id.to_string()}};
}

json workspace_retention_json(const pagination::ListPage<workspace::WorkspaceRetentionView>& page,
                              bool inspect_source, bool measure_size) {
  // An explicit array keeps an empty page as [] instead of null.
  json rows = json::array();
  for (const workspace::WorkspaceRetentionView& view : page.items) rows.push_back(workspace_retention_view_json(view));
  // Of the page, just its items are used here. The two flags are echoed under "options" so that a
  // reader can see which options the rows were requested with.
  json document{{"authority", "local_operational"},
                {"document_kind", std::string(workspace::kWorkspaceRetentionDocumentKind)},
                {"document_version", workspace::kWorkspaceRetentionDocumentVersion},
                {"options", json{{"inspect_source", inspect_source}, {"measure_size", measure_size}}},
                {"workspaces", std::move(rows)}};
  return document;
}

}  // namespace quorl::cli
