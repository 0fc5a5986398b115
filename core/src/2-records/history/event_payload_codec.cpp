// The payload bytes of an Event: what follows the parent digests. Fields are
// written in the order of their struct, digests raw, optional values behind a
// presence byte, texts and byte strings behind a u32 length. The two wire
// forms differ as event_payload.hpp describes; every difference is decided by
// the one `wrapped` flag below.

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/common.hpp"
#include "history/event_payload.hpp"
#include "history/event_validation.hpp"
#include "history/reader.hpp"

namespace quorl::history {
namespace {

using canonical::Writer;
using id::ObjectKind;

// ---- Writing ----

void put(Writer& out, const id::ObjectId& id) { out.raw(id.digest); }
// Only the 32 digest bytes go out, without the kind, so read_id() must be given the same
// identifier type at the same position.
template <class Traits>
void put(Writer& out, const TypedId<Traits>& id) {
  out.raw(id.digest());
}
// A Workspace ID is 16 raw bytes, not a digest, which is why it has its own reader,
// read_workspace().
void put(Writer& out, const workspace::WorkspaceId& workspace) { out.raw(workspace.bytes); }
// An absent identifier takes one byte, a present digest 33. The put() overloads have to stand
// above this template: ordinary lookup finds them at its definition, while argument-dependent
// lookup does not reach into this unnamed namespace.
template <class Id>
void put_optional(Writer& out, const std::optional<Id>& id) {
  out.presence(id.has_value());
  if (id) put(out, *id);
}
// The bare form ends with the mutation envelope; the wrapped form leaves it
// to the wrapper's operation envelope.
void put_mutation(Writer& out, const MutationEnvelopeV1& mutation, bool wrapped) {
  // Nothing in the effect's bytes marks the omission. The decoder knows of it from header code 25,
  // on which it passes a derived envelope to read_fields().
  if (!wrapped) mutation.encode_into(out);
}

// Each overload and its case in read_fields() must agree on the order and width of the fields,
// because the bytes carry no labels: two swapped digests would still read as digests, only into
// the wrong fields. An unnamed flag means that the variant has the same bytes in both forms.
void write_fields(Writer& out, const ActorRegistered& p, bool) { put(out, p.actor_id); }
void write_fields(Writer& out, const ChangeCreated& p, bool) { put(out, p.change_id); }
void write_fields(Writer& out, const RunStarted& p, bool) { put(out, p.run_id); }
void write_fields(Writer& out, const RunCompleted& p, bool) {
  put(out, p.run_id);
  put(out, p.result_checkpoint_id);
}
// With neither a Checkpoint nor a reason this is 34 bytes: the Run digest and two presence bytes.
// The presence bytes are written even then, so the reader can tell which optional value it has
// reached.
void write_fields(Writer& out, const RunFailed& p, bool) {
  put(out, p.run_id);
  put_optional(out, p.result_checkpoint_id);
  write_optional_string(out, p.reason);
}
void write_fields(Writer& out, const LeaseAcquired& p, bool) { put(out, p.lease_id); }
void write_fields(Writer& out, const LeaseRenewed& p, bool) {
  put(out, p.lease_id);
  p.expires_at.encode_into(out);
}
void write_fields(Writer& out, const LeaseReleased& p, bool) { put(out, p.lease_id); }
void write_fields(Writer& out, const IntentReserved& p, bool) { put(out, p.intent_reservation_id); }
void write_fields(Writer& out, const IntentReleased& p, bool) { put(out, p.intent_reservation_id); }
void write_fields(Writer& out, const EvidenceAttached& p, bool) { put(out, p.evidence_id); }
void write_fields(Writer& out, const RunCompletedCandidate& p, bool) {
  put(out, p.run_id);
  put(out, p.result_checkpoint_id);
}
// Four digests and a presence byte make 129 bytes, or 161 with a previous main Event.
void write_fields(Writer& out, const ChangeAccepted& p, bool) {
  put(out, p.decision_actor_id);
  put(out, p.change_id);
  put(out, p.candidate_run_id);
  put(out, p.target_checkpoint_id);
  put_optional(out, p.previous_main_event_id);
}
void write_fields(Writer& out, const ChangeRejected& p, bool) {
  put(out, p.decision_actor_id);
  put(out, p.change_id);
  write_optional_string(out, p.reason);
}
void write_fields(Writer& out, const ChangeSuperseded& p, bool) {
  put(out, p.decision_actor_id);
  put(out, p.change_id);
  // Both Changes have the same C++ type, so the compiler would accept them swapped; only this
  // order tells the successor from the superseded one.
  put(out, p.successor_change_id);
  write_optional_string(out, p.reason);
}
// The wrapped branch dereferences the update request without a test. It rests on
// validate_wire_extensions(), which ties the request's presence to the form before an Event can
// exist.
void write_fields(Writer& out, const CapturePolicySet& p, bool wrapped) {
  put(out, p.run_id);
  put(out, p.workspace_id);
  put_optional(out, p.previous_capture_policy_id);
  put(out, p.capture_policy_id);
  // Present exactly when wrapped, and then without a presence byte.
  if (wrapped) p.update_request->encode_into(out);
  put_mutation(out, p.mutation, wrapped);
}
void write_fields(Writer& out, const WorkspaceCheckpointCaptured& p, bool wrapped) {
  put(out, p.run_id);
  put(out, p.workspace_id);
  // The captured Checkpoint comes before its parent. Both are plain Checkpoint ids, so the
  // position alone distinguishes them.
  put(out, p.checkpoint_id);
  put(out, p.parent_checkpoint_id);
  put(out, p.capture_policy_id);
  p.stats.encode_into(out);
  put_mutation(out, p.mutation, wrapped);
}
// The Capture Policy digest stands in the middle, not at the end, so the form must be known before
// the path can be found: the path's length starts 80 bytes into the bare form (32 + 16 + 32) and
// 112 bytes into the wrapped one.
void write_fields(Writer& out, const WorkspacePathRestored& p, bool wrapped) {
  put(out, p.run_id);
  put(out, p.workspace_id);
  put(out, p.source_checkpoint_id);
  // Present exactly when wrapped, and then without a presence byte.
  if (wrapped) put(out, *p.capture_policy_id);
  // Raw path bytes have no reserved terminator, so a length goes before them to show where the
  // restored entry's presence byte begins.
  out.bytes(p.path);
  out.presence(p.restored_entry.has_value());
  if (p.restored_entry) p.restored_entry->encode_into(out);
  put_mutation(out, p.mutation, wrapped);
}
void write_fields(Writer& out, const RationaleAttached& p, bool wrapped) {
  put(out, p.rationale_id);
  put_mutation(out, p.mutation, wrapped);
}
void write_fields(Writer& out, const ContextManifestAttached& p, bool wrapped) {
  put(out, p.context_manifest_id);
  put_mutation(out, p.mutation, wrapped);
}
// The envelope of the bare form starts after 65 bytes, or after 97 when a previous main Event is
// present.
void write_fields(Writer& out, const ChangeSelected& p, bool wrapped) {
  put(out, p.selection_decision_id);
  put(out, p.target_checkpoint_id);
  put_optional(out, p.previous_main_event_id);
  put_mutation(out, p.mutation, wrapped);
}
void write_fields(Writer& out, const IntegrationRunStarted& p, bool wrapped) {
  put(out, p.run_id);
  put(out, p.integration_plan_id);
  put_mutation(out, p.mutation, wrapped);
}
void write_fields(Writer& out, const IntegrationApplied& p, bool wrapped) {
  put(out, p.run_id);
  put(out, p.integration_plan_id);
  // The outcome gets no length of its own. Its reader must stop exactly where its writer did,
  // because in the bare form the mutation envelope follows at once.
  p.outcome.encode_into(out);
  put_mutation(out, p.mutation, wrapped);
}
void write_fields(Writer& out, const IntegrationConflictsResolved& p, bool wrapped) {
  put(out, p.run_id);
  put(out, p.conflict_set_id);
  put(out, p.result_checkpoint_id);
  // The cast cannot cut the count short, because a validated list has at most 4,096 entries. With
  // two resolutions the fields take 164 bytes: three digests, the four-byte count and two more
  // digests.
  out.u32(static_cast<std::uint32_t>(p.resolution_ids.size()));
  // Entries are written as they stand, without sorting. The strictly ascending order that
  // validation demands is what gives one set of resolutions a single encoding, and so a single
  // Event identity.
  for (const auto& resolution : p.resolution_ids) put(out, resolution);
  put_mutation(out, p.mutation, wrapped);
}
// Relations and tags run to the end of the Event bytes.
void write_fields(Writer& out, const RelationDeclared& p, bool) { out.raw(p.relation.encode_canonical()); }
// No length is written before these bytes, so no field can be added after them in either form.
void write_fields(Writer& out, const TagCreated& p, bool) { out.raw(p.tag.encode_canonical()); }
// This overload has to stay the last one. The generic lambda below finds write_fields() by
// ordinary lookup from here, so an overload declared further down would not be seen.
void write_fields(Writer& out, const OperationCommitted& p, bool) {
  p.operation.encode_into(out);
  // The header byte of a wrapper is 25 whatever it holds, so the effect's own type code has to be
  // written here for the decoder to choose the fields.
  out.u8(code(p.effect->event_type()));
  // The visit is compiled for every alternative, the wrapper included, though an effect is never a
  // wrapper at run time. It passes the struct itself, so a boxed effect gives the same bytes as an
  // inline one.
  p.effect->visit([&](const auto& effect) { write_fields(out, effect, /*wrapped=*/true); });
}

// ---- Reading ----

template <class Id>
Result<Id> read_id(HistoryReader& reader, std::string_view label) {
  // QUORL_TRY leaves the function on a failed read, so from_digest() only ever sees a full 32-byte
  // digest.
  const auto digest = QUORL_TRY(reader.read_array<32>(label));
  return Id::from_digest(digest);
}
template <class Id>
Result<std::optional<Id>> read_optional_id(HistoryReader& reader, std::string_view label) {
  const auto digest = QUORL_TRY(reader.read_optional_digest(label));
  // Absence is a success that holds an empty optional; a failed read has already returned on the
  // line above.
  if (!digest) return std::nullopt;
  return Id::from_digest(*digest);
}
// A plain reference: the field fixes the kind the digest is read as.
Result<id::ObjectId> read_object(HistoryReader& reader, ObjectKind kind, std::string_view label) {
  // The kind is supplied by the caller and not read, so a decoded reference meets the kind rule of
  // validate() by construction. Whether an object with this digest exists is not asked here.
  const auto digest = QUORL_TRY(reader.read_array<32>(label));
  return id::ObjectId{kind, digest};
}
Result<std::optional<id::ObjectId>> read_optional_object(HistoryReader& reader, ObjectKind kind,
                                                         std::string_view label) {
  const auto digest = QUORL_TRY(reader.read_optional_digest(label));
  if (!digest) return std::nullopt;
  return id::ObjectId{kind, *digest};
}
Result<workspace::WorkspaceId> read_workspace(HistoryReader& reader, std::string_view label) {
  const auto bytes = QUORL_TRY(reader.read_array<16>(label));
  return workspace::WorkspaceId{bytes};
}

Result<std::optional<RestoredPathEntry>> read_restored_entry(HistoryReader& reader) {
  const std::uint8_t presence = QUORL_TRY(reader.read_u8("restored entry presence"));
  // Values 2 to 255 are refused instead of being taken as present. Otherwise the bytes 1 and 2
  // would decode to the same entry, and decoding would accept bytes that encoding never writes.
  if (presence > 1)
    return fail(invalid_encoding(format("restored entry presence tag is {}; expected 0 or 1", presence)));
  if (presence == 0) return std::nullopt;
  return RestoredPathEntry::decode_from(reader);
}

Result<std::vector<integration::ConflictResolutionId>> read_resolutions(HistoryReader& reader) {
  const std::uint32_t count = QUORL_TRY(reader.read_u32("Integration Conflict Resolution count"));
  // The count is judged before reserve() uses it. Unchecked, a u32 could ask for 4,294,967,295
  // entries, about 128 GiB at 32 bytes each, before a single digest had been read.
  if (auto check = check_conflict_resolution_count(count); !check)
    return fail(invalid_encoding(check.error()));
  std::vector<integration::ConflictResolutionId> ids;
  ids.reserve(count);
  // If the input ends before the promised count is reached, the failed read returns from the
  // function and the partly filled list is dropped.
  for (std::uint32_t i = 0; i < count; ++i)
    ids.push_back(QUORL_TRY(
        read_id<integration::ConflictResolutionId>(reader, "Integration Conflict Resolution digest")));
  // The order is the validator's business: the Event constructor refuses a
  // list that is not strictly ascending.
  return ids;
}

// The rest of the Event bytes as one record of another module, whose own
// failure is shown whole inside the history text.
template <class Record>
Result<Record> read_rest_as(HistoryReader& reader, std::string_view label) {
  // Taking all that remains leaves the reader at its end, so the finish() of the Event decoder
  // finds nothing more here. Surplus bytes are therefore for the record's own decoder to judge.
  const std::string_view bytes = QUORL_TRY(reader.read_exact(reader.remaining(), label));
  auto record = Record::decode_canonical(bytes);
  // The result is tested by hand because QUORL_TRY would pass on the other module's error as it
  // is, without the history text around it.
  if (!record) return fail(wrap_decode_failure(record.error()));
  return record;
}

// The fields of one variant; `derived` holds the wrapper's envelope in the
// wrapped form and nothing in the bare form.
Result<EventPayload> read_fields(HistoryReader& r, EventType type,
                                 const std::optional<MutationEnvelopeV1>& derived) {
  // The form is read off the envelope instead of being a second parameter, so the flag and the
  // envelope can never disagree.
  const bool wrapped = derived.has_value();
  // There is no default label, so a compiler can warn when a new Event type has no case; at run
  // time such a type would reach the failure after the switch.
  switch (type) {
    case EventType::ActorRegistered:
      return ActorRegistered{QUORL_TRY(read_id<ActorId>(r, "registered Actor digest"))};
    case EventType::ChangeCreated:
      return ChangeCreated{QUORL_TRY(read_id<ChangeId>(r, "created Change digest"))};
    case EventType::RunStarted: return RunStarted{QUORL_TRY(read_id<RunId>(r, "started Run digest"))};
    case EventType::RunCompleted: {
      // Reads take place in statement order, and that order is the wire format. Reordering these
      // declarations changes which bytes land in which field, even if the struct is still filled
      // by the right names.
      const auto run = QUORL_TRY(read_id<RunId>(r, "completed Run digest"));
      const auto result = QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "Run result Checkpoint digest"));
      return RunCompleted{run, result};
    }
    case EventType::RunFailed: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "failed Run digest"));
      const auto result =
          QUORL_TRY(read_optional_object(r, ObjectKind::Checkpoint, "Run result Checkpoint digest"));
      // The limit is the wide one of Run failures, 65,536 bytes. A reason of 5,000 bytes may stand
      // here but not in a rejected or superseded Change, whose limit is 4,096.
      auto reason = QUORL_TRY(r.read_optional_string("Run failure reason", kMaxRunFailureReasonBytes));
      return RunFailed{run, result, std::move(reason)};
    }
    case EventType::LeaseAcquired:
      return LeaseAcquired{QUORL_TRY(read_id<lease::LeaseId>(r, "acquired Lease digest"))};
    case EventType::LeaseRenewed: {
      const auto lease = QUORL_TRY(read_id<lease::LeaseId>(r, "renewed Lease digest"));
      // The expiry goes through the Timestamp's own decoder, with labels that name it as the
      // Lease's expiry and not the time in the Event header.
      const auto expires = QUORL_TRY(Timestamp::decode_from(r, "renewed Lease expiration seconds",
                                                            "renewed Lease expiration nanoseconds"));
      return LeaseRenewed{lease, expires};
    }
    case EventType::LeaseReleased:
      return LeaseReleased{QUORL_TRY(read_id<lease::LeaseId>(r, "released Lease digest"))};
    case EventType::IntentReserved:
      return IntentReserved{
          QUORL_TRY(read_id<intent::IntentReservationId>(r, "reserved Intent Reservation digest"))};
    case EventType::IntentReleased:
      return IntentReleased{
          QUORL_TRY(read_id<intent::IntentReservationId>(r, "released Intent Reservation digest"))};
    case EventType::EvidenceAttached:
      return EvidenceAttached{QUORL_TRY(read_id<evidence::EvidenceId>(r, "attached Evidence digest"))};
    // The bytes are laid out like those of RunCompleted, two digests, so only the type code tells
    // a candidate result from a completed Run.
    case EventType::RunCompletedCandidate: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "candidate Run digest"));
      const auto result =
          QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "candidate result Checkpoint digest"));
      return RunCompletedCandidate{run, result};
    }
    case EventType::ChangeAccepted: {
      const auto actor = QUORL_TRY(read_id<ActorId>(r, "Change acceptance Actor digest"));
      const auto change = QUORL_TRY(read_id<ChangeId>(r, "accepted Change digest"));
      const auto run = QUORL_TRY(read_id<RunId>(r, "accepted candidate Run digest"));
      const auto target =
          QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "accepted target Checkpoint digest"));
      // This reference is to an Event while the target above is a Checkpoint. With the wrong kind
      // here, the decoded id would break the kind rule of validate().
      const auto previous =
          QUORL_TRY(read_optional_object(r, ObjectKind::Event, "previous canonical main Event digest"));
      return ChangeAccepted{actor, change, run, target, previous};
    }
    case EventType::ChangeRejected: {
      const auto actor = QUORL_TRY(read_id<ActorId>(r, "Change rejection Actor digest"));
      const auto change = QUORL_TRY(read_id<ChangeId>(r, "rejected Change digest"));
      auto reason =
          QUORL_TRY(r.read_optional_string("Change rejection reason", kMaxChangeDecisionReasonBytes));
      return ChangeRejected{actor, change, std::move(reason)};
    }
    case EventType::ChangeSuperseded: {
      const auto actor = QUORL_TRY(read_id<ActorId>(r, "Change supersession Actor digest"));
      const auto change = QUORL_TRY(read_id<ChangeId>(r, "superseded Change digest"));
      const auto successor = QUORL_TRY(read_id<ChangeId>(r, "successor Change digest"));
      auto reason =
          QUORL_TRY(r.read_optional_string("Change supersession reason", kMaxChangeDecisionReasonBytes));
      return ChangeSuperseded{actor, change, successor, std::move(reason)};
    }
    case EventType::CapturePolicySet: {
      using capture_policy::CapturePolicyId;
      const auto run = QUORL_TRY(read_id<RunId>(r, "Capture Policy Run digest"));
      const auto workspace = QUORL_TRY(read_workspace(r, "Capture Policy Workspace ID"));
      const auto previous = QUORL_TRY(read_optional_id<CapturePolicyId>(r, "previous Capture Policy digest"));
      const auto policy = QUORL_TRY(read_id<CapturePolicyId>(r, "new Capture Policy digest"));
      std::optional<CapturePolicyUpdateRequestV1> request;
      // In the bare form the request is neither read nor set, which is the state
      // validate_wire_extensions() expects there. In the wrapped form it is the last field, since
      // no envelope follows it.
      if (wrapped) request = QUORL_TRY(CapturePolicyUpdateRequestV1::decode_from(r));
      // This has to remain the last read of the case: in the bare form it consumes the envelope's
      // bytes, which come directly after the last field. The same holds in the other cases that
      // carry an envelope.
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return CapturePolicySet{run, workspace, previous, policy, std::move(request), std::move(mutation)};
    }
    case EventType::WorkspaceCheckpointCaptured: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "capturing Run digest"));
      const auto workspace = QUORL_TRY(read_workspace(r, "captured Workspace ID"));
      const auto checkpoint = QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "captured Checkpoint digest"));
      const auto parent =
          QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "captured parent Checkpoint digest"));
      const auto policy =
          QUORL_TRY(read_id<capture_policy::CapturePolicyId>(r, "captured Capture Policy digest"));
      // The counts are read by the record's own decoder, which must leave the reader at the first
      // byte after them, where a bare payload's envelope starts.
      const auto stats = QUORL_TRY(CaptureRecordStats::decode_from(r));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return WorkspaceCheckpointCaptured{run,    workspace, checkpoint,         parent,
                                         policy, stats,     std::move(mutation)};
    }
    case EventType::WorkspacePathRestored: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "restoring Run digest"));
      const auto workspace = QUORL_TRY(read_workspace(r, "restored Workspace ID"));
      const auto source =
          QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "restore source Checkpoint digest"));
      std::optional<capture_policy::CapturePolicyId> policy;
      // Reading this digest in the bare form would swallow the path's length and part of the path,
      // so the test must match the one in the writer.
      if (wrapped)
        policy = QUORL_TRY(read_id<capture_policy::CapturePolicyId>(r, "restore Capture Policy digest"));
      // Emptiness is not tested here; that rule belongs to validate(), which runs when the Event
      // is made from the decoded parts.
      auto path = QUORL_TRY(r.read_bytes("restored path"));
      const auto entry = QUORL_TRY(read_restored_entry(r));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return WorkspacePathRestored{run,   workspace,          source, policy, std::move(path),
                                   entry, std::move(mutation)};
    }
    case EventType::RationaleAttached: {
      const auto rationale = QUORL_TRY(read_id<provenance::RationaleId>(r, "attached Rationale digest"));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return RationaleAttached{rationale, std::move(mutation)};
    }
    case EventType::ContextManifestAttached: {
      const auto manifest =
          QUORL_TRY(read_id<provenance::ContextManifestId>(r, "attached Context Manifest digest"));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return ContextManifestAttached{manifest, std::move(mutation)};
    }
    case EventType::ChangeSelected: {
      const auto decision =
          QUORL_TRY(read_id<provenance::SelectionDecisionId>(r, "Selection Decision digest"));
      // The digest is read as a Checkpoint and the optional one after it as an Event, matching the
      // kinds that validate() demands for the two plain ids.
      const auto target =
          QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "selected target Checkpoint digest"));
      const auto previous =
          QUORL_TRY(read_optional_object(r, ObjectKind::Event, "previous canonical main Event digest"));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return ChangeSelected{decision, target, previous, std::move(mutation)};
    }
    case EventType::IntegrationRunStarted: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "Integration Run digest"));
      const auto plan = QUORL_TRY(read_id<integration::IntegrationPlanId>(r, "Integration Plan digest"));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return IntegrationRunStarted{run, plan, std::move(mutation)};
    }
    case EventType::IntegrationApplied: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "applied Integration Run digest"));
      const auto plan =
          QUORL_TRY(read_id<integration::IntegrationPlanId>(r, "applied Integration Plan digest"));
      const auto outcome = QUORL_TRY(IntegrationApplyOutcome::decode_from(r));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return IntegrationApplied{run, plan, outcome, std::move(mutation)};
    }
    case EventType::IntegrationConflictsResolved: {
      const auto run = QUORL_TRY(read_id<RunId>(r, "resolved Integration Run digest"));
      const auto conflict_set =
          QUORL_TRY(read_id<integration::ConflictSetId>(r, "resolved Integration Conflict Set digest"));
      const auto result =
          QUORL_TRY(read_object(r, ObjectKind::Checkpoint, "resolved Integration result Checkpoint digest"));
      // The count at the head of the list shows where the resolutions end, so the bare form's
      // envelope can follow without a separator.
      auto resolutions = QUORL_TRY(read_resolutions(r));
      auto mutation = QUORL_TRY(decode_effect_mutation(r, derived));
      return IntegrationConflictsResolved{run, conflict_set, result, std::move(resolutions),
                                          std::move(mutation)};
    }
    // Relations and tags have no mutation field, so `derived` goes unused in these two cases even
    // when the payload is wrapped.
    case EventType::RelationDeclared:
      return RelationDeclared{
          QUORL_TRY(read_rest_as<relation::RelationDeclarationV1>(r, "Relation declaration"))};
    case EventType::TagCreated:
      return TagCreated{QUORL_TRY(read_rest_as<tag::TagDefinitionV1>(r, "Tag definition"))};
  }
  // Codes outside the table are already refused by event_type_from_code() in decode_from(), so
  // this is reached only by an enumerator without a case above. It also gives the function a
  // result on every path.
  return fail(invalid_encoding(format("unknown Event type code {}", code(type))));
}

}  // namespace

