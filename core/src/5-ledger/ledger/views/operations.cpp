/*
 * Describes an Event as an Operation in two depths: a summary of its type and idempotency facts,
 * and a logical view of the records it touches at a causal cut. Classification reads the Event
 * alone, and the summary joins that result with an Event view built from the same Event. The
 * logical view first asks the payload which records it names, then looks each one up in the cut
 * snapshot. The first lookup that fails ends the projection, while a record that is merely not
 * found leaves its member empty.
 */
#include "ledger/views/operations.hpp"

#include <utility>

#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "history/envelope.hpp"
#include "history/event.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {
// Kept as a constant because classification replaces the wrapper's type with that of the wrapped
// payload, so the wire name can no longer be derived from it.
constexpr std::string_view kOperationCommittedWireName = "operation_committed";
}  // namespace

std::string_view as_str(OperationGeneration generation) {
  switch (generation) {
    case OperationGeneration::Native: return "native";
    case OperationGeneration::LegacyKeyed: return "legacy_keyed";
    case OperationGeneration::LegacyUnkeyed: return "legacy_unkeyed";
  }
  // Reached only by a value outside the enumerators; it falls back to the one generation that is
  // not retry safe.
  return "legacy_unkeyed";
}

OperationClass classify_operation(const history::Event& event) {
  const history::EventPayload& payload = event.payload();
  // The wrapper has to be recognised first: its semantic type comes from the payload inside,
  // whereas an unwrapped payload is its own semantic payload. Only the latter is then split by
  // whether it carries a mutation envelope.
  if (payload.is_operation_committed())
    return {semantic_payload(event).event_type(), OperationGeneration::Native};
  return {payload.event_type(), payload.mutation_envelope() != nullptr ? OperationGeneration::LegacyKeyed
                                                                       : OperationGeneration::LegacyUnkeyed};
}

// `event` and `view` must describe the same Event, which is not checked here. The identifiers come
// from the view, the Timestamp and parents from the Event, so a mismatched pair would mix two
// Operations in one summary.
OperationSummaryView operation_summary_of(const history::Event& event, const EventView& view) {
  const OperationClass kind = classify_operation(event);
  OperationSummaryView summary{
      .operation_id = view.event_id,
      .semantic_event_type = kind.semantic_event_type,
      .wire_event_type = event.payload().is_operation_committed()
                             ? std::string(kOperationCommittedWireName)
                             : std::string(history::as_str(kind.semantic_event_type)),
      .timestamp = event.timestamp(),
      .parents = event.parents(),
      .actor_id = view.actor_id,
      .change_id = view.change_id,
      .run_id = view.run_id,
      .generation = kind.generation,
      .retry_safe = kind.generation != OperationGeneration::LegacyUnkeyed,
      .idempotency_key = std::nullopt,
      .request_digest_hex = std::nullopt,
      .compensates_operation_id = std::nullopt,
  };
  // These branches follow the same split as classify_operation. A wrapper fills up to three facts,
  // a mutation envelope fills the key and digest but no compensated Operation, and an unkeyed
  // Event enters neither branch and keeps all three empty.
  if (const auto* wrapper = event.payload().get_if<history::OperationCommitted>()) {
    summary.idempotency_key = wrapper->operation.idempotency_key();
    summary.request_digest_hex = id::encode_hex(wrapper->operation.request_digest());
    summary.compensates_operation_id = wrapper->operation.compensated_operation_event();
  } else if (const history::MutationEnvelopeV1* mutation = event.payload().mutation_envelope()) {
    summary.idempotency_key = mutation->idempotency_key();
    summary.request_digest_hex = id::encode_hex(mutation->request_digest());
  }
  return summary;
}

Result<OperationSummaryView> operation_summary(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  const auto found = snapshot.events.find(event_id);
  // Checked before event_view so that an unknown Event is reported as operation_not_found, not as
  // a failure of the view.
  if (found == snapshot.events.end()) return fail(error::Error::operation_not_found(event_id));
  const EventView view = QUORL_TRY(event_view(snapshot, event_id));
  return operation_summary_of(found->second, view);
}

