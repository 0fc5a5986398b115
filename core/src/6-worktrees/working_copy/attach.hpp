// Attach: register the repository root, exactly as it stands, as the
// projection of one Checkpoint, optionally bound to the current canonical
// main update Event.
//
// An attach writes no source file and records no Event. Its durable effects
// are the record (only when none exists), one receipt and, while it runs,
// the attach journal `attach-active`, which holds the receipt it will
// publish. Each write is durable before the next begins:
//
//   A  nothing, or a stale "receipt-pending-" file       fresh attach
//   B  attach-active                                      resume
//   C  attach-active, working-copy                        resume (record equal)
//   D  attach-active, working-copy, receipt               replay, then remove
//   E  working-copy, receipt                              replay
//
// A retry of the same request finishes whatever state it finds; another
// operation's pending journal refuses every other attach with
// OperationRecoveryRequired naming it. The receipt is never removed: it is
// the answer for its key.
//
// Functions taking a lock require the exclusive control lock, held by the
// caller for as long as their results are used.
#pragma once

#include <optional>
#include <utility>

#include "base/result.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "working_copy/foreign_mounts.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/status.hpp"
#include "working_copy/storage.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::working_copy {

struct WorkingCopyAttachOutcome {
  // Taken after the attach, under its lock.
  WorkingCopyStatusView status;
  WorkingCopyOperationId operation_id;
  // The receipt's already-applied flag: the record already was the request.
  bool already_attached = false;
  // This invocation did not begin the operation (receipt replay or resume).
  bool replayed = false;
  id::ObjectId attached_checkpoint_id;
  // Present only with already_attached, and then equal to the attached_
  // fields; the Event also absent when the record names none.
  std::optional<id::ObjectId> previous_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;
  std::optional<id::ObjectId> attached_main_event_id;

  friend bool operator==(const WorkingCopyAttachOutcome&, const WorkingCopyAttachOutcome&) = default;
};

// The keyed attach of `checkpoint`, bound to `expected_main_event` when
// given. Takes the exclusive control lock itself.
Result<WorkingCopyAttachOutcome> attach_working_copy_keyed(const repository::Repository& repo,
                                                           const history::ActorId& actor, std::string_view key,
                                                           const id::ObjectId& checkpoint,
                                                           const std::optional<id::ObjectId>& expected_main_event);

// The outcome an attach receipt stands for; InvalidWorkingCopy "working-copy
// receipt is not an attach operation" for a sync receipt.
Result<WorkingCopyAttachOutcome> attach_operation_outcome(const WorkingCopyOperationReceipt& receipt, bool replayed,
                                                          WorkingCopyStatusView status);

// Brings the record to the journal's after record: checks, then publishes it
// as the initial record when none is registered.
Result<void> resume_attach_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                     const LoadedReceipt& journal);

// Publishes `receipt` as `attach-active`; an equal journal already there is
// kept, another operation's is OperationRecoveryRequired naming it.
Result<void> publish_attach_journal(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                    const WorkingCopyOperationReceipt& receipt);

// Finishes what an operation left behind after its receipt was published:
// its attach journal (resumed, then removed), its final cleanup, or its sync
// operation (resumed, then retired). Another operation's residue, and a
// journal without an Actor-scoped identity, are left in place.
Result<void> finish_receipted_residue(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                      const WorkingCopyOperationReceipt& receipt);

// The receipt stored under the request's operation ID, none when there is
// none, settled before its answer is returned: the receipt must be the
// request's own, of `kind` (require_matching_operation), agree with
// canonical history, and have its residue finished. Attach and sync replay
// through this one road.
Result<std::optional<WorkingCopyOperationReceipt>> settled_stored_receipt(const repository::Repository& repo,
                                                                          const ledger::HistoryLock& lock,
                                                                          WorkingCopyOperationKind kind,
                                                                          const WorkingCopyOperationIdentity& request);

// How an operation's answer is made of its receipt: attach_operation_outcome
// or sync_operation_outcome.
template <class Outcome>
using ReceiptOutcome = Result<Outcome> (*)(const WorkingCopyOperationReceipt& receipt, bool replayed,
                                           WorkingCopyStatusView status);

// The answer `outcome_of` makes of `receipt`, with the status taken under
// `lock` after the work. A failing status fails the call, though the work is
// durable; its retry replays the receipt.
template <class Outcome>
Result<Outcome> outcome_with_status(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                    const WorkingCopyOperationReceipt& receipt, bool replayed,
                                    ReceiptOutcome<Outcome> outcome_of) {
  WorkingCopyStatusView status = QUORL_TRY(working_copy_status_locked(repo, lock));
  return outcome_of(receipt, replayed, std::move(status));
}

// The recorded step of the replay frame (idempotency/idempotency.hpp) for a
// keyed operation of `kind`: none when no receipt holds the request's
// operation ID; otherwise the answer of the settled receipt, replayed.
template <class Outcome>
Result<std::optional<Outcome>> replay_stored_receipt(const repository::Repository& repo,
                                                     const ledger::HistoryLock& lock, WorkingCopyOperationKind kind,
                                                     const WorkingCopyOperationIdentity& request,
                                                     ReceiptOutcome<Outcome> outcome_of) {
  const auto stored = QUORL_TRY(settled_stored_receipt(repo, lock, kind, request));
  if (!stored) return std::nullopt;
  return outcome_with_status(repo, lock, *stored, true, outcome_of);
}

// Success when the root, without its foreign mounts, projects to exactly
// the root Tree of `checkpoint` (WorkingCopyDirty naming it otherwise); the
// mounts the projection left out. The projection never holds a top-level
// ".git"; a Checkpoint naming `.quorl` is refused by its inspection. With
// `gathered`, every regular file the projection read is added to it, for
// the stat cache of a command that goes on to record the root at
// `checkpoint` (keep_root_files). With `known`, the files the root's stat
// cache stands for are not read (a status answers on the same proof).
Result<ForeignMountScan> require_root_projects_to(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                                  checkpoint::stat_cache::Gathering* gathered = nullptr,
                                                  const checkpoint::stat_cache::Known* known = nullptr);

// Removes `attach-active` when it is still the file `journal` holds open.
Result<void> remove_attach_journal(std::string_view control_path, const ledger::HistoryLock& lock,
                                   const LoadedReceipt& journal);

}  // namespace quorl::working_copy