// The outermost payload always starts as bare. For a wrapper the flag is ignored, and its overload
// of write_fields() switches to the wrapped form for the effect.
void EventPayload::encode_into(canonical::Writer& out) const {
  visit([&](const auto& payload) { write_fields(out, payload, /*wrapped=*/false); });
}

// The header code selects the form. Code 16 reads the fields of CapturePolicySet and then its
// envelope; code 25 reads the operation envelope, then perhaps an effect code of 16, and then the
// same fields with the update request in place of the envelope.
Result<EventPayload> EventPayload::decode_from(HistoryReader& reader, std::uint8_t wire_code) {
  if (wire_code != kOperationCommittedWireCode) {
    const EventType type = QUORL_TRY(event_type_from_code(wire_code));
    // The empty optional is what marks the bare form for read_fields().
    return read_fields(reader, type, std::nullopt);
  }
  auto operation = QUORL_TRY(OperationEnvelopeV1::decode_from(reader));
  // from_code refuses 25, so a wrapper never holds a wrapper.
  const std::uint8_t effect_code = QUORL_TRY(reader.read_u8("operation semantic Event type"));
  const EventType effect_type = QUORL_TRY(event_type_from_code(effect_code));
  // The envelope is derived before the effect is read, because its presence tells read_fields() to
  // use the wrapped layout. That holds for every effect, including types that have no envelope to
  // fill.
  auto derived = derived_mutation(operation);
  if (!derived) return fail(wrap_decode_failure(derived.error()));
  auto effect = QUORL_TRY(read_fields(reader, effect_type, std::move(*derived)));
  // The operation is moved only here, after the derived envelope has been built from it. The
  // effect moves into a box of its own, through the implicit constructor of EffectBox.
  return OperationCommitted{std::move(operation), std::move(effect)};
}

}  // namespace quorl::history
