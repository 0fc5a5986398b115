// The current Capture Policy of a retained Workspace: the exact paths of its
// root that are tracked and the scopes no capture may take.
//
// Once history records a policy for the Workspace (a Capture Policy update
// or a capture), that policy is current, whatever Checkpoint the record
// names later. Until then the policy is derived from the record's last
// Checkpoint: it tracks every path of that Checkpoint, directories
// included, at every depth, and excludes nothing; `derived` says so. A
// derived policy is never stored here.
//
// The plain form loads history under the lock its caller holds, the
// `_with_history` form reads a snapshot its caller already loaded; both then
// resolve the capture state alike. Nothing here writes.
#pragma once

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/views/capture.hpp"
#include "workspace/container/loading.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

struct CurrentCapturePolicy {
  capture_policy::CapturePolicy policy;
  // True when history records no policy and `policy` was derived from the
  // record's last Checkpoint.
  bool derived = false;

  friend bool operator==(const CurrentCapturePolicy&, const CurrentCapturePolicy&) = default;
};

// The policy `state` records, read from the object store (its failures,
// a missing object among them, unchanged; ObjectTypeMismatch for an object
// of another kind), with `derived` false; without one, the policy of
// checkpoint::capture_policy_for_checkpoint on the record's last
// Checkpoint (its failures unchanged), with `derived` true.
Result<CurrentCapturePolicy> capture_policy_from_history_state(const repository::Repository& repo,
                                                               const LoadedWorkspace& loaded,
                                                               const ledger::WorkspaceCaptureState& state);

// capture_policy_from_history_state of the capture state `history` holds for
// `loaded` (ledger::LockedHistorySnapshot::latest_workspace_capture_state;
// its failures unchanged).
Result<CurrentCapturePolicy> current_capture_policy_with_history(const repository::Repository& repo,
                                                                 const LoadedWorkspace& loaded,
                                                                 const ledger::LockedHistorySnapshot& history);

// The same, history loaded under `lock` (the load's failures first).
Result<CurrentCapturePolicy> current_capture_policy(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock, const LoadedWorkspace& loaded);

}  // namespace quorl::workspace
