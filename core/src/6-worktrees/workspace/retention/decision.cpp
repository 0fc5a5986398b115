/*
 * Turns the facts about one Workspace into a disposition, its reason codes and, for Remove alone,
 * a command line. The decision is a chain of early returns, each relying on the tests before it,
 * so their order is part of the result. The source state counts only once the Run is not active,
 * no recovery is pending and the handoff is safe.
 */
#include "workspace/retention/decision.hpp"


#include "base/encoding.hpp"

namespace quorl::workspace {

std::string_view as_str(WorkspaceRetentionSourceState state) {
  switch (state) {
    case WorkspaceRetentionSourceState::NotInspected: return "not_inspected";
    case WorkspaceRetentionSourceState::Clean: return "clean";
    case WorkspaceRetentionSourceState::Dirty: return "dirty";
  }
  return "not_inspected";
}

std::string_view as_str(WorkspaceRetentionDisposition disposition) {
  switch (disposition) {
    case WorkspaceRetentionDisposition::Remove: return "remove";
    case WorkspaceRetentionDisposition::Review: return "review";
    case WorkspaceRetentionDisposition::Retain: return "retain";
  }
  return "retain";
}

std::vector<std::string> workspace_retention_cleanup_argv(const WorkspaceId& workspace) {
  // The view carries an explicit length, so zero bytes in the ID reach the key too; a byte 0x0a
  // becomes "0a".
  const std::string_view raw(reinterpret_cast<const char*>(workspace.bytes.data()), workspace.bytes.size());
  return {"qz", "workspace", "remove", workspace.to_string(), "--idempotency-key",
          std::string(kRetentionRemoveKeyPrefix) + encoding::hex_lower(raw)};
}

WorkspaceRetentionDecision decide_workspace_retention(const WorkspaceId& workspace,
                                                      const WorkspaceRetentionFacts& facts) {
  using enum WorkspaceRetentionDisposition;
  // Default-constructed facts stop here, because `run_status` starts as Active.
  if (facts.run_status == ledger::RunStatus::Active) return {Retain, {"run_active"}, std::nullopt};
  const char* handoff =
      facts.current_candidate ? "current_candidate_handoff_not_safe" : "working_copy_handoff_not_safe";
  if (facts.recovery_pending) {
    if (facts.handoff_safe) return {Retain, {"recovery_not_none"}, std::nullopt};
    return {Retain, {"recovery_not_none", handoff}, std::nullopt};
  }
  if (!facts.handoff_safe) return {Retain, {handoff}, std::nullopt};
  switch (facts.source) {
    case WorkspaceRetentionSourceState::Clean:
      return {Remove, {"terminal_exact_clean_recovery_free_handoff_safe"}, workspace_retention_cleanup_argv(workspace)};
    case WorkspaceRetentionSourceState::Dirty: return {Review, {"source_dirty"}, std::nullopt};
    case WorkspaceRetentionSourceState::NotInspected: return {Review, {"source_not_inspected"}, std::nullopt};
  }
  // Reached only by a value outside the enumerators, which therefore gets Review and no command
  // line.
  return {Review, {"source_not_inspected"}, std::nullopt};
}

}  // namespace quorl::workspace
