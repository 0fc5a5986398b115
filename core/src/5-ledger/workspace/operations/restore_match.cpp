/*
 * Decides which Event of a history belongs to a restore journal by comparing cheap identity fields
 * first, then the recomputed request digest, then the derived reserved names. The matching entry
 * point scans the whole span before it judges, so that no match, one match and several matches
 * stay distinct answers. The journal's retained authority is consulted only once a single Event
 * remains.
 */
#include "workspace/operations/restore_match.hpp"

#include <vector>

#include "error/error.hpp"
#include "ledger/replay/rules.hpp"
#include "operation/operation.hpp"

namespace quorl::workspace {

digest::Digest restore_event_request_digest_for_journal(const WorkspaceOperationEvent& event,
                                                        const RestoreJournal& journal) {
  if (event.capture_policy_id)
    return operation::workspace_restore_request_digest(journal.run, journal.workspace_id, journal.checkpoint,
                                                       *event.capture_policy_id, journal.path);
  return operation::legacy_workspace_restore_request_digest(journal.run, journal.workspace_id,
                                                            journal.checkpoint, journal.path);
}

namespace {

bool matches(const WorkspaceOperationEvent& event, const RestoreNames& names, const RestoreJournal& journal) {
  if (event.kind != WorkspaceRecoveryKind::restore) return false;
  if (event.workspace_id != journal.workspace_id || event.run_id != journal.run ||
      event.checkpoint_id != journal.checkpoint)
    return false;
  // The digest check below hashes the Event's own policy, so it could not notice a policy that
  // differs from the journal's; this comparison does. An Event without a policy passes here and is
  // held to the legacy digest.
  if (event.capture_policy_id && *event.capture_policy_id != journal.capture_policy) return false;
  if (!event.path || *event.path != journal.path) return false;
  if (event.request_digest != restore_event_request_digest_for_journal(event, journal)) return false;
  return restore_names(event.workspace_id, *event.path, event.idempotency_key) == names;
}

}  // namespace

Result<std::optional<WorkspaceOperationEvent>> matching_restore_event_from_operations(
    std::span<const WorkspaceOperationEvent> events, const RestoreNames& names, const RestoreJournal& journal) {
  // Pointers into the caller's span, so only the Event finally returned is copied out.
  std::vector<const WorkspaceOperationEvent*> found;
  for (const WorkspaceOperationEvent& event : events)
    if (matches(event, names, journal)) found.push_back(&event);
  if (found.empty()) return std::nullopt;
  if (found.size() > 1)
    return fail(ledger::invalid_history(found.front()->event_id,
                                        "more than one authoritative Event matches a Workspace restore journal"));
  const WorkspaceOperationEvent& event = *found.front();
  // A mismatch here is an error, not "no match": answering none would make a published restore
  // look unpublished.
  if (journal.authority &&
      (event.actor_id != journal.authority->actor || event.idempotency_key != journal.authority->idempotency_key ||
       event.operation_id != journal.authority->operation_id))
    return fail(error::Error::invalid_workspace(journal.workspace_id,
                                                "published restore Event does not match its retained retry authority"));
  return event;
}

}  // namespace quorl::workspace
