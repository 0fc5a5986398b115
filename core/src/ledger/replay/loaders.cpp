/*
 * Turns an identity named by an Event into a typed record, and reports a failed load as invalid
 * history of that Event. A read first tries the objects held in a ReadAhead, when one is attached,
 * and otherwise goes to the repository's object store. Taking an object from the ReadAhead uses it
 * up, so a later read of the same identity falls through to the store. The typed loaders share one
 * template that reads, checks the kind and words the errors, and two of them also compare the
 * record's own identity with the one asked for. The last function works on Runs already loaded and
 * reads nothing.
 */
#include "ledger/replay/loaders.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/records.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// A position is found for every id ever put, including one whose object has since been taken.
// Callers must therefore test the slot in `objects_` as well before using it.
std::optional<std::uint32_t> ReadAhead::find(const id::ObjectId& id) const {
  return positions_.find(id, ids_);
}

// The first object put under an id wins and a duplicate is dropped. An id whose object was already
// taken still counts as present, so putting it again does not refill its slot.
void ReadAhead::put(const id::ObjectId& id, object::Object object) {
  const auto position = static_cast<std::uint32_t>(ids_.size());
  // The index is given the position the id is about to occupy and answers with the one it holds.
  // With three ids stored, a new id gets 3 back and is appended as the fourth; a known id gets
  // back 0, 1 or 2 and returns here. Both appends below must follow together, since `ids_` and
  // `objects_` are matched by position.
  if (positions_.insert(id, position, ids_) != position) return;
  ids_.push_back(id);
  objects_.emplace_back(std::move(object));
}

void ReadAhead::reserve(std::size_t count) {
  ids_.reserve(count);
  positions_.reserve(count);
}

// Moves over what `other` still holds. Slots already taken are skipped, and where both sides know
// an id, this side's entry stays, even if it is empty.
void ReadAhead::absorb(ReadAhead&& other) {
  // An upper bound: taken slots and shared ids make the final count smaller.
  reserve(ids_.size() + other.ids_.size());
  for (std::size_t k = 0; k < other.ids_.size(); ++k)
    if (other.objects_[k]) put(other.ids_[k], std::move(*other.objects_[k]));
  // Inspections are appended in their order after the ones already here, with no check for
  // duplicates.
  inspections.insert(inspections.end(), std::make_move_iterator(other.inspections.begin()),
                     std::make_move_iterator(other.inspections.end()));
  // The loop leaves moved-from objects in slots that still look filled. Starting `other` afresh
  // keeps a later take or peek on it from handing one out.
  other = ReadAhead();
}

// Hands the object over once. A second take of the same id gives nullopt, exactly as an unknown id
// does.
std::optional<object::Object> ReadAhead::take(const id::ObjectId& id) {
  const std::optional<std::uint32_t> found = find(id);
  if (!found || !objects_[*found]) return std::nullopt;
  std::optional<object::Object> object = std::move(objects_[*found]);
  // Moving from an optional leaves it engaged, so without this reset the next take would return a
  // moved-from object.
  objects_[*found].reset();
  return object;
}

// Leaves the object in place, unlike take. The pointer refers into the slot itself, so it must not
// be used after a take of the same id has emptied it.
const object::Object* ReadAhead::peek(const id::ObjectId& id) const {
  const std::optional<std::uint32_t> found = find(id);
  return found && objects_[*found] ? &*objects_[*found] : nullptr;
}

// Although const, this may empty a slot of the ReadAhead it points to. A miss there is not an
// error; a failure can come only from the store.
Result<object::Object> RecordSource::read(const id::ObjectId& id) const {
  if (ahead_ != nullptr)
    if (auto object = ahead_->take(id)) return std::move(*object);
  return repo_.objects.read(id);
}

namespace {

// The one shape of every loader: read, then require the record's kind.
template <class T>
Result<T> load_record(const RecordSource& source, const id::ObjectId& id, const id::ObjectId& event_id,
                      std::string_view cannot_read, std::string_view resolves_to) {
  // `cannot_read` is filled with the id and the read error's message, `resolves_to` with the id
  // and the name of the kind found, so each format string needs its two placeholders in that
  // order.
  auto object = source.read(id);
  if (!object) return fail(Error::invalid_history(event_id, format(cannot_read, id, object.error().message())));
  // The kind is noted before the object is moved from, because the mismatch message below still
  // needs it.
  const id::ObjectKind kind = object->kind();
  std::optional<T> record = std::move(*object).template take<T>();
  if (!record) return fail(Error::invalid_history(event_id, format(resolves_to, id, id::as_str(kind))));
  return std::move(*record);
}

}  // namespace

// A missing or unreadable object and a wrong kind are reported first. The identity check then
// reuses the "cannot be read" wording, with a fixed reason in place of the store's message.
Result<history::Actor> load_actor(const RecordSource& source, const history::ActorId& actor_id,
                                  const id::ObjectId& event_id) {
  history::Actor actor = QUORL_TRY(load_record<history::Actor>(source, actor_id.id(), event_id,
                                                               "registered Actor {} cannot be read: {}",
                                                               "Actor {} resolves to {}"));
  // The store verified the object against its identity; a record of another
  // identity can only come from a broken store, never from history.
  if (actor.id() != actor_id)
    return fail(Error::invalid_history(event_id, format("registered Actor {} cannot be read: {}", actor_id,
                                                        "stored Actor has another identity")));
  return actor;
}

// Checks readability and kind only; the record's own identity is not compared with `change_id`
// here.
Result<history::Change> load_change(const RecordSource& source, const history::ChangeId& change_id,
                                    const id::ObjectId& event_id) {
  return load_record<history::Change>(source, change_id.id(), event_id, "created Change {} cannot be read: {}",
                                      "Change {} resolves to {}");
}

