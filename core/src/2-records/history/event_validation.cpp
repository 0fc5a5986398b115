// EventPayload::validate and EventPayload::validate_wire_extensions: what a
// payload must satisfy beyond what its types guarantee. Every failure raised
// here is InvalidArgument; failures of other records' checks (update request
// constructor, restored entry, relation and tag decoders) pass unchanged.
#include "history/event_validation.hpp"

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "idempotency/idempotency.hpp"

namespace quorl::history {
namespace {

using id::ObjectKind;

Result<void> invalid(std::string reason) { return fail(error::Error::invalid_argument(std::move(reason))); }

// A plain reference of the wrong kind: "{label} is {actual}, expected {expected}".
Result<void> require_kind(const id::ObjectId& id, ObjectKind expected, std::string_view label) {
  return require_object_kind(id.kind, expected, label);
}

// An optional free text: when present, not empty, within `maximum` bytes and
// UTF-8, since the decoder refuses any other bytes and an Event built around
// them could be stored but never read back.
Result<void> check_reason(const std::optional<std::string>& reason, std::string_view label,
                          std::size_t maximum) {
  if (!reason) return ok();
  return as_invalid_argument(check_text_length(*reason, label, maximum));
}

Result<void> check_key(std::string_view key) { return idempotency::require_key(idempotency::KeyFamily::Mutation, key); }

// The Timestamp rule; a Timestamp is a plain pair that make() alone checks,
// and one the decoder refuses must not be written.
Result<void> check_timestamp(const Timestamp& timestamp) {
  QUORL_CHECK(Timestamp::make(timestamp.seconds, timestamp.nanoseconds));
  return ok();
}

// A record of another module stands in the payload as its canonical bytes;
// only bytes its own decoder accepts may be written.
template <class Record>
Result<void> check_round_trip(const Record& record) {
  QUORL_CHECK(Record::decode_canonical(record.encode_canonical()));
  return ok();
}

Result<void> check(const ActorRegistered&) { return ok(); }
Result<void> check(const ChangeCreated&) { return ok(); }
Result<void> check(const RunStarted&) { return ok(); }
Result<void> check(const RunCompleted& p) {
  return require_kind(p.result_checkpoint_id, ObjectKind::Checkpoint, "Run result Checkpoint");
}
Result<void> check(const RunFailed& p) {
  if (p.result_checkpoint_id)
    QUORL_CHECK(require_kind(*p.result_checkpoint_id, ObjectKind::Checkpoint, "Run result Checkpoint"));
  return check_reason(p.reason, "Run failure reason", kMaxRunFailureReasonBytes);
}
Result<void> check(const LeaseAcquired&) { return ok(); }
Result<void> check(const LeaseRenewed& p) { return check_timestamp(p.expires_at); }
Result<void> check(const LeaseReleased&) { return ok(); }
Result<void> check(const IntentReserved&) { return ok(); }
Result<void> check(const IntentReleased&) { return ok(); }
Result<void> check(const EvidenceAttached&) { return ok(); }
Result<void> check(const RunCompletedCandidate& p) {
  return require_kind(p.result_checkpoint_id, ObjectKind::Checkpoint, "Run result Checkpoint");
}
Result<void> check(const ChangeAccepted& p) {
  QUORL_CHECK(
      require_kind(p.target_checkpoint_id, ObjectKind::Checkpoint, "accepted Change target Checkpoint"));
  if (p.previous_main_event_id)
    QUORL_CHECK(require_kind(*p.previous_main_event_id, ObjectKind::Event, "previous canonical main Event"));
  return ok();
}
Result<void> check(const ChangeRejected& p) {
  return check_reason(p.reason, "Change decision reason", kMaxChangeDecisionReasonBytes);
}
Result<void> check(const ChangeSuperseded& p) {
  return check_reason(p.reason, "Change decision reason", kMaxChangeDecisionReasonBytes);
}
Result<void> check(const CapturePolicySet& p) {
  if (p.update_request) {
    // Rebuilt field by field in the constructor's own order, so any request
    // the constructor made compares equal to its rebuild.
    const CapturePolicyUpdateRequestV1& present = *p.update_request;
    const auto rebuilt = QUORL_TRY(CapturePolicyUpdateRequestV1::make(
        present.expected(), present.track(), present.untrack(), present.exclude(), present.include()));
    if (rebuilt != present) return invalid("Capture Policy update request collections are not canonical");
  }
  return check_key(p.mutation.idempotency_key());
}
Result<void> check(const WorkspaceCheckpointCaptured& p) {
  QUORL_CHECK(require_kind(p.checkpoint_id, ObjectKind::Checkpoint, "captured Checkpoint"));
  QUORL_CHECK(require_kind(p.parent_checkpoint_id, ObjectKind::Checkpoint, "captured Checkpoint parent"));
  return check_key(p.mutation.idempotency_key());
}
Result<void> check(const WorkspacePathRestored& p) {
  QUORL_CHECK(require_kind(p.source_checkpoint_id, ObjectKind::Checkpoint, "restore source Checkpoint"));
  if (auto path = capture_policy::validate_policy_path_inner(p.path, /*allow_empty=*/false); !path)
    return invalid(std::move(path).error());
  if (p.restored_entry) QUORL_CHECK(p.restored_entry->validate());
  return check_key(p.mutation.idempotency_key());
}
Result<void> check(const RationaleAttached& p) { return check_key(p.mutation.idempotency_key()); }
Result<void> check(const ContextManifestAttached& p) { return check_key(p.mutation.idempotency_key()); }
Result<void> check(const ChangeSelected& p) {
  QUORL_CHECK(require_kind(p.target_checkpoint_id, ObjectKind::Checkpoint, "selected target Checkpoint"));
  if (p.previous_main_event_id)
    QUORL_CHECK(require_kind(*p.previous_main_event_id, ObjectKind::Event, "previous canonical main Event"));
  return check_key(p.mutation.idempotency_key());
}
Result<void> check(const IntegrationRunStarted& p) { return check_key(p.mutation.idempotency_key()); }
Result<void> check(const IntegrationApplied& p) {
  // A Conflict Set outcome is typed by its constructor; only a clean result
  // holds a plain reference.
  if (p.outcome.kind() == IntegrationApplyOutcome::Kind::Clean)
    QUORL_CHECK(require_kind(p.outcome.id(), ObjectKind::Checkpoint, "clean Integration result Checkpoint"));
  return check_key(p.mutation.idempotency_key());
}
Result<void> check(const IntegrationConflictsResolved& p) {
  QUORL_CHECK(
      require_kind(p.result_checkpoint_id, ObjectKind::Checkpoint, "resolved Integration result Checkpoint"));
  QUORL_CHECK(as_invalid_argument(check_conflict_resolution_count(p.resolution_ids.size())));
  for (std::size_t i = 1; i < p.resolution_ids.size(); ++i) {
    if (!(p.resolution_ids[i - 1].digest() < p.resolution_ids[i].digest()))
      return invalid("Integration Conflict Resolution IDs are not strictly sorted by digest");
  }
  return check_key(p.mutation.idempotency_key());
}
Result<void> check(const RelationDeclared& p) { return check_round_trip(p.relation); }
Result<void> check(const TagCreated& p) { return check_round_trip(p.tag); }
Result<void> check(const OperationCommitted& p) {
  const OperationEnvelopeV1& operation = p.operation;
  QUORL_CHECK(check_key(operation.idempotency_key()));
  if (operation.compensated_operation_event())
    QUORL_CHECK(require_kind(*operation.compensated_operation_event(), ObjectKind::Event,
                             "compensated operation Event"));
  const EventPayload& effect = *p.effect;
  if (effect.is_operation_committed()) return invalid("OperationCommitted Event effects cannot be nested");
  QUORL_CHECK(effect.validate());
  // The wrapped form does not write the effect's envelope: it must be the one
  // the decoder derives, or the Event would not read back as written.
  if (const MutationEnvelopeV1* mutation = effect.mutation_envelope()) {
    const bool same = mutation->actor() == operation.actor() &&
                      mutation->idempotency_key() == operation.idempotency_key() &&
                      mutation->request_digest() == operation.request_digest();
    if (!same) return invalid("OperationCommitted effect mutation does not match its operation envelope");
  }
  return ok();
}

// ---- The wire form: fields present only bare or only wrapped ----

// A type that is always wrapped has no bare Event.
template <class T>
Result<void> require_wrapped(bool wrapped, std::string_view refusal) {
  static_assert(info(T::kType).wrapping == Wrapping::kAlways);
  if (!wrapped) return invalid(std::string(refusal));
  return ok();
}

Result<void> check_wire_form(const CapturePolicySet& p, bool wrapped) {
  if (!wrapped && p.update_request) return invalid("legacy Capture Policy Event cannot carry a native update request");
  if (wrapped && !p.update_request)
    return invalid("native Capture Policy Operation is missing its canonical update request");
  return ok();
}
Result<void> check_wire_form(const WorkspacePathRestored& p, bool wrapped) {
  if (!wrapped && p.capture_policy_id)
    return invalid("legacy Workspace restore Event cannot carry a native Capture Policy ID");
  if (wrapped && !p.capture_policy_id)
    return invalid("native Workspace restore Operation is missing its Capture Policy ID");
  return ok();
}
Result<void> check_wire_form(const RelationDeclared&, bool wrapped) {
  return require_wrapped<RelationDeclared>(wrapped, "Relation declarations require an OperationCommitted wrapper");
}
Result<void> check_wire_form(const TagCreated&, bool wrapped) {
  return require_wrapped<TagCreated>(wrapped, "Tag creation requires an OperationCommitted wrapper");
}
// The same fields in both forms (the mutation envelope's presence is the
// codec's business). The wrapper's own form is its effect's, checked by the
// Event.
template <class T>
  requires OneOf<T, ActorRegistered, ChangeCreated, RunStarted, RunCompleted, RunFailed, LeaseAcquired, LeaseRenewed,
                 LeaseReleased, IntentReserved, IntentReleased, EvidenceAttached, RunCompletedCandidate,
                 ChangeAccepted, ChangeRejected, ChangeSuperseded, WorkspaceCheckpointCaptured, RationaleAttached,
                 ContextManifestAttached, ChangeSelected, IntegrationRunStarted, IntegrationApplied,
                 IntegrationConflictsResolved, OperationCommitted>
Result<void> check_wire_form(const T&, bool) {
  if constexpr (!std::same_as<T, OperationCommitted>)
    static_assert(info(T::kType).wrapping != Wrapping::kAlways, "a type with no bare form refuses one");
  return ok();
}

}  // namespace

ReasonResult<void> check_conflict_resolution_count(std::size_t count) {
  if (count == 0)
    return std::unexpected(
        std::string("resolved Integration must reference at least one Conflict Resolution"));
  if (count > kMaxResolvedConflictResolutions)
    return std::unexpected(format("resolved Integration references {} Conflict Resolutions; maximum is {}",
                                  count, kMaxResolvedConflictResolutions));
  return {};
}

Result<void> EventPayload::validate() const {
  return visit([](const auto& payload) { return check(payload); });
}

Result<void> EventPayload::validate_wire_extensions(bool wrapped) const {
  return visit([wrapped](const auto& payload) { return check_wire_form(payload, wrapped); });
}

}  // namespace quorl::history