namespace {

// The record identifiers an effect names itself (rather than through the
// Event view): the Lease, Intent Reservation, Evidence, Rationale, Context
// Manifest and Tag name of the payload.
struct EffectRecords {
  std::optional<lease::LeaseId> lease;
  std::optional<intent::IntentReservationId> intent_reservation;
  std::optional<evidence::EvidenceId> evidence;
  std::optional<provenance::RationaleId> rationale;
  std::optional<provenance::ContextManifestId> context_manifest;
  std::optional<std::string> tag_name;
  bool acceptance = false;  // change_accepted or change_selected
};

// The payload types are listed without a catch-all, so a type that no handler takes cannot be
// visited. A new one must be placed either with the records it names or in the last, empty
// handler.
EffectRecords effect_records(const EventPayloadView& effect) {
  namespace h = history;
  EffectRecords out;
  effect.visit(Overloaded{
                 [&](const OneOf<h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased> auto& p) {
                   out.lease = p.lease_id;
                 },
                 [&](const OneOf<h::IntentReserved, h::IntentReleased> auto& p) {
                   out.intent_reservation = p.intent_reservation_id;
                 },
                 [&](const h::EvidenceAttached& p) { out.evidence = p.evidence_id; },
                 [&](const h::RationaleAttached& p) { out.rationale = p.rationale_id; },
                 [&](const h::ContextManifestAttached& p) { out.context_manifest = p.context_manifest_id; },
                 [&](const h::TagCreated& p) { out.tag_name = p.tag.name(); },
                 [&](const OneOf<h::ChangeAccepted, h::ChangeSelected> auto&) { out.acceptance = true; },
                 // Their records reach the view through the Event view's
                 // Actor, Change and Run, or through the snapshot's capture,
                 // restore and Integration records of the Event.
                 [&](const OneOf<h::ActorRegistered, h::ChangeCreated, h::RunStarted, h::RunCompleted, h::RunFailed,
                                 h::RunCompletedCandidate, h::ChangeRejected, h::ChangeSuperseded, h::CapturePolicySet,
                                 h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored, h::IntegrationRunStarted,
                                 h::IntegrationApplied, h::IntegrationConflictsResolved, h::RelationDeclared,
                                 h::OperationCommitted> auto&) {},
             });
  return out;
}

// Linear scan in container order, with `key` a pointer to the member to compare. The result points
// into `records`, so it must not outlive that container; null means no record has this Event.
template <class Records, class Key>
const typename Records::value_type* first_with(const Records& records, const id::ObjectId& event_id, Key key) {
  for (const auto& record : records)
    if (record.*key == event_id) return &record;
  return nullptr;
}

}  // namespace

Result<OperationLogicalView> operation_logical_view(const LedgerSnapshot& cut_snapshot, const EventView& view,
                                                    const id::ObjectId& event_id, std::vector<id::ObjectId> cut) {
  const LedgerSnapshot& s = cut_snapshot;
  const EffectRecords named = effect_records(view.payload);
  OperationLogicalView out;
  // The decision is looked up by the Event itself, as the payload handler only marks that there is
  // one.
  if (named.acceptance) out.selection = QUORL_TRY(selection_view(s, event_id));
  if (named.tag_name) out.tag = tag_view(s, *named.tag_name);
  // Captures and restores are searched for every Operation, whatever its payload type, because
  // they are tied to the Event by its identifier and not named in EffectRecords.
  if (const auto* capture = first_with(s.checkpoint_captures, event_id, &CheckpointCaptureView::capture_event_id))
    out.checkpoint_capture = *capture;
  if (const auto* restore = first_with(s.workspace_restores, event_id, &WorkspaceRestoreView::restore_event_id))
    out.workspace_restore = *restore;
  out.actor = actor_view(s, view.actor_id);
  // Change and Run are optional in the Event view, so each is tested before it is dereferenced;
  // the Actor has no such test.
  if (view.change_id) out.change = change_view(s, *view.change_id);
  if (view.run_id) out.run = run_view(s, *view.run_id);
  // The order of the calls that can fail is part of the contract: if both the Lease and the
  // Evidence projection would fail, the caller gets the Lease failure.
  if (named.lease) out.lease = QUORL_TRY(lease_view(s, *named.lease, view.timestamp));
  if (named.intent_reservation) out.intent_reservation = QUORL_TRY(intent_reservation_view(s, *named.intent_reservation));
  if (named.evidence) out.evidence = QUORL_TRY(evidence_view(s, *named.evidence));
  if (named.rationale) out.rationale = rationale_view(s, *named.rationale);
  if (named.context_manifest) out.context_manifest = context_manifest_view(s, *named.context_manifest);
  // Asked for every Operation that has a Run, not only for Integration Events; a Run without an
  // Integration record leaves the member empty.
  if (view.run_id) out.integration = QUORL_TRY(integration_view(s, *view.run_id));
  // Depends on the cut alone: any Operation shows canonical main once the cut has one, even if it
  // did not touch it.
  if (s.canonical_main) out.canonical_main = canonical_ref_view(s);
  out.causal_cut = std::move(cut);
  // Counts the Events replayed into the cut snapshot, whereas `causal_cut` holds just the
  // identifiers the caller passed in.
  out.event_count = s.order.size();
  return out;
}

}  // namespace quorl::ledger
