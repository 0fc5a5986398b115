// Sync: move a clean repository root from the Checkpoint its record names to
// canonical main's, swapping only the top-level entries whose Tree entries
// differ, and bind the record to main's update Event.
//
// The command is keyed by Actor and idempotency key and names the main Event
// it expects. Everything before the publication of its operation directory
// as `tmp/working-copy-sync-active` leaves the root and the record as they
// were; that rename is the commit point, after which the operation is
// finished by resuming it (this command's retry or `working-copy recover`).
// A sync whose record already is main's publishes only its receipt.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/status.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

struct WorkingCopySyncOutcome {
  WorkingCopyOperationId operation_id;
  // The receipt's before record.
  id::ObjectId previous_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;
  // The receipt's after record, which always names a main Event.
  id::ObjectId applied_checkpoint_id;
  id::ObjectId applied_main_event_id;
  // True only when the record already was canonical main.
  bool already_applied = false;
  // True when the answer comes from an earlier receipt or from finishing an
  // interrupted operation of the same request.
  bool replayed = false;
  // Taken after the work, under its lock.
  WorkingCopyStatusView status;

  friend bool operator==(const WorkingCopySyncOutcome&, const WorkingCopySyncOutcome&) = default;
};

// The keyed sync to canonical main, which must be at `expected_main_event`.
// Takes the exclusive control lock itself.
Result<WorkingCopySyncOutcome> sync_working_copy_to_main_keyed(const repository::Repository& repo,
                                                               const history::ActorId& actor, std::string_view key,
                                                               const id::ObjectId& expected_main_event);

// The outcome a sync receipt stands for; InvalidWorkingCopy "working-copy
// receipt is not a sync operation", "working-copy sync receipt has no before
// state" or "working-copy sync receipt has no applied main Event".
Result<WorkingCopySyncOutcome> sync_operation_outcome(const WorkingCopyOperationReceipt& receipt, bool replayed,
                                                      WorkingCopyStatusView status);

}  // namespace quorl::working_copy
