/*
 * Resolves the Capture Policy in force for a Workspace in three layers: the plain form loads
 * history, the middle one takes the Workspace's capture state from it, and the last turns that
 * state into a policy, either read from the object store or derived from a Checkpoint. A caller
 * that already has a snapshot or a state can enter at the matching layer.
 */
#include "workspace/baseline/current_policy.hpp"

#include "checkpoint/tree/derived_policy.hpp"
#include "error/error.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::workspace {

Result<CurrentCapturePolicy> capture_policy_from_history_state(const repository::Repository& repo,
                                                               const LoadedWorkspace& loaded,
                                                               const ledger::WorkspaceCaptureState& state) {
  if (state.capture_policy_id) {
    const id::ObjectId& policy_id = state.capture_policy_id->id();
    const object::Object object = QUORL_TRY(repo.objects.read(policy_id));
    // A recorded identity that leads to an object of another kind is an error and does not fall
    // back to derivation, which could silently replace the recorded policy with a different one.
    if (const auto* policy = object.get<capture_policy::CapturePolicy>())
      return CurrentCapturePolicy{*policy, false};
    return fail(error::Error::object_type_mismatch(policy_id, id::ObjectKind::CapturePolicy, object.kind()));
  }
  // A derived policy follows the record: once the record names another Checkpoint, the same call
  // may give a different policy.
  return CurrentCapturePolicy{QUORL_TRY(checkpoint::capture_policy_for_checkpoint(repo, loaded.last_checkpoint_id)),
                              true};
}

Result<CurrentCapturePolicy> current_capture_policy_with_history(const repository::Repository& repo,
                                                                 const LoadedWorkspace& loaded,
                                                                 const ledger::LockedHistorySnapshot& history) {
  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(history.latest_workspace_capture_state(repo, loaded.run_id, loaded.workspace_id));
  return capture_policy_from_history_state(repo, loaded, state);
}

Result<CurrentCapturePolicy> current_capture_policy(const repository::Repository& repo, const ledger::HistoryLock&,
                                                    const LoadedWorkspace& loaded) {
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  return current_capture_policy_with_history(repo, loaded, history);
}

}  // namespace quorl::workspace
