// What attach, sync and recovery share about keyed operations: deciding
// whether a stored receipt or journal is the caller's own request, and
// turning a sync journal into the receipt it stands for.
//
// A keyed operation is named by its Actor and idempotency key
// (WorkingCopyOperationId). Whatever is found on disk under that name must
// be exactly the caller's request, or the caller is refused: another
// operation's pending work is OperationRecoveryRequired naming it (the ID
// to recover with), the same operation asked differently is
// IdempotencyKeyConflict. Nothing here writes.
#pragma once

#include "base/result.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

// Success when `stored` is the request `request` of kind `kind`:
// OperationRecoveryRequired naming the stored operation when its ID
// differs; IdempotencyKeyConflict naming the request's key and Actor when
// the ID agrees but the kind, Actor, key or request digest does not.
Result<void> require_matching_operation(const WorkingCopyOperationReceipt& stored, WorkingCopyOperationKind kind,
                                        const WorkingCopyOperationIdentity& request);

// Success when the pending operation is the expected one; otherwise
// OperationRecoveryRequired naming the pending operation.
Result<void> require_expected_operation(const WorkingCopyOperationId& expected,
                                        const WorkingCopyOperationId& pending);

// The sync receipt `journal` stands for: its identity, before and after
// records, not already applied. InvalidWorkingCopy "legacy working-copy
// recovery has no Actor-scoped operation identity" for a journal without
// an identity, and the receipt rule it breaks otherwise.
Result<WorkingCopyOperationReceipt> sync_receipt_from_journal(const WorkingCopyJournal& journal);

// Success when neither Checkpoint of `journal` holds a top-level ".git"
// (the before one is tested first): UnsupportedSourceCheckpoint otherwise.
Result<void> require_journal_source_checkpoints(const repository::Repository& repo,
                                                const WorkingCopyJournal& journal);

}  // namespace quorl::working_copy
