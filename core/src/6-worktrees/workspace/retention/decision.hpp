// Whether a retained Workspace may be dropped: a conservative disposition
// from the facts of one row of the retention listing, the reasons for it,
// and for a removable Workspace the exact command line that removes it.
//
// Precedence, first match wins:
//   Run active                                  retain  ["run_active"]
//   recovery pending, working copy handoff safe retain  ["recovery_not_none"]
//   recovery pending, not handoff safe          retain  ["recovery_not_none", H]
//   no recovery, not handoff safe               retain  [H]
//   no recovery, handoff safe, source clean     remove  ["terminal_exact_clean_recovery_free_handoff_safe"]
//   no recovery, handoff safe, source dirty     review  ["source_dirty"]
//   no recovery, handoff safe, not inspected    review  ["source_not_inspected"]
// H is "current_candidate_handoff_not_safe" for the Workspace of main's
// current Candidate, "working_copy_handoff_not_safe" otherwise.
//
// The command line is an argv array, never a shell string: "qz",
// "workspace", "remove", the Workspace ID, "--idempotency-key" and
// "workspace-retention-remove-" with the ID's 32 hex digits. It asks for an
// ordinary, unforced removal, which checks everything again itself; the
// same line run twice reuses its key. Pure functions; nothing here reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/replay/records.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

enum class WorkspaceRetentionSourceState : std::uint8_t { NotInspected = 0, Clean = 1, Dirty = 2 };
// "not_inspected", "clean", "dirty".
std::string_view as_str(WorkspaceRetentionSourceState state);

enum class WorkspaceRetentionDisposition : std::uint8_t { Remove = 0, Review = 1, Retain = 2 };
// "remove", "review", "retain".
std::string_view as_str(WorkspaceRetentionDisposition disposition);

inline constexpr std::string_view kRetentionRemoveKeyPrefix = "workspace-retention-remove-";

struct WorkspaceRetentionDecision {
  WorkspaceRetentionDisposition disposition = WorkspaceRetentionDisposition::Retain;
  std::vector<std::string> reasons;  // reason codes, in the order above
  std::optional<std::vector<std::string>> cleanup_argv;  // only for Remove

  friend bool operator==(const WorkspaceRetentionDecision&, const WorkspaceRetentionDecision&) = default;
};

struct WorkspaceRetentionFacts {
  ledger::RunStatus run_status = ledger::RunStatus::Active;
  bool recovery_pending = false;  // the recovery state is not "none"
  bool handoff_safe = false;      // the working copy exactly applies current main
  bool current_candidate = false;  // the Run is main's current Candidate
  WorkspaceRetentionSourceState source = WorkspaceRetentionSourceState::NotInspected;
};

WorkspaceRetentionDecision decide_workspace_retention(const WorkspaceId& workspace,
                                                      const WorkspaceRetentionFacts& facts);

// The removal command line of `workspace`, as above.
std::vector<std::string> workspace_retention_cleanup_argv(const WorkspaceId& workspace);

}  // namespace quorl::workspace