// Does not compare identities either; load_derived_run adds that check on top.
Result<history::Run> load_run(const RecordSource& source, const history::RunId& run_id, const id::ObjectId& event_id) {
  return load_record<history::Run>(source, run_id.id(), event_id, "started Run {} cannot be read: {}",
                                   "Run {} resolves to {}");
}

Result<lease::Lease> load_lease(const RecordSource& source, const lease::LeaseId& lease_id,
                                const id::ObjectId& event_id) {
  return load_record<lease::Lease>(source, lease_id.id(), event_id, "acquired Lease {} cannot be read: {}",
                                   "Lease {} resolves to {}");
}

Result<intent::IntentReservation> load_intent_reservation(const RecordSource& source,
                                                          const intent::IntentReservationId& reservation_id,
                                                          const id::ObjectId& event_id) {
  return load_record<intent::IntentReservation>(source, reservation_id.id(), event_id,
                                                "Intent Reservation {} cannot be read: {}",
                                                "Intent Reservation {} resolves to {}");
}

Result<evidence::Evidence> load_evidence(const RecordSource& source, const evidence::EvidenceId& evidence_id,
                                         const id::ObjectId& event_id) {
  return load_record<evidence::Evidence>(source, evidence_id.id(), event_id, "Evidence {} cannot be read: {}",
                                         "Evidence {} resolves to {}");
}

Result<capture_policy::CapturePolicy> load_capture_policy(const RecordSource& source,
                                                          const capture_policy::CapturePolicyId& policy_id,
                                                          const id::ObjectId& event_id) {
  return load_record<capture_policy::CapturePolicy>(source, policy_id.id(), event_id,
                                                    "Capture Policy {} cannot be read: {}",
                                                    "Capture Policy {} resolves to {}");
}

Result<provenance::Rationale> load_rationale(const RecordSource& source, const provenance::RationaleId& rationale_id,
                                             const id::ObjectId& event_id) {
  return load_record<provenance::Rationale>(source, rationale_id.id(), event_id,
                                            "attached Rationale {} cannot be read: {}", "Rationale {} resolves to {}");
}

Result<provenance::ContextManifest> load_context_manifest(const RecordSource& source,
                                                          const provenance::ContextManifestId& manifest_id,
                                                          const id::ObjectId& event_id) {
  return load_record<provenance::ContextManifest>(source, manifest_id.id(), event_id,
                                                  "attached Context Manifest {} cannot be read: {}",
                                                  "Context Manifest {} resolves to {}");
}

Result<provenance::SelectionDecision> load_selection_decision(const RecordSource& source,
                                                              const provenance::SelectionDecisionId& decision_id,
                                                              const id::ObjectId& event_id) {
  return load_record<provenance::SelectionDecision>(source, decision_id.id(), event_id,
                                                    "Selection Decision {} cannot be read: {}",
                                                    "Selection Decision {} resolves to {}");
}

Result<integration::IntegrationPlan> load_integration_plan(const RecordSource& source,
                                                           const integration::IntegrationPlanId& plan_id,
                                                           const id::ObjectId& event_id) {
  return load_record<integration::IntegrationPlan>(source, plan_id.id(), event_id,
                                                   "Integration Plan {} cannot be read: {}",
                                                   "Integration Plan {} resolves to {}");
}

Result<integration::ConflictSet> load_conflict_set(const RecordSource& source,
                                                   const integration::ConflictSetId& conflict_set_id,
                                                   const id::ObjectId& event_id) {
  return load_record<integration::ConflictSet>(source, conflict_set_id.id(), event_id,
                                               "Conflict Set {} cannot be read: {}", "Conflict Set {} resolves to {}");
}

// Loads the resolution by itself. Whether it fits a given Conflict Set is not looked at here.
Result<integration::ConflictResolution> load_conflict_resolution(
    const RecordSource& source, const integration::ConflictResolutionId& resolution_id, const id::ObjectId& event_id) {
  return load_record<integration::ConflictResolution>(source, resolution_id.id(), event_id,
                                                      "Conflict Resolution {} cannot be read: {}",
                                                      "Conflict Resolution {} resolves to {}");
}

// Failures of load_run come back unchanged. A Run that loads but carries another id than `run_id`
// gets its own message, so the two cases can be told apart.
Result<history::Run> load_derived_run(const RecordSource& source, const history::RunId& run_id,
                                      const id::ObjectId& event_id) {
  history::Run run = QUORL_TRY(load_run(source, run_id, event_id));
  if (run.id() != run_id)
    return fail(Error::invalid_history(event_id, format("Run {} differs from its immutable definition witness", run_id)));
  return run;
}

// Finds the Change a provenance subject belongs to. An id that does not convert, a Run absent from
// `runs` and a subject of another kind all give nullopt, so the caller cannot tell them apart.
std::optional<history::ChangeId> provenance_subject_change_id(const std::map<history::RunId, RunRecord>& runs,
                                                              const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  switch (subject.kind()) {
    case Kind::Change:
      // The id is converted without looking the Change up, so a result does not show that the
      // Change was recorded. The dereference here and below relies on subjects of these three
      // kinds carrying an object id.
      return history::ChangeId::from_id(*subject.object_id());
    case Kind::Run:
    // A Candidate subject's object id is looked up as a Run id, so it shares the Run's path and
    // yields that Run's Change.
    case Kind::Candidate: {
      auto run_id = history::RunId::from_id(*subject.object_id());
      if (!run_id) return std::nullopt;
      auto found = runs.find(*run_id);
      if (found == runs.end()) return std::nullopt;
      return found->second.run.change();
    }
    // A kind added to the enum later would land here and give nullopt until it has a case of its
    // own.
    default:
      return std::nullopt;
  }
}

}  // namespace quorl::ledger
