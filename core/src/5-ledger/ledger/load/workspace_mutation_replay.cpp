/*
 * Rebuilds the result of an already recorded Workspace mutation from a replayed snapshot.
 * workspace_mutation_replay picks one helper by Event type: the policy helper reads the Event's
 * payload, while the capture and restore helpers search the snapshot's record lists. Only the
 * capture path goes back to the repository, to inspect the Checkpoint.
 */
#include "base/text_format.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

namespace {

Result<WorkspaceMutationReplay> policy_set_replay(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end()) return fail(invalid_history(event_id, "replayed Capture Policy Event is missing"));
  // The Event ID alone does not prove the type: get_if gives null when the payload holds another
  // one, so the fields are read only after the check below.
  const auto* set = semantic_payload(found->second).get_if<history::CapturePolicySet>();
  if (set == nullptr)
    return fail(invalid_history(event_id, "replayed mutation does not resolve to a Capture Policy Event"));
  return CapturePolicySetReplay{event_id, set->capture_policy_id, set->previous_capture_policy_id};
}

Result<WorkspaceMutationReplay> capture_replay(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                               const id::ObjectId& event_id) {
  for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures) {
    // Matched by Event, not by Checkpoint: with captures from Events A and B and B asked for, A is
    // skipped and only B's Checkpoint is inspected.
    if (capture.capture_event_id != event_id) continue;
    // Whole, with no bound on the Tree: the Checkpoint is already history's.
    checkpoint::CheckpointInspection inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, capture.checkpoint_id));
    return WorkspaceCaptureReplay{capture, std::move(inspection)};
  }
  return fail(invalid_history(event_id, "replayed Workspace capture record is missing"));
}

Result<WorkspaceMutationReplay> restore_replay(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  // A linear search by Event ID; an Event that is not a restore has no entry to match and falls
  // through to the error.
  for (const WorkspaceRestoreView& restore : snapshot.workspace_restores)
    if (restore.restore_event_id == event_id) return WorkspaceRestoreReplay{restore};
  return fail(invalid_history(event_id, "replayed Workspace restore record is missing"));
}

}  // namespace

Result<WorkspaceMutationReplay> workspace_mutation_replay(const repository::Repository& repo,
                                                          const LedgerSnapshot& snapshot, history::EventType type,
                                                          const id::ObjectId& event_id) {
  if (type == history::EventType::CapturePolicySet) return policy_set_replay(snapshot, event_id);
  if (type == history::EventType::WorkspaceCheckpointCaptured) return capture_replay(repo, snapshot, event_id);
  if (type == history::EventType::WorkspacePathRestored) return restore_replay(snapshot, event_id);
  // An unsupported type is reported as the caller's bad argument, not as invalid history, and
  // before the snapshot is consulted.
  return fail(error::Error::invalid_argument(
      format("{} is not a retry-safe Workspace mutation Event type", history::as_str(type))));
}

}  // namespace quorl::ledger
