// The constructors of error::Error whose fields are identities, object kinds
// or typed record identifiers (declared in error.hpp). A typed identifier is
// kept as its plain identity, so its messages and details show the identity's
// text.
#include "error/error.hpp"
#include "id/error_field.hpp"
#include "id/typed_id.hpp"

namespace quorl::id {

namespace {

// The debug forms, from texts that these fields only ever hold well formed.
std::string identity_debug(std::string_view text) {
  // An error keeps only the canonical text, so the identity is parsed back from it when the debug
  // form is wanted. A blob text whose digest begins 0aff comes out as "ObjectId { kind: Blob,
  // digest: [10, 255, ...] }".
  auto id = ObjectId::parse(text);
  // A text that does not parse is returned as it stands and the parse error is dropped, so there
  // is still something to show.
  return id ? id->debug() : std::string(text);
}

// Goes from the text to the kind and on to its member name: "capture-policy" gives
// "CapturePolicy". An unknown or empty word comes back unchanged.
std::string kind_debug(std::string_view text) {
  auto kind = kind_from_str(text);
  return kind ? std::string(member_name(*kind)) : std::string(text);
}

}  // namespace

// The text is built here and owned by the field, so the field does not depend on id living on. The
// function stored beside it must fit the text: kind_debug, given a whole identity, would find no
// such kind and return the text unchanged.
error::Rendered error_field(const ObjectId& id) { return {id.to_string(), &identity_debug}; }

// Absence stays an empty optional instead of an empty text, which identity_debug would treat as
// unparsable. A plain ObjectId argument still picks the overload above, since an exact match beats
// the conversion to optional.
std::optional<error::Rendered> error_field(const std::optional<ObjectId>& id) {
  if (!id) return std::nullopt;
  return error_field(*id);
}

// as_str returns a view, while the field needs a string of its own, hence the copy.
error::Rendered error_field(ObjectKind kind) { return {std::string(as_str(kind)), &kind_debug}; }

}  // namespace quorl::id

