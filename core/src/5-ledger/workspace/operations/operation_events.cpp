/*
 * Reduces capture and restore Events to one row type, either by reading stored Events one by one
 * or from the views of a loaded snapshot. Both routes build their rows through capture_event and
 * restore_event, so the fields are mapped in one place, and both end in the same sort. The order
 * set by event_before is shared with the insertion function, whose binary search relies on it.
 */
#include "workspace/operations/operation_events.hpp"

#include <algorithm>

#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::workspace {

namespace {

// The operation ID is computed from the Actor and the idempotency key, so two rows with the same
// pair carry the same ID whatever their Events.
WorkspaceOperationEvent capture_event(const id::ObjectId& event_id, const history::RunId& run,
                                      const WorkspaceId& workspace, const id::ObjectId& checkpoint,
                                      const history::MutationEnvelopeV1& mutation) {
  return {.kind = WorkspaceRecoveryKind::capture_record,
          .event_id = event_id,
          .workspace_id = workspace,
          .run_id = run,
          .checkpoint_id = checkpoint,
          .capture_policy_id = std::nullopt,
          .path = std::nullopt,
          .actor_id = mutation.actor(),
          .idempotency_key = mutation.idempotency_key(),
          .request_digest = mutation.request_digest(),
          .operation_id = workspace_operation_id(mutation.actor(), mutation.idempotency_key())};
}

// Starts from a capture row to share the common fields, then overwrites the three that differ. The
// source Checkpoint takes the place of the captured one.
WorkspaceOperationEvent restore_event(const id::ObjectId& event_id, const history::RunId& run,
                                      const WorkspaceId& workspace, const id::ObjectId& source,
                                      const std::optional<capture_policy::CapturePolicyId>& policy,
                                      const std::string& path, const history::MutationEnvelopeV1& mutation) {
  WorkspaceOperationEvent event = capture_event(event_id, run, workspace, source, mutation);
  event.kind = WorkspaceRecoveryKind::restore;
  event.capture_policy_id = policy;
  event.path = path;
  return event;
}

// Must stay a strict comparison: equal digests give false both ways, as the sort and the binary
// search require.
bool event_before(const WorkspaceOperationEvent& a, const WorkspaceOperationEvent& b) {
  return digest::compare(a.event_id.digest, b.event_id.digest) < 0;
}

// Ordered by the Event ID's digest; equal digests keep their order.
void sort_by_event(std::vector<WorkspaceOperationEvent>& events) {
  std::stable_sort(events.begin(), events.end(), event_before);
}

}  // namespace

std::string_view to_string(WorkspaceRecoveryKind kind) {
  switch (kind) {
    case WorkspaceRecoveryKind::restore: return "restore";
    case WorkspaceRecoveryKind::capture_record: return "capture_record";
    case WorkspaceRecoveryKind::removal: return "removal";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // warn about unhandled enumerators can point out a new kind.
  return "";
}

Result<std::vector<WorkspaceOperationEvent>> workspace_operation_events(const repository::Repository& repo) {
  const std::vector<id::ObjectId> ids = QUORL_TRY(repo.objects.list_ids(id::ObjectKind::Event));
  std::vector<WorkspaceOperationEvent> events;
  // One Event that cannot be read or is of the wrong kind fails the whole call, so a partial list
  // is never returned; Events of other types are simply passed over.
  for (const id::ObjectId& event_id : ids)
    if (std::optional<WorkspaceOperationEvent> event = QUORL_TRY(workspace_operation_event(repo, event_id)))
      events.push_back(std::move(*event));
  // Sorted here so that the result does not depend on the order in which the store lists its IDs.
  sort_by_event(events);
  return events;
}

Result<std::optional<WorkspaceOperationEvent>> workspace_operation_event(const repository::Repository& repo,
                                                                         const id::ObjectId& event_id) {
  const object::Object object = QUORL_TRY(repo.objects.read(event_id));
  const history::Event* event = object.get<history::Event>();
  if (!event) return fail(ledger::invalid_history(event_id, "Event namespace resolved to another object kind"));
  // The payload may come from inside a wrapping Event, but the row keeps the ID of the stored
  // Event that was asked for.
  const history::EventPayload& payload = ledger::semantic_payload(*event);
  if (const auto* capture = payload.get_if<history::WorkspaceCheckpointCaptured>())
    return capture_event(event_id, capture->run_id, capture->workspace_id, capture->checkpoint_id, capture->mutation);
  if (const auto* restore = payload.get_if<history::WorkspacePathRestored>())
    return restore_event(event_id, restore->run_id, restore->workspace_id, restore->source_checkpoint_id,
                         restore->capture_policy_id, restore->path, restore->mutation);
  return std::nullopt;
}

void insert_workspace_operation_event(std::vector<WorkspaceOperationEvent>& events, WorkspaceOperationEvent event) {
  // `events` must already be in digest order. The new row goes after equal digests: with digests
  // ordered 10, 20, 20, 30, a new 20 lands just before 30. Duplicates are not looked for, so
  // inserting the same Event twice gives two rows.
  const auto at = std::upper_bound(events.begin(), events.end(), event, event_before);
  events.insert(at, std::move(event));
}

std::vector<WorkspaceOperationEvent> workspace_operation_events_from_history(
    const ledger::LockedHistorySnapshot& history) {
  return workspace_operation_events_from_snapshot(history.snapshot);
}

std::vector<WorkspaceOperationEvent> workspace_operation_events_from_snapshot(const ledger::LedgerSnapshot& snapshot) {
  std::vector<WorkspaceOperationEvent> events;
  // Each view yields exactly one row, so the sum is the final size.
  events.reserve(snapshot.workspace_restores.size() + snapshot.checkpoint_captures.size());
  for (const ledger::WorkspaceRestoreView& restore : snapshot.workspace_restores)
    events.push_back(restore_event(restore.restore_event_id, restore.run_id, restore.workspace_id,
                                   restore.source_checkpoint_id, restore.capture_policy_id, restore.path,
                                   restore.mutation));
  for (const ledger::CheckpointCaptureView& capture : snapshot.checkpoint_captures)
    events.push_back(capture_event(capture.capture_event_id, capture.run_id, capture.workspace_id,
                                   capture.checkpoint_id, capture.mutation));
  // The rows stand restores first, then captures; sorting brings them into the order the store
  // route gives.
  sort_by_event(events);
  return events;
}

std::map<WorkspaceId, std::vector<WorkspaceOperationEvent>> workspace_operations_by_workspace(
    const std::vector<WorkspaceOperationEvent>& events) {
  std::map<WorkspaceId, std::vector<WorkspaceOperationEvent>> grouped;
  // Appending in input order keeps each group sorted when `events` is, so a group can be passed on
  // to the insertion function.
  for (const WorkspaceOperationEvent& event : events) grouped[event.workspace_id].push_back(event);
  return grouped;
}

}  // namespace quorl::workspace
