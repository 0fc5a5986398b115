/*
 * Turns stored one-byte codes into Event types and Event types into their text names. Both
 * directions list the types by hand, so a type added to the enum needs a place in each: the first
 * refuses a code it does not cover, and the second gives an empty name to a value it does not
 * handle.
 */
#include "history/event_type.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {

Result<EventType> event_type_from_code(std::uint8_t c) {
  // Codes 1 to 24 pass as one range, which holds only while the enum has no gap there; 26 and 27
  // are matched singly. So 0, 25 and everything from 28 up are refused.
  const bool known =
      (c >= code(EventType::ActorRegistered) && c <= code(EventType::IntegrationConflictsResolved)) ||
      c == code(EventType::RelationDeclared) || c == code(EventType::TagCreated);
  if (!known) return fail(invalid_encoding(format("unknown Event type code {}", c)));
  // The cast itself accepts any byte, so the test above is what keeps values without an enumerator
  // out of the program.
  return static_cast<EventType>(c);
}

std::string_view as_str(EventType type) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // type missing here.
  switch (type) {
    case EventType::ActorRegistered: return "actor_registered";
    case EventType::ChangeCreated: return "change_created";
    case EventType::RunStarted: return "run_started";
    case EventType::RunCompleted: return "run_completed";
    case EventType::RunFailed: return "run_failed";
    case EventType::LeaseAcquired: return "lease_acquired";
    case EventType::LeaseRenewed: return "lease_renewed";
    case EventType::LeaseReleased: return "lease_released";
    case EventType::IntentReserved: return "intent_reserved";
    case EventType::IntentReleased: return "intent_released";
    case EventType::EvidenceAttached: return "evidence_attached";
    case EventType::RunCompletedCandidate: return "run_completed_candidate";
    case EventType::ChangeAccepted: return "change_accepted";
    case EventType::ChangeRejected: return "change_rejected";
    case EventType::ChangeSuperseded: return "change_superseded";
    case EventType::CapturePolicySet: return "capture_policy_set";
    case EventType::WorkspaceCheckpointCaptured: return "workspace_checkpoint_captured";
    case EventType::WorkspacePathRestored: return "workspace_path_restored";
    case EventType::RationaleAttached: return "rationale_attached";
    case EventType::ContextManifestAttached: return "context_manifest_attached";
    case EventType::ChangeSelected: return "change_selected";
    case EventType::IntegrationRunStarted: return "integration_run_started";
    case EventType::IntegrationApplied: return "integration_applied";
    case EventType::IntegrationConflictsResolved: return "integration_conflicts_resolved";
    case EventType::RelationDeclared: return "relation_declared";
    case EventType::TagCreated: return "tag_created";
  }
  // Reached only by a value that matches no enumerator, which an enum with a fixed underlying type
  // can still hold.
  return "";
}

}  // namespace quorl::history
