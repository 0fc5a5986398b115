/*
 * Records one captured Checkpoint of a Workspace as an Event. The call builds the Run's mutation
 * envelope, answers a retry from the recorded mutations, compares policies, and then hands
 * snapshot, envelope and payload to the append. Everything is read from the one snapshot passed
 * in, which the append consumes.
 */
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

Result<WorkspaceEventRecorded> record_workspace_capture_with_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, LockedHistorySnapshot history,
    const history::RunId& run, const workspace::WorkspaceId& workspace, const checkpoint::CaptureOutcome& outcome,
    const id::ObjectId& parent, const capture_policy::CapturePolicyId& policy, std::string idempotency_key,
    const digest::Digest& request_digest, IndexInstaller& installer) {
  constexpr history::EventType type = history::EventType::WorkspaceCheckpointCaptured;
  QUORL_CHECK(require_format(repo, kWorkspaceHistoryFormat));
  LedgerSnapshot& snapshot = history.snapshot;
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(mutation_for_run(snapshot.runs, run, std::move(idempotency_key), request_digest));
  // Asked before the policy check, so a retry still gets its recorded Event after the Workspace's
  // policy has changed.
  if (auto recorded = QUORL_TRY(replayed_mutation(snapshot.actor_mutations, type, mutation)))
    return WorkspaceEventRecorded{*recorded, true};

  if (auto found = snapshot.workspaces.find(workspace); found != snapshot.workspaces.end()) {
    // A Workspace with no record, or a record without a policy, passes: there is nothing to
    // conflict with yet.
    const std::optional<capture_policy::CapturePolicyId>& current = found->second.capture_policy_id;
    if (current && *current != policy)
      return fail(error::Error::capture_policy_conflict(workspace, policy.id(), current->id()));
  }

  const checkpoint::CaptureStats& counted = outcome.stats;
  const history::CaptureRecordStats stats{counted.regular_files,   counted.directories,     counted.symlinks,
                                          counted.file_bytes,      counted.objects_written, counted.objects_reused};
  // Built before the payload, because it reads the Actor, key and digest from `mutation`, which
  // the payload then moves away.
  history::OperationEnvelopeV1 envelope = QUORL_TRY(history::OperationEnvelopeV1::make(
      mutation.actor(), mutation.idempotency_key(), mutation.request_digest(), std::nullopt));
  history::WorkspaceCheckpointCaptured captured{run,    workspace, outcome.checkpoint_id, parent,
                                                policy, stats,     std::move(mutation)};
  // The append takes the snapshot by move, so neither `snapshot` nor `history` may be read after
  // this call.
  Appended appended =
      QUORL_TRY(append_operation(repo, lock, std::move(snapshot), std::move(envelope), std::move(captured), installer));
  return WorkspaceEventRecorded{appended.event_id, false};
}

}  // namespace quorl::ledger