namespace quorl::error {

// The constructors below follow this pattern: a Variant, then its fields in a fixed order. Fields
// carry no names here, so position alone tells them apart, and exchanging two identities would
// still compile.
Error Error::object_not_found(const id::ObjectId& object_id) {
  return Error(Variant::ObjectNotFound, {id::error_field(object_id)});
}

// expected comes before actual. Both have the same type, so the compiler does not notice a swap at
// the call. With expected Tree and actual Blob, the fields after the identity hold "tree" and
// "blob".
Error Error::object_type_mismatch(const id::ObjectId& object, id::ObjectKind expected, id::ObjectKind actual) {
  return Error(Variant::ObjectTypeMismatch, {id::error_field(object), id::error_field(expected), id::error_field(actual)});
}

// reason is taken by value and moved onward, so a caller may pass a temporary without a copy at
// the call. It is plain text, with no debug function beside it.
Error Error::object_corrupt(const id::ObjectId& object, std::string reason) {
  return Error(Variant::ObjectCorrupt, {id::error_field(object), std::move(reason)});
}

Error Error::capture_policy_not_found(const id::ObjectId& capture_policy_id) {
  return Error(Variant::CapturePolicyNotFound, {id::error_field(capture_policy_id)});
}

// RepoPath gives the path a type of its own; a bare string here would be an ordinary text field,
// like the reason of object_corrupt.
Error Error::unsupported_source_checkpoint(const id::ObjectId& checkpoint_id, std::string path) {
  return Error(Variant::UnsupportedSourceCheckpoint, {id::error_field(checkpoint_id), RepoPath{std::move(path)}});
}

Error Error::working_copy_dirty(const id::ObjectId& applied_checkpoint_id) {
  return Error(Variant::WorkingCopyDirty, {id::error_field(applied_checkpoint_id)});
}

// actual_event_id may be absent. Its field is then an empty optional that still takes its place,
// so this variant has two fields either way.
Error Error::working_copy_main_conflict(const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id) {
  return Error(Variant::WorkingCopyMainConflict, {id::error_field(expected_event_id), id::error_field(actual_event_id)});
}

// Three identities of one C++ type: the main event, then the requested checkpoint, then the actual
// one. Only the order separates requested from actual.
Error Error::working_copy_target_mismatch(const id::ObjectId& main_event_id, const id::ObjectId& requested_checkpoint_id, const id::ObjectId& actual_checkpoint_id) {
  return Error(Variant::WorkingCopyTargetMismatch, {id::error_field(main_event_id), id::error_field(requested_checkpoint_id), id::error_field(actual_checkpoint_id)});
}

// device stays an unsigned 64-bit number instead of becoming text, and stands between the path and
// the identity.
Error Error::working_copy_foreign_mount_conflict(std::string path, std::uint64_t device, const id::ObjectId& target_checkpoint_id) {
  return Error(Variant::WorkingCopyForeignMountConflict, {RepoPath{std::move(path)}, std::uint64_t{device}, id::error_field(target_checkpoint_id)});
}

// id() unwraps the typed identifier to its plain ObjectId, so one error_field overload serves
// every typed identifier in this list. Past this point the compiler no longer separates a run from
// a checkpoint; the kind shows only in the first piece of the text.
Error Error::drift_checkpoint_not_associated(const history::RunId& run_id, const id::ObjectId& checkpoint_id) {
  return Error(Variant::DriftCheckpointNotAssociated, {id::error_field(run_id.id()), id::error_field(checkpoint_id)});
}

Error Error::actor_not_found(const history::ActorId& actor_id) {
  return Error(Variant::ActorNotFound, {id::error_field(actor_id.id())});
}

Error Error::change_not_found(const history::ChangeId& change_id) {
  return Error(Variant::ChangeNotFound, {id::error_field(change_id.id())});
}

// status arrives as text already worded by the caller and is not checked against a list of states
// here.
Error Error::change_already_terminal(const history::ChangeId& change_id, std::string status) {
  return Error(Variant::ChangeAlreadyTerminal, {id::error_field(change_id.id()), std::move(status)});
}

Error Error::run_not_found(const history::RunId& run_id) {
  return Error(Variant::RunNotFound, {id::error_field(run_id.id())});
}

Error Error::run_already_terminal(const history::RunId& run_id, std::string status) {
  return Error(Variant::RunAlreadyTerminal, {id::error_field(run_id.id()), std::move(status)});
}

Error Error::run_not_candidate(const history::RunId& run_id) {
  return Error(Variant::RunNotCandidate, {id::error_field(run_id.id())});
}

// The run stands between the two changes: change_id first, the candidate's own change last. Both
// are ChangeId, so a swap compiles at the call as well as in the list.
Error Error::candidate_change_mismatch(const history::ChangeId& change_id, const history::RunId& run_id, const history::ChangeId& candidate_change_id) {
  return Error(Variant::CandidateChangeMismatch, {id::error_field(change_id.id()), id::error_field(run_id.id()), id::error_field(candidate_change_id.id())});
}

// The two current fields are optional independently of each other; with both absent the list still
// has four entries. The candidate's run opens the list and its checkpoint closes it, with the
// current state between them.
Error Error::ref_update_conflict(const history::RunId& candidate_run_id, const std::optional<id::ObjectId>& current_event_id, const std::optional<id::ObjectId>& current_checkpoint_id, const id::ObjectId& candidate_checkpoint_id) {
  return Error(Variant::RefUpdateConflict, {id::error_field(candidate_run_id.id()), id::error_field(current_event_id), id::error_field(current_checkpoint_id), id::error_field(candidate_checkpoint_id)});
}

// The change comes first and its proposed successor second; they share a type, so the order
// carries the direction.
Error Error::invalid_change_successor(const history::ChangeId& change_id, const history::ChangeId& successor_change_id, std::string reason) {
  return Error(Variant::InvalidChangeSuccessor, {id::error_field(change_id.id()), id::error_field(successor_change_id.id()), std::move(reason)});
}

Error Error::tag_already_exists(std::string name, const id::ObjectId& tag_event_id) {
  return Error(Variant::TagAlreadyExists, {std::move(name), id::error_field(tag_event_id)});
}

Error Error::tag_main_conflict(const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id) {
  return Error(Variant::TagMainConflict, {id::error_field(expected_event_id), id::error_field(actual_event_id)});
}

// kind is a caller's text here, not an ObjectKind, so it gets no kind_debug form.
Error Error::explain_unsupported_path_kind(std::string path, const id::ObjectId& checkpoint_id, std::string kind) {
  return Error(Variant::ExplainUnsupportedPathKind, {RepoPath{std::move(path)}, id::error_field(checkpoint_id), std::move(kind)});
}

Error Error::lease_not_found(const lease::LeaseId& lease_id) {
  return Error(Variant::LeaseNotFound, {id::error_field(lease_id.id())});
}

Error Error::lease_not_active(const lease::LeaseId& lease_id, std::string status) {
  return Error(Variant::LeaseNotActive, {id::error_field(lease_id.id()), std::move(status)});
}

// An identity of kind IntentReservation reads "intent:v1:b3:..." in the text, while its debug form
// says IntentReservation.
Error Error::intent_reservation_not_found(const intent::IntentReservationId& intent_reservation_id) {
  return Error(Variant::IntentReservationNotFound, {id::error_field(intent_reservation_id.id())});
}

Error Error::intent_reservation_not_active(const intent::IntentReservationId& intent_reservation_id, std::string status) {
  return Error(Variant::IntentReservationNotActive, {id::error_field(intent_reservation_id.id()), std::move(status)});
}

Error Error::evidence_not_found(const evidence::EvidenceId& evidence_id) {
  return Error(Variant::EvidenceNotFound, {id::error_field(evidence_id.id())});
}

Error Error::rationale_not_found(const provenance::RationaleId& rationale_id) {
  return Error(Variant::RationaleNotFound, {id::error_field(rationale_id.id())});
}

Error Error::context_manifest_not_found(const provenance::ContextManifestId& context_manifest_id) {
  return Error(Variant::ContextManifestNotFound, {id::error_field(context_manifest_id.id())});
}

// Takes the identity of the acceptance event as a plain ObjectId, not a typed identifier of the
// decision.
Error Error::selection_decision_not_found(const id::ObjectId& acceptance_event_id) {
  return Error(Variant::SelectionDecisionNotFound, {id::error_field(acceptance_event_id)});
}

Error Error::selection_candidate_unavailable(const history::RunId& run_id, std::string reason) {
  return Error(Variant::SelectionCandidateUnavailable, {id::error_field(run_id.id()), std::move(reason)});
}

Error Error::integration_plan_not_found(const integration::IntegrationPlanId& integration_plan_id) {
  return Error(Variant::IntegrationPlanNotFound, {id::error_field(integration_plan_id.id())});
}

Error Error::run_not_integration(const history::RunId& run_id) {
  return Error(Variant::RunNotIntegration, {id::error_field(run_id.id())});
}

Error Error::integration_main_conflict(const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id) {
  return Error(Variant::IntegrationMainConflict, {id::error_field(expected_event_id), id::error_field(actual_event_id)});
}

Error Error::integration_source_unavailable(const history::ChangeId& change_id, const history::RunId& run_id, std::string reason) {
  return Error(Variant::IntegrationSourceUnavailable, {id::error_field(change_id.id()), id::error_field(run_id.id()), std::move(reason)});
}

// The run is followed by expected and then actual, the order that the main conflicts use too; only
// actual may be empty.
Error Error::integration_state_conflict(const history::RunId& run_id, const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id) {
  return Error(Variant::IntegrationStateConflict, {id::error_field(run_id.id()), id::error_field(expected_event_id), id::error_field(actual_event_id)});
}

Error Error::integration_result_mismatch(const history::RunId& run_id, const id::ObjectId& checkpoint_id, std::string reason) {
  return Error(Variant::IntegrationResultMismatch, {id::error_field(run_id.id()), id::error_field(checkpoint_id), std::move(reason)});
}

Error Error::conflict_set_not_found(const integration::ConflictSetId& conflict_set_id) {
  return Error(Variant::ConflictSetNotFound, {id::error_field(conflict_set_id.id())});
}

Error Error::conflict_resolution_not_found(const integration::ConflictResolutionId& conflict_resolution_id) {
  return Error(Variant::ConflictResolutionNotFound, {id::error_field(conflict_resolution_id.id())});
}

// The resolution comes before the conflict set. Their types differ, so a swap at the call is a
// compile error, but one inside the list is not, as both are plain identities there.
Error Error::conflict_resolution_mismatch(const integration::ConflictResolutionId& resolution_id, const integration::ConflictSetId& conflict_set_id, std::string reason) {
  return Error(Variant::ConflictResolutionMismatch, {id::error_field(resolution_id.id()), id::error_field(conflict_set_id.id()), std::move(reason)});
}

// The count is widened from 32 to 64 bits so that it has the same field type as device above.
// Braces permit only a conversion that loses nothing.
Error Error::integration_unresolved(const history::RunId& run_id, const integration::ConflictSetId& conflict_set_id, std::uint32_t unresolved_count) {
  return Error(Variant::IntegrationUnresolved, {id::error_field(run_id.id()), id::error_field(conflict_set_id.id()), std::uint64_t{unresolved_count}});
}

// The base checkpoint comes before the checkpoint that was refused; both are plain ObjectIds.
Error Error::invalid_evidence_checkpoint(const history::RunId& run_id, const id::ObjectId& base_checkpoint_id, const id::ObjectId& checkpoint_id) {
  return Error(Variant::InvalidEvidenceCheckpoint, {id::error_field(run_id.id()), id::error_field(base_checkpoint_id), id::error_field(checkpoint_id)});
}

// The key is kept exactly as given, as plain text; it is not an identity and is never parsed here.
Error Error::idempotency_key_conflict(const history::ActorId& actor_id, std::string key) {
  return Error(Variant::IdempotencyKeyConflict, {id::error_field(actor_id.id()), std::move(key)});
}

Error Error::operation_not_found(const id::ObjectId& operation_id) {
  return Error(Variant::OperationNotFound, {id::error_field(operation_id)});
}

Error Error::operation_not_restorable(const id::ObjectId& operation_id, std::string reason) {
  return Error(Variant::OperationNotRestorable, {id::error_field(operation_id), std::move(reason)});
}

Error Error::operation_not_compensatable(const id::ObjectId& operation_id, std::string reason) {
  return Error(Variant::OperationNotCompensatable, {id::error_field(operation_id), std::move(reason)});
}

Error Error::invalid_run_result(const history::RunId& run_id, const id::ObjectId& checkpoint_id, std::string reason) {
  return Error(Variant::InvalidRunResult, {id::error_field(run_id.id()), id::error_field(checkpoint_id), std::move(reason)});
}

// event_id may be absent, for a fault that is not pinned to one event; reason is then the only
// detail.
Error Error::invalid_history(const std::optional<id::ObjectId>& event_id, std::string reason) {
  return Error(Variant::InvalidHistory, {id::error_field(event_id), std::move(reason)});
}

}  // namespace quorl::error
