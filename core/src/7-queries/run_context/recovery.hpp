// What the subject may do next and what must be repaired first.
//
// The recovery section reports local, non-authoritative state: the
// recovery chosen for the subject Run's Workspace and the repository-root
// working copy's status, its lists cut to fixed bounds, with fixed hints
// naming the code, the command that inspects the state and the action to
// take. It is labelled local_operational and never claims to agree with
// the history snapshot.
//
// The legal transitions list the lifecycle commands that apply to the
// subject: only "run.start" for a prospective Run; for an existing Run
// "run.complete", "run.fail", the two Integration steps when it is an
// Integration Run, and "change.accept". Each says whether it is allowed,
// blocked (with the codes that block it) or not applicable; its execution
// revalidates everything under the lock. Nothing here reads or fails.
#pragma once

#include <optional>
#include <vector>

#include "agent_query/data.hpp"
#include "run_context/packet.hpp"
#include "working_copy/status.hpp"
#include "workspace/operations/recovery_view.hpp"

namespace quorl::run_context {

struct RecoveryCounters {
  std::uint64_t working_copy_changes = 0;
  std::uint64_t working_copy_changes_returned = 0;
  std::uint64_t foreign_mounts = 0;
  std::uint64_t foreign_mounts_returned = 0;
};

struct Recovery {
  RunRecoveryContext context;
  RecoveryCounters counters;
};

Recovery recovery_context(std::optional<workspace::WorkspaceRecoveryView> workspace,
                          working_copy::WorkingCopyStatusView working_copy);

std::vector<RunLegalTransition> legal_transitions(const agent_query::AgentQueryData& data,
                                                  const RunContextSubject& subject,
                                                  const std::optional<workspace::WorkspaceRecoveryView>& workspace);

}  // namespace quorl::run_context
