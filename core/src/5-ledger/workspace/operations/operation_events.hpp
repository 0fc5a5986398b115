// The Workspace mutations history records as Events and that later
// Workspace work must find again: captures (workspace_checkpoint_captured)
// and path restores (workspace_path_restored), each reduced to the fields
// recovery, restore matching and the retention listing compare, and tagged
// with the recovery operation ID of its Actor and idempotency key.
//
// The list comes from the Event namespace of the object store (for work on
// one Workspace) or from a history snapshot the caller already loaded (for
// listings, so that no Workspace reads the namespace again); both give the
// same list for the same history. A wrapped Event counts as its effect;
// every other type, capture_policy_set included, is left out. The list is
// ordered by the 32 digest bytes of the Event ID, stably.
//
// Nothing here takes a lock or writes; callers hold the repository control
// lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// What a recovery may have to finish: a recorded operation, or a removal,
// which history never records and no Event carries.
enum class WorkspaceRecoveryKind : std::uint8_t {
  restore,         // a path restore
  capture_record,  // a capture, whose record may lag behind its Event
  removal,         // a removal or abandonment, finished only by its retry
};

// "restore", "capture_record", "removal".
std::string_view to_string(WorkspaceRecoveryKind kind);

struct WorkspaceOperationEvent {
  WorkspaceRecoveryKind kind = WorkspaceRecoveryKind::restore;
  id::ObjectId event_id;
  WorkspaceId workspace_id;
  history::RunId run_id;
  // A restore's source Checkpoint; a capture's captured Checkpoint.
  id::ObjectId checkpoint_id;
  // A restore's Capture Policy, when recorded; never for a capture.
  std::optional<capture_policy::CapturePolicyId> capture_policy_id;
  // A restore's raw Workspace path; never for a capture.
  std::optional<std::string> path;
  history::ActorId actor_id;
  std::string idempotency_key;
  digest::Digest request_digest{};
  // workspace_operation_id(actor_id, idempotency_key).
  WorkspaceRecoveryOperationId operation_id;

  friend bool operator==(const WorkspaceOperationEvent&, const WorkspaceOperationEvent&) = default;
};

// Every capture and restore Event of the store's Event namespace, read and
// reduced. The store's listing and reading failures unchanged; InvalidHistory
// naming the object, "Event namespace resolved to another object kind", for
// an object there that is not an Event.
Result<std::vector<WorkspaceOperationEvent>> workspace_operation_events(const repository::Repository& repo);

// The capture or restore the Event `event_id` records, reduced as in that
// list; none for an Event of another type. The store's reading failures
// unchanged; InvalidHistory naming the object, "Event namespace resolved to
// another object kind", for an object that is not an Event.
Result<std::optional<WorkspaceOperationEvent>> workspace_operation_event(const repository::Repository& repo,
                                                                         const id::ObjectId& event_id);

// `event` put into `events` (in the order of these lists) at its place.
void insert_workspace_operation_event(std::vector<WorkspaceOperationEvent>& events, WorkspaceOperationEvent event);

// The same list from the captures and restores of a loaded history.
std::vector<WorkspaceOperationEvent> workspace_operation_events_from_history(
    const ledger::LockedHistorySnapshot& history);
std::vector<WorkspaceOperationEvent> workspace_operation_events_from_snapshot(const ledger::LedgerSnapshot& snapshot);

// The Events of each Workspace, in the order of `events`; a Workspace with
// none has no entry. Ordered by the Workspace ID's bytes.
std::map<WorkspaceId, std::vector<WorkspaceOperationEvent>> workspace_operations_by_workspace(
    const std::vector<WorkspaceOperationEvent>& events);

}  // namespace quorl::workspace
