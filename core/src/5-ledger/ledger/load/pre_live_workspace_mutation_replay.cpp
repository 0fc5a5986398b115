/*
 * Decides whether a Workspace mutation request repeats one that history already holds, and if so
 * returns the recorded result. The search goes from the Workspace to its Run, from the Run to its
 * Actor, and from the Actor and key to the recorded mutation. That mutation must then match in
 * type, in Run and Workspace, and in request digest, and a mismatch in any of them is a key
 * conflict. An empty optional means that nothing was recorded to replay.
 */
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/common.hpp"
#include "idempotency/idempotency.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<std::optional<WorkspaceMutationRetry>> LockedHistorySnapshot::pre_live_workspace_mutation_replay(
    const repository::Repository& repo, const workspace::WorkspaceId& workspace, history::EventType type,
    std::string_view idempotency_key, const WorkspaceRetryDigest& request_digest) const {
  if (repo.format < kWorkspaceHistoryFormat)
    return fail(Error::repository_upgrade_required(repo.format, kWorkspaceHistoryFormat));
  auto recorded_workspace = snapshot.workspaces.find(workspace);
  // A Workspace history never recorded has nothing to retry.
  if (recorded_workspace == snapshot.workspaces.end()) return std::optional<WorkspaceMutationRetry>();
  const WorkspaceHistoryRecord& record = recorded_workspace->second;
  auto run = snapshot.runs.find(record.run_id);
  if (run == snapshot.runs.end())
    return fail(invalid_history(record.latest_event_id, format("Workspace {} references unknown Run {}",
                                                               workspace.to_string(), record.run_id)));
  const history::ActorId& actor = run->second.run.actor();
  // Reached only for a recorded Workspace: a malformed key sent for an unknown one yields none,
  // not an error.
  QUORL_CHECK(idempotency::require_key(idempotency::KeyFamily::Mutation, idempotency_key));
  // Keys are looked up per Actor, not per Workspace, so this can find a mutation made in another
  // Run or Workspace; the binding comparison below turns that into a conflict.
  const std::optional<MutationRecord> mutation = snapshot.actor_mutations.find(actor, idempotency_key);
  if (!mutation) return std::optional<WorkspaceMutationRetry>();
  const MutationRecord& recorded = *mutation;
  const auto conflict = [&] { return Error::idempotency_key_conflict(actor, std::string(idempotency_key)); };
  // Settled before the Event is interpreted, because the binding and the replay below are both
  // asked to read it as `type`.
  if (recorded.event_type != history::code(type)) return fail(conflict());
  const WorkspaceMutationBinding binding = QUORL_TRY(workspace_mutation_binding(snapshot.events, type, recorded.event_id));
  if (binding.run_id != record.run_id || binding.workspace_id != workspace) return fail(conflict());
  WorkspaceMutationReplay replay = QUORL_TRY(workspace_mutation_replay(repo, snapshot, type, recorded.event_id));
  // The digest comes last because the callback computes it from the recorded Run and the rebuilt
  // replay, not from the request alone.
  const digest::Digest present = QUORL_TRY(request_digest(record.run_id, replay));
  if (present != recorded.request_digest) return fail(conflict());
  return std::optional<WorkspaceMutationRetry>(WorkspaceMutationRetry{record.run_id, std::move(replay)});
}

Result<std::optional<WorkspaceMutationRetry>> pre_live_workspace_mutation_replay_locked(
    const repository::Repository& repo, const workspace::WorkspaceId& workspace, history::EventType type,
    std::string_view idempotency_key, const WorkspaceRetryDigest& request_digest) {
  // The member function checks this too; checking here first refuses an older repository without
  // loading its whole history.
  if (repo.format < kWorkspaceHistoryFormat)
    return fail(Error::repository_upgrade_required(repo.format, kWorkspaceHistoryFormat));
  const LockedHistorySnapshot history = QUORL_TRY(locked_history_snapshot(repo));
  return history.pre_live_workspace_mutation_replay(repo, workspace, type, idempotency_key, request_digest);
}

}  // namespace quorl::ledger
