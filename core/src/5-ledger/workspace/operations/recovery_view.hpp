// What a Workspace has pending after an interrupted mutation, and what
// finishing one pending operation did.
//
// Two Workspace mutations leave state on disk that must come to agree with
// history: a path restore keeps its journal and residue in `tmp` until its
// Event is recorded and its residue removed; a capture records its Event
// before it rewrites the Workspace's `record`. A third, a removal, records
// nothing in history but may leave the Workspace in `tmp`, out of
// `workspaces`, until its retry finishes it. A view names the one
// operation a Workspace has pending (or the one an Event records), its kind
// and its state:
//
//   none               nothing is pending
//   required           a restore journal waits for its Event; recovery must
//                      carry the restore forward and record it
//   published_cleanup  the Event is recorded; only the restore's residue or
//                      the record rewrite remains
//   blocked            something is pending that cannot be finished as it
//                      stands; `blocked_reason` says why
//
// Invariants of a view built by the recovery services: `blocked_reason` is
// present exactly in state blocked; `kind` is absent exactly when nothing
// is named (state none without an Event); `path` is present only for a
// restore; `legacy_journal` is true only for a restore whose journal
// carries no idempotency key; a removal names its key and its receipt's
// request digest, and no Run, operation ID, Actor, Event or Checkpoint. Views are computed afresh by every call and
// never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "workspace/ids.hpp"
#include "workspace/operations/operation_events.hpp"

namespace quorl::workspace {

// In the order of their codes: none 0, required 1, published_cleanup 2,
// blocked 3.
enum class WorkspaceRecoveryState : std::uint8_t {
  none,
  required,
  published_cleanup,
  blocked,
};

// "none", "required", "published_cleanup", "blocked".
std::string_view to_string(WorkspaceRecoveryState state);

struct WorkspaceRecoveryView {
  WorkspaceId workspace_id{};
  std::optional<history::RunId> run_id{};
  WorkspaceRecoveryState state = WorkspaceRecoveryState::none;
  std::optional<WorkspaceRecoveryKind> kind{};
  std::optional<WorkspaceRecoveryOperationId> operation_id{};
  std::optional<history::ActorId> actor_id{};
  std::optional<id::ObjectId> authoritative_event_id{};
  std::optional<id::ObjectId> checkpoint_id{};
  std::optional<std::string> idempotency_key{};
  std::optional<digest::Digest> request_digest{};
  bool legacy_journal = false;
  std::optional<std::string> blocked_reason{};
  std::optional<std::string> path{};  // raw bytes; restores only

  friend bool operator==(const WorkspaceRecoveryView&, const WorkspaceRecoveryView&) = default;
};

// The result of finishing one recovery operation.
struct WorkspaceRecoveryOutcome {
  WorkspaceRecoveryKind kind = WorkspaceRecoveryKind::restore;
  bool already_recovered = false;  // finished before the call; nothing changed
  bool record_reconciled = false;  // the call rewrote the Workspace's record
  id::ObjectId authoritative_event_id;
  id::ObjectId checkpoint_id;
  WorkspaceId workspace_id;
  WorkspaceRecoveryOperationId operation_id;

  friend bool operator==(const WorkspaceRecoveryOutcome&, const WorkspaceRecoveryOutcome&) = default;
};

// The view's pending operation must be `expected`: OperationRecoveryRequired
// naming the view's operation when it is another one; InvalidArgument
// "Workspace {} has no pending recovery operation" when the view names none.
Result<void> require_expected_workspace_operation(const WorkspaceRecoveryView& view,
                                                  const WorkspaceRecoveryOperationId& expected);

}  // namespace quorl::workspace
