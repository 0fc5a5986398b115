// The Capture Policy of one retained Workspace, shown and edited.
//
// Show answers the current policy (workspace/baseline/current_policy.hpp),
// recorded or derived, under the status lock: shared, and exclusive only
// while a legacy pending removal of the Workspace is rolled back.
//
// Update is one keyed, compare-and-swap edit. The new policy is computed
// from the current one and the Workspace root as it is now, stored as an
// immutable object, and bound to the Workspace by one "capture_policy_set"
// Event; those are its only two writes, in that order. Stopped between them,
// it leaves an unreferenced object, and the retry with the same key
// computes the edit again from the then-current policy and root. Once the
// Event exists, the retry answers what it recorded, `replayed` true, before
// any Workspace directory is opened, so later changes of the Workspace do
// not affect it. The exclusive control lock is held from before history is
// loaded until the Event is appended, so the retry check, the expected
// policy comparison and the append see one history; the loser of a race
// that names an expected policy fails with CapturePolicyConflict, one that
// names none edits the winner's policy.
//
// The edit (build_updated_capture_policy), the request's lists taken in the
// caller's order:
//   - track: the path must exist in the root now; it is tracked with its
//     ancestor directories, and a directory also with every entry below it
//     that exists now (an entry of an unsupported kind is refused);
//   - untrack: exact paths, or prefixes with everything below them, stop
//     being tracked; a scope that matches nothing is no error;
//   - include: removes an exclusion equal in kind and path, nothing else;
//   - exclude: adds an exclusion. Exclusions drop what they cover from the
//     tracked paths, but a path this request tracks must not be covered by
//     any exclusion, old or new (PathExcluded).
// The result must be a valid policy: every tracked path's ancestors
// tracked, nothing tracked that an exclusion covers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

struct WorkspacePolicyView {
  WorkspaceId workspace_id;
  history::RunId run_id;  // from the record
  capture_policy::CapturePolicyId capture_policy_id;
  // The policy, and whether it was derived from the record's last
  // Checkpoint because history records none.
  CurrentCapturePolicy current;

  friend bool operator==(const WorkspacePolicyView&, const WorkspacePolicyView&) = default;
};

struct WorkspacePolicyUpdateRequest {
  // Raw repository paths; each must exist in the root.
  std::vector<std::string> track;
  std::vector<capture_policy::ExcludedScope> untrack;
  std::vector<capture_policy::ExcludedScope> exclude;
  std::vector<capture_policy::ExcludedScope> include;
  std::string idempotency_key;
  // The policy the caller last saw; a derived policy counts by its ID.
  std::optional<capture_policy::CapturePolicyId> expected_policy;

  friend bool operator==(const WorkspacePolicyUpdateRequest&, const WorkspacePolicyUpdateRequest&) = default;
};

struct WorkspacePolicyUpdateOutcome {
  WorkspaceId workspace_id;
  history::RunId run_id;
  // What history recorded for the Workspace before; none when its policy
  // was derived.
  std::optional<capture_policy::CapturePolicyId> previous_policy_id;
  capture_policy::CapturePolicyId capture_policy_id;
  id::ObjectId event_id;
  bool replayed = false;

  friend bool operator==(const WorkspacePolicyUpdateOutcome&, const WorkspacePolicyUpdateOutcome&) = default;
};

// RepositoryUpgradeRequired below format 2; the status lock's failures
// (the restore guard's OperationRecoveryRequired among them); the load of
// history and of the Workspace; UnsupportedSourceCheckpoint for a record
// or effective baseline holding a top-level `.git`; the current policy's.
Result<WorkspacePolicyView> show_workspace_policy(const repository::Repository& repo, const WorkspaceId& workspace);

// In order: RepositoryUpgradeRequired below format 11; the request's
// canonical form (history::CapturePolicyUpdateRequestV1::make:
// InvalidArgument); the lock's and history's; the retry check's
// (IdempotencyKeyConflict among them; InvalidHistory "Capture Policy
// idempotency lookup returned a different mutation type"), a retry
// answering the recorded outcome with `replayed` true. A new update: the
// failures of opening `tmp` and `workspaces`, of the restore guard and of
// the legacy rollback; of loading the Workspace; UnsupportedSourceCheckpoint
// as for show; RunAlreadyTerminal ("completed" or "failed");
// CapturePolicyConflict (the Workspace, expected, current) when
// `expected_policy` is not the current policy's ID; the edit's; the
// store's; the recorder's.
Result<WorkspacePolicyUpdateOutcome> update_workspace_policy(
    const repository::Repository& repo, const WorkspaceId& workspace, const WorkspacePolicyUpdateRequest& request,
    ledger::IndexInstaller& installer = ledger::verified_index_installer());

// The edit above of `current` on the root of `loaded`; writes nothing.
// In order: the live-source path rule of each track path, then of each
// untrack, exclude and include scope (InvalidArgument, ReservedSourcePath);
// the root's metadata scan (path budget on); per track path InvalidPath at
// the joined root path "tracked path does not exist in the Workspace" and
// UnsupportedFileType at the first unsupported entry it visits; the untrack
// policy's and the exclusion policy's InvalidArgument; PathExcluded (the
// Workspace, the first covered track path, the covering scope's path); the
// new policy's InvalidArgument ("tracked path `{}` is missing tracked
// ancestor `{}`" for an exact untrack or exclusion of a directory that
// leaves paths below it tracked).
Result<capture_policy::CapturePolicy> build_updated_capture_policy(const LoadedWorkspace& loaded,
                                                                   const capture_policy::CapturePolicy& current,
                                                                   const WorkspacePolicyUpdateRequest& request);

}  // namespace quorl::workspace
