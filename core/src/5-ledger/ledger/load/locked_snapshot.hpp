// History for callers that already hold the history lock.
//
// Commands outside the ledger (Workspaces, the working copy, recovery) hold
// the lock, shared or exclusive, across a multi-step operation and need
// history's answers without taking it again. Nothing here takes, upgrades
// or releases the lock: the caller holds it for as long as it relies on an
// answer, and must reload after releasing it.
//
//   LockedHistorySnapshot            the whole replayed history, and the
//                                    questions Workspace commands ask of it;
//   canonical_main_snapshot_locked   only the state of canonical `main`;
//   show_run_locked                  one Run, for callers with no snapshot.
#pragma once

#include <optional>
#include <string_view>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/canonical_main.hpp"
#include "ledger/views/capture.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The first repository format whose history records Workspaces.
inline constexpr std::uint32_t kWorkspaceHistoryFormat = formats::kWorkspaces;

struct LockedHistorySnapshot {
  LedgerSnapshot snapshot;

  // RunNotFound "Run {} does not exist" when history holds no such Run.
  Result<RunView> show_run(const history::RunId& run) const;

  // None unless the Run completed as a Candidate; its status otherwise,
  // derived as the Candidate views derive it. RunNotFound; InvalidHistory
  // "candidate Run {} has no terminal Event", "Run {} refers to missing
  // Change {}", "candidate Change has an invalid decision status".
  Result<std::optional<CandidateStatus>> candidate_status(const history::RunId& run) const;

  // What history says of `workspace`, which must belong to `run`. In order:
  // RepositoryUpgradeRequired below format 7; RunNotFound; both parts
  // absent for a Workspace history has never seen; InvalidArgument
  // "Workspace {} history belongs to Run {}, not {}" for another Run's.
  Result<WorkspaceCaptureState> latest_workspace_capture_state(const repository::Repository& repo,
                                                               const history::RunId& run,
                                                               const workspace::WorkspaceId& workspace) const;

  // Whether `type` was already recorded for `workspace` under
  // `idempotency_key` with the digest `request_digest` computes
  // (ledger/load/workspace_retry.hpp). In order: RepositoryUpgradeRequired
  // below format 7; none when history holds no record of the Workspace;
  // InvalidHistory "Workspace {} references unknown Run {}" naming its
  // latest Event; the key rule's InvalidArgument; none when the Run's Actor
  // never used the key; IdempotencyKeyConflict (key, the Run's Actor) for
  // another type; the binding's failures, then IdempotencyKeyConflict for
  // another Run or Workspace; the replay's failures; the digest's failures,
  // then IdempotencyKeyConflict for another digest. Otherwise the
  // Workspace's Run and the recorded result.
  Result<std::optional<WorkspaceMutationRetry>> pre_live_workspace_mutation_replay(
      const repository::Repository& repo, const workspace::WorkspaceId& workspace, history::EventType type,
      std::string_view idempotency_key, const WorkspaceRetryDigest& request_digest) const;
};

// The whole history loaded and replayed under the caller's lock; the load's
// failures unchanged.
Result<LockedHistorySnapshot> locked_history_snapshot(const repository::Repository& repo);

// canonical_main_snapshot_from_history of the history loaded under the
// caller's lock; the replayed snapshot is dropped before it returns.
Result<CanonicalMainSnapshot> canonical_main_snapshot_locked(const repository::Repository& repo);

// The view of `run` in the history loaded under the caller's lock: the
// load's first failure, or RunNotFound.
Result<RunView> show_run_locked(const repository::Repository& repo, const history::RunId& run);

// LockedHistorySnapshot::latest_workspace_capture_state of the history
// loaded under the caller's lock: the load's failures, then its own.
Result<WorkspaceCaptureState> latest_workspace_capture_state_locked(const repository::Repository& repo,
                                                                    const history::RunId& run,
                                                                    const workspace::WorkspaceId& workspace);

}  // namespace quorl::ledger
