/*
 * Sorts the payload of one Event by its type and tells what can be fetched before that Event is
 * replayed: a record object, a range of a held map, Checkpoints and Blobs. record_read_by needs
 * only the payload. checkpoints_named_by and blobs_named_by also peek into a ReadAhead, so the
 * object whose ID record_read_by gave has to be there first, or they append less. Each visitor
 * closes with a spelled-out list of the types that have nothing to add; a bare generic lambda in
 * its place would silently accept a new type.
 */
#include "ledger/load/event_reads.hpp"

#include "base/overloaded.hpp"

namespace quorl::ledger {

namespace h = history;

// The typed ID is unwrapped to a plain ObjectId, so records of different kinds fit one return
// type. An Event that only refers back to a record gives none: RunCompleted holds a run_id, but
// RunStarted already gave that ID.
std::optional<id::ObjectId> record_read_by(const h::EventPayload& semantic) {
  using Read = std::optional<id::ObjectId>;
  // Each lambda states its return type so that all of them agree; left to deduction, the last
  // would return nullopt_t and not an optional ID.
  return semantic.visit(
      Overloaded{
          [](const h::ActorRegistered& p) -> Read { return p.actor_id.id(); },
          [](const h::ChangeCreated& p) -> Read { return p.change_id.id(); },
          [](const h::RunStarted& p) -> Read { return p.run_id.id(); },
          [](const h::LeaseAcquired& p) -> Read { return p.lease_id.id(); },
          [](const h::IntentReserved& p) -> Read { return p.intent_reservation_id.id(); },
          [](const h::EvidenceAttached& p) -> Read { return p.evidence_id.id(); },
          [](const h::RationaleAttached& p) -> Read { return p.rationale_id.id(); },
          [](const h::ContextManifestAttached& p) -> Read { return p.context_manifest_id.id(); },
          [](const h::ChangeSelected& p) -> Read { return p.selection_decision_id.id(); },
          // Their rules read the records of earlier Events, or none (a
          // Capture Policy is read by the rule itself; Integration Events
          // end the replay).
          [](const OneOf<h::RunCompleted, h::RunFailed, h::LeaseRenewed, h::LeaseReleased, h::IntentReleased,
                         h::RunCompletedCandidate, h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded,
                         h::CapturePolicySet, h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored,
                         h::IntegrationRunStarted, h::IntegrationApplied, h::IntegrationConflictsResolved,
                         h::RelationDeclared, h::TagCreated, h::OperationCommitted> auto&) -> Read {
            return std::nullopt;
          },
      });
}

// The answer of each contains() is dropped, hence the casts to void: the lookup is made for what
// it brings in, so an absent key serves as well as a present one.
void reach_records_of(const h::EventPayload& semantic, const LedgerSnapshot& snapshot) {
  semantic.visit(Overloaded{
      [&](const h::ChangeCreated& p) { (void)snapshot.changes.contains(p.change_id); },
      [&](const OneOf<h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded> auto& p) {
        (void)snapshot.changes.contains(p.change_id);
      },
      [&](const OneOf<h::RunStarted, h::RunCompleted, h::RunFailed, h::RunCompletedCandidate> auto& p) {
        (void)snapshot.runs.contains(p.run_id);
      },
      [&](const OneOf<h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased> auto& p) {
        (void)snapshot.leases.contains(p.lease_id);
      },
      [&](const h::EvidenceAttached& p) { (void)snapshot.evidence.contains(p.evidence_id); },
      // Their records are not held, or are found by a key only a record read
      // later names.
      [](const OneOf<h::ActorRegistered, h::IntentReserved, h::IntentReleased, h::CapturePolicySet,
                     h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored, h::RationaleAttached,
                     h::ContextManifestAttached, h::ChangeSelected, h::IntegrationRunStarted, h::IntegrationApplied,
                     h::IntegrationConflictsResolved, h::RelationDeclared, h::TagCreated,
                     h::OperationCommitted> auto&) {},
  });
}

// Appends without clearing `out` or looking for duplicates, so one list can gather many Events and
// may hold an ID twice: a Run completed with Checkpoint C and a Change accepted at C give C two
// times.
void checkpoints_named_by(const h::EventPayload& semantic, const ReadAhead& ahead, std::vector<id::ObjectId>& out) {
  semantic.visit(Overloaded{
                 [&](const h::RunStarted& p) {
                   // The base is a field of the Run object, not of the Event, so it is known only
                   // once that object is in `ahead`. A null peek or an object of another kind adds
                   // nothing.
                   if (const auto* o = ahead.peek(p.run_id.id()); o && o->get<h::Run>())
                     out.push_back(o->get<h::Run>()->base());
                 },
                 [&](const h::EvidenceAttached& p) {
                   if (const auto* o = ahead.peek(p.evidence_id.id()); o && o->get<evidence::Evidence>())
                     out.push_back(o->get<evidence::Evidence>()->checkpoint());
                 },
                 [&](const OneOf<h::RunCompleted, h::RunCompletedCandidate> auto& p) {
                   // These Events carry the ID themselves, so nothing is peeked and the append is
                   // unconditional.
                   out.push_back(p.result_checkpoint_id);
                 },
                 [&](const h::RunFailed& p) {
                   // A failed Run may have no result Checkpoint, so the field is tested before it
                   // is dereferenced.
                   if (p.result_checkpoint_id) out.push_back(*p.result_checkpoint_id);
                 },
                 [&](const OneOf<h::ChangeAccepted, h::ChangeSelected> auto& p) {
                   out.push_back(p.target_checkpoint_id);
                 },
                 [&](const h::WorkspaceCheckpointCaptured& p) {
                   // One capture gives two IDs: C taken on parent P appends C, then P.
                   out.push_back(p.checkpoint_id);
                   out.push_back(p.parent_checkpoint_id);
                 },
                 [](const OneOf<h::ActorRegistered, h::ChangeCreated, h::LeaseAcquired, h::LeaseRenewed,
                                h::LeaseReleased, h::IntentReserved, h::IntentReleased, h::ChangeRejected,
                                h::ChangeSuperseded, h::CapturePolicySet, h::WorkspacePathRestored,
                                h::RationaleAttached, h::ContextManifestAttached, h::IntegrationRunStarted,
                                h::IntegrationApplied, h::IntegrationConflictsResolved, h::RelationDeclared,
                                h::TagCreated, h::OperationCommitted> auto&) {},
             });
}

// No Blob ID comes from the payload itself: with an empty `ahead` this appends nothing, whatever
// the Event type.
void blobs_named_by(const h::EventPayload& semantic, const ReadAhead& ahead, std::vector<id::ObjectId>& out) {
  semantic.visit(Overloaded{
                 [&](const h::EvidenceAttached& p) {
                   // The artifact is optional, so Evidence without one adds nothing even when its
                   // object was found.
                   if (const auto* o = ahead.peek(p.evidence_id.id()); o && o->get<evidence::Evidence>())
                     if (const auto& artifact = o->get<evidence::Evidence>()->artifact()) out.push_back(*artifact);
                 },
                 [&](const h::ContextManifestAttached& p) {
                   // One Event can add several Blobs: a manifest of five entries, three of them
                   // with a blob_id, appends three IDs in entry order.
                   if (const auto* o = ahead.peek(p.context_manifest_id.id()); o && o->get<provenance::ContextManifest>())
                     for (const auto& entry : o->get<provenance::ContextManifest>()->entries())
                       if (entry.blob_id()) out.push_back(*entry.blob_id());
                 },
                 [](const OneOf<h::ActorRegistered, h::ChangeCreated, h::RunStarted, h::RunCompleted, h::RunFailed,
                                h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased, h::IntentReserved,
                                h::IntentReleased, h::RunCompletedCandidate, h::ChangeAccepted, h::ChangeRejected,
                                h::ChangeSuperseded, h::CapturePolicySet, h::WorkspaceCheckpointCaptured,
                                h::WorkspacePathRestored, h::RationaleAttached, h::ChangeSelected,
                                h::IntegrationRunStarted, h::IntegrationApplied, h::IntegrationConflictsResolved,
                                h::RelationDeclared, h::TagCreated, h::OperationCommitted> auto&) {},
             });
}

}  // namespace quorl::ledger
