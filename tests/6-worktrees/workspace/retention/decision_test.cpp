// The retention decision: every row of its precedence, the reasons in their
// order, and a command line only for a removable Workspace, as an argv
// array whose key is derived from the Workspace ID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/retention/decision.hpp"

namespace quorl::workspace {
namespace {
namespace decision_test {

using Disposition = WorkspaceRetentionDisposition;
using Source = WorkspaceRetentionSourceState;
using ledger::RunStatus;

// Byte i is 0xa0 + i, so the 16 bytes run from a0 to af and no two are equal. A byte dropped,
// swapped or repeated while the ID is printed would show in the expected strings below.
WorkspaceId workspace_id() {
  WorkspaceId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  return id;
}

struct Row {
  const char* name;
  // Filled by position in the table: the Run's status, a recovery pending, the handoff safe, the
  // current Candidate, the source state. Three bools stand side by side, so a swapped pair would
  // still compile.
  WorkspaceRetentionFacts facts;
  Disposition disposition;
  // Compared as a whole vector, so the order and the number of the reasons count, not just their
  // presence.
  std::vector<std::string> reasons;
};

TEST(WorkspaceRetentionDecision, PrecedenceTable) {
  // An active Run answers alone and hides the other facts. After it, a pending recovery and an
  // unsafe handoff add up, recovery first, and the unsafe handoff gives one reason: the current
  // Candidate's text replaces the working copy's. The source state decides only once nothing
  // retains. Being the current Candidate does not retain by itself: the failed clean Run has it
  // set and is still removable.
  const Row rows[] = {
      {"an active Run, whatever else", {RunStatus::Active, true, false, true, Source::Dirty}, Disposition::Retain,
       {"run_active"}},
      {"an active clean Run", {RunStatus::Active, false, true, false, Source::Clean}, Disposition::Retain,
       {"run_active"}},
      {"a pending recovery, handoff safe", {RunStatus::Completed, true, true, false, Source::Clean},
       Disposition::Retain, {"recovery_not_none"}},
      {"a pending recovery, working copy behind", {RunStatus::Failed, true, false, false, Source::Clean},
       Disposition::Retain, {"recovery_not_none", "working_copy_handoff_not_safe"}},
      {"a pending recovery of the current Candidate", {RunStatus::Completed, true, false, true, Source::Clean},
       Disposition::Retain, {"recovery_not_none", "current_candidate_handoff_not_safe"}},
      {"the working copy behind", {RunStatus::Completed, false, false, false, Source::Clean}, Disposition::Retain,
       {"working_copy_handoff_not_safe"}},
      {"the current Candidate with the working copy behind", {RunStatus::Completed, false, false, true, Source::Clean},
       Disposition::Retain, {"current_candidate_handoff_not_safe"}},
      {"clean, terminal, nothing pending", {RunStatus::Completed, false, true, false, Source::Clean},
       Disposition::Remove, {"terminal_exact_clean_recovery_free_handoff_safe"}},
      {"a failed Run, clean", {RunStatus::Failed, false, true, true, Source::Clean}, Disposition::Remove,
       {"terminal_exact_clean_recovery_free_handoff_safe"}},
      {"dirty", {RunStatus::Failed, false, true, false, Source::Dirty}, Disposition::Review, {"source_dirty"}},
      {"not inspected", {RunStatus::Completed, false, true, false, Source::NotInspected}, Disposition::Review,
       {"source_not_inspected"}},
  };
  const WorkspaceId id = workspace_id();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WorkspaceRetentionDecision decision = decide_workspace_retention(id, row.facts);
    EXPECT_EQ(decision.disposition, row.disposition);
    EXPECT_EQ(decision.reasons, row.reasons);
    EXPECT_EQ(decision.cleanup_argv.has_value(), row.disposition == Disposition::Remove);
    // A failed EXPECT does not stop the test, so the optional is tested again before it is
    // dereferenced.
    if (decision.cleanup_argv) {
      EXPECT_EQ(*decision.cleanup_argv, workspace_retention_cleanup_argv(id));
    }
  }
}

TEST(WorkspaceRetentionDecision, TheCleanupLineIsAnUnforcedRemovalUnderAKeyOfTheWorkspace) {
  const WorkspaceId id = workspace_id();
  // The key repeats the ID's hex digits without the `workspace:v1:` prefix. The same Workspace
  // thus gets the same key each time its line is built.
  EXPECT_EQ(workspace_retention_cleanup_argv(id),
            (std::vector<std::string>{"qz", "workspace", "remove", "workspace:v1:a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                                      "--idempotency-key",
                                      "workspace-retention-remove-a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"}));
  EXPECT_EQ(as_str(Source::NotInspected), "not_inspected");
  EXPECT_EQ(as_str(Disposition::Review), "review");
}

}  // namespace decision_test
}  // namespace
}  // namespace quorl::workspace
