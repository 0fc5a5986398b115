// Recovery: finish the one interrupted attach or sync that the caller names
// by its operation ID, without repeating its request.
//
// The decision is taken once, under the exclusive control lock, from what
// the control directory holds: a pending attach journal, a pending final
// cleanup or sync operation, or nothing. Each run makes at most one
// transition and ends idle or leaves the state unchanged; a refusal writes
// nothing. Another operation's pending work is never touched (the refusal
// names it), and a journal without an Actor-scoped identity is resumed by
// nobody. With nothing pending, the named operation's receipt is reported.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/status.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

struct WorkingCopyRecoveryOutcome {
  // Taken after recovery, under its lock.
  WorkingCopyStatusView status;
  // The expected operation.
  WorkingCopyOperationId operation_id;
  // The after record of the operation finished or found.
  id::ObjectId applied_checkpoint_id;
  std::optional<id::ObjectId> applied_main_event_id;

  friend bool operator==(const WorkingCopyRecoveryOutcome&, const WorkingCopyRecoveryOutcome&) = default;
};

// Finishes or reports `expected`. Takes the exclusive control lock itself.
Result<WorkingCopyRecoveryOutcome> recover_working_copy_operation(const repository::Repository& repo,
                                                                  const WorkingCopyOperationId& expected);

// The sync command's own pending work: nothing when no sync recovery is
// pending; otherwise, when it is `request`'s operation, finishes it and
// returns its published receipt. Another operation's pending work is
// OperationRecoveryRequired naming it ("legacy-working-copy-sync" for a
// journal without identity), the same operation asked differently
// IdempotencyKeyConflict.
Result<std::optional<WorkingCopyOperationReceipt>> resume_matching_sync_recovery(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkingCopyOperationIdentity& request);

}  // namespace quorl::working_copy
