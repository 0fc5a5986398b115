// Workspace capture records as history keeps them, and their JSON form.
//
// A capture record (CheckpointCaptureView, kept by the replay) is one
// "workspace_checkpoint_captured" Event: who captured which Checkpoint of
// which Run and Workspace, on which parent, under which Capture Policy, with
// the capture's counts and its mutation envelope. Its JSON form always has
// every key, the mutation's request digest as 32 numbers.
//
// The capture state of a Workspace is what history says of it: its latest
// capture and the Capture Policy in force, each absent when history records
// none (a Workspace history has never seen has both absent).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::ledger {

struct WorkspaceCaptureState {
  std::optional<CheckpointCaptureView> latest_capture;
  std::optional<capture_policy::CapturePolicyId> capture_policy_id;

  friend bool operator==(const WorkspaceCaptureState&, const WorkspaceCaptureState&) = default;
};

// {"actor_id", "capture_event_id", "capture_policy_id", "captured_at",
//  "change_id", "checkpoint_id", "mutation": {"actor_id", "idempotency_key",
//  "request_digest"}, "parent_checkpoint_id", "run_id", "stats",
//  "workspace_id"}.
nlohmann::json checkpoint_capture_json(const CheckpointCaptureView& view);

}  // namespace quorl::ledger
