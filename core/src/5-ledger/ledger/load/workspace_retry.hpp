// The retry check of the Workspace mutations that do live work on disk
// before their Event is recorded: a Capture Policy update, a capture and a
// path restore.
//
// A Workspace command asks, before it touches anything, whether this very
// request was already recorded under its idempotency key; if so it answers
// with the recorded result and does nothing else, so a retry never redoes
// live work. Workspace commands take no Actor: the key lives in the key
// space of the Actor that started the Workspace's Run, and a hit is a retry
// only when the recorded Event has the asked type, names the same Workspace
// and Run, and carries the digest the present request would have had.
//
// The recorded result is rebuilt before the digests are compared, so a
// result that can no longer be rebuilt (a captured Checkpoint that cannot be
// read) is reported even when the request differs. The digest is the
// caller's: capture and restore digest the Capture Policy the Event
// recorded, never the present one, so a retry still matches after the
// Workspace's policy changed.
//
// Nothing here writes. The caller holds the exclusive history lock from
// before the check until its own Event is recorded or abandoned, so no other
// writer can record the key in between.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "history/event_type.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/records.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

class LedgerSnapshot;

// The recorded result of a Capture Policy update.
struct CapturePolicySetReplay {
  id::ObjectId event_id;
  capture_policy::CapturePolicyId capture_policy_id;
  std::optional<capture_policy::CapturePolicyId> previous_capture_policy_id;

  friend bool operator==(const CapturePolicySetReplay&, const CapturePolicySetReplay&) = default;
};

// The recorded result of a capture: its record and its Checkpoint, inspected.
struct WorkspaceCaptureReplay {
  CheckpointCaptureView capture;
  checkpoint::CheckpointInspection inspection;

  friend bool operator==(const WorkspaceCaptureReplay&, const WorkspaceCaptureReplay&) = default;
};

// The recorded result of a path restore.
struct WorkspaceRestoreReplay {
  WorkspaceRestoreView restore;

  friend bool operator==(const WorkspaceRestoreReplay&, const WorkspaceRestoreReplay&) = default;
};

using WorkspaceMutationReplay = std::variant<CapturePolicySetReplay, WorkspaceCaptureReplay, WorkspaceRestoreReplay>;

// The Run and Workspace a recorded Workspace Event names.
struct WorkspaceMutationBinding {
  history::RunId run_id;
  workspace::WorkspaceId workspace_id;

  friend bool operator==(const WorkspaceMutationBinding&, const WorkspaceMutationBinding&) = default;
};

// A retry found: the Workspace's Run and what the first attempt recorded.
struct WorkspaceMutationRetry {
  history::RunId run_id;
  WorkspaceMutationReplay replay;
};

// The digest the present request would have had, from the Workspace's Run
// and the recorded result; an error ends the check with it.
using WorkspaceRetryDigest =
    std::function<Result<digest::Digest>(const history::RunId& run, const WorkspaceMutationReplay& replay)>;

// The (Run, Workspace) of the recorded Event `event_id` of `events`, looked
// for inside its OperationCommitted wrapper. InvalidHistory naming the Event:
// "replayed Workspace mutation Event is missing"; "replayed mutation recorded
// as {type} does not resolve to that Event type" when the payload is not of
// `type`, and for any `type` other than the three Workspace mutations.
Result<WorkspaceMutationBinding> workspace_mutation_binding(const EventMap& events, history::EventType type,
                                                            const id::ObjectId& event_id);

// The recorded result of the Event `event_id` of `type`. InvalidHistory:
// "replayed Capture Policy Event is missing", "replayed mutation does not
// resolve to a Capture Policy Event", "replayed Workspace capture record is
// missing" (a capture's Checkpoint is then inspected whole; the
// inspection's failures unchanged), "replayed Workspace restore record is
// missing"; InvalidArgument "{type} is not a retry-safe Workspace mutation
// Event type" for any other type.
Result<WorkspaceMutationReplay> workspace_mutation_replay(const repository::Repository& repo,
                                                          const LedgerSnapshot& snapshot, history::EventType type,
                                                          const id::ObjectId& event_id);

// LockedHistorySnapshot::pre_live_workspace_mutation_replay over the history
// loaded here under the caller's lock: the format gate before anything is
// loaded, then the load's failures, then the check's; the history is dropped
// when it returns.
Result<std::optional<WorkspaceMutationRetry>> pre_live_workspace_mutation_replay_locked(
    const repository::Repository& repo, const workspace::WorkspaceId& workspace, history::EventType type,
    std::string_view idempotency_key, const WorkspaceRetryDigest& request_digest);

}  // namespace quorl::ledger
