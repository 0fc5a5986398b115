/*
 * Turns the IDs an Event names into typed records, taking an object from a read-ahead store when
 * it was fetched early and from the repository otherwise. ReadAhead keeps objects and read
 * failures by ID, in parts that can be merged in from another ReadAhead. RecordSource::read hands
 * out what is held there once and then falls back to the repository, so objects are moved, not
 * copied. The typed loaders pass their refusal texts to load_record, which refuses an unreadable
 * object or one of the wrong kind as InvalidHistory naming the Event. The last function uses Run
 * records already held to find the Change behind a provenance subject.
 */
#include "ledger/replay/loaders.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/records.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// Null means the ID was never put, while a pointer to an empty optional means its object was
// already taken; callers must check both. Parts are searched newest first, so when absorb has
// brought in a second entry for an ID, the later part's entry decides, even if it is empty.
const std::optional<object::Object>* ReadAhead::find(const id::ObjectId& id) const {
  for (auto part = parts_.rbegin(); part != parts_.rend(); ++part)
    if (const std::optional<std::uint32_t> found = part->positions.find(id, part->ids)) return &part->objects[*found];
  return nullptr;
}

// Shares the const search instead of repeating it. as_const is what selects the const overload;
// without it this function would call itself forever. The cast only removes constness that was
// added here, since this object is not const.
std::optional<object::Object>* ReadAhead::find(const id::ObjectId& id) {
  return const_cast<std::optional<object::Object>*>(std::as_const(*this).find(id));
}

void ReadAhead::put(const id::ObjectId& id, object::Object object) {
  // insert below sees duplicates only within the last part, so earlier parts have to be searched
  // separately. With a single part that search would be redundant and is skipped. An ID whose
  // object was taken still counts as present, so putting it again does not refill its slot.
  if (parts_.size() > 1 && find(id) != nullptr) return;
  if (parts_.empty()) parts_.emplace_back();
  Part& part = parts_.back();
  const auto position = static_cast<std::uint32_t>(part.ids.size());
  // insert answers with the position the ID ends up at, and anything but the new one means a
  // duplicate. With three IDs held, a new one gets position 3 and is appended; one already at
  // position 1 yields 1, and the incoming object is dropped. ids and objects must then grow
  // together, because a position indexes both.
  if (part.positions.insert(id, position, part.ids) != position) return;
  part.ids.push_back(id);
  part.objects.emplace_back(std::move(object));
}

// Counts IDs put, not objects still available: taken slots stay in the count, an ID present in two
// absorbed parts counts twice, and failures are left out.
std::size_t ReadAhead::size() const {
  std::size_t count = 0;
  for (const Part& part : parts_) count += part.ids.size();
  return count;
}

// Makes room in the last part, the one put appends to. The count is that part's total, not an
// addition to what it already holds.
void ReadAhead::reserve(std::size_t count) {
  if (parts_.empty()) parts_.emplace_back();
  Part& part = parts_.back();
  part.ids.reserve(count);
  part.positions.reserve(count);
}

// The first failure recorded for an ID stays; a later one is ignored.
void ReadAhead::put_failure(const id::ObjectId& id, error::Error failure) { failures_.try_emplace(id, std::move(failure)); }

std::optional<error::Error> ReadAhead::take_failure(const id::ObjectId& id) {
  auto found = failures_.find(id);
  if (found == failures_.end()) return std::nullopt;
  // The error is moved out before the erase destroys its entry. Removing the entry means the
  // failure is reported once, and a later read of the ID tries the repository again.
  std::optional<error::Error> failure(std::move(found->second));
  failures_.erase(found);
  return failure;
}

void ReadAhead::absorb(ReadAhead&& other) {
  // Parts are appended whole, without looking for IDs both sides hold, so merging needs no
  // rehashing. Later puts then go into the last part absorbed.
  for (Part& part : other.parts_) parts_.push_back(std::move(part));
  // Where both sides recorded a failure for an ID, this side's is kept.
  for (auto& [id, failure] : other.failures_) failures_.try_emplace(id, std::move(failure));
  inspections.insert(inspections.end(), std::make_move_iterator(other.inspections.begin()),
                     std::make_move_iterator(other.inspections.end()));
  // The moves leave the other side's containers in an unspecified state; assigning a fresh value
  // makes it properly empty and reusable.
  other = ReadAhead();
}

std::optional<object::Object> ReadAhead::take(const id::ObjectId& id) {
  std::optional<object::Object>* slot = find(id);
  if (slot == nullptr || !*slot) return std::nullopt;
  std::optional<object::Object> object = std::move(*slot);
  // Moving from an optional leaves it engaged with a moved-from object. Without the reset, a later
  // take or peek would hand out that hollow object as if it were still held.
  slot->reset();
  return object;
}

// Looks without using up: the object stays available to a later take, and a taken one gives null.
const object::Object* ReadAhead::peek(const id::ObjectId& id) const {
  const std::optional<object::Object>* slot = find(id);
  return slot != nullptr && *slot ? &**slot : nullptr;
}

// A recorded failure counts as held, because read can answer from it without going to the
// repository. Once the object or failure has been taken, this turns false again.
bool ReadAhead::holds(const id::ObjectId& id) const { return peek(id) != nullptr || failures_.contains(id); }

Result<object::Object> RecordSource::read(const id::ObjectId& id) const {
  // A source may have no read-ahead at all. When it has one, an object is preferred to a failure
  // held for the same ID, and either is used up by this call.
  if (ahead_ != nullptr) {
    if (auto object = ahead_->take(id)) return std::move(*object);
    if (auto failure = ahead_->take_failure(id)) return fail(std::move(*failure));
  }
  return repo_.objects.read(id);
}

namespace {

// The one shape of every loader: read, then require the record's kind.
template <class T>
Result<T> load_record(const RecordSource& source, const id::ObjectId& id, const id::ObjectId& event_id,
                      std::string_view cannot_read, std::string_view resolves_to) {
  auto object = source.read(id);
  // The first text is filled with the ID and the read error's message. That refusal replaces the
  // error unless the read ran out of resources, which says nothing about the history and is passed
  // on as it was.
  if (!object)
    return fail(refusal_unless_exhausted(
        object.error(), Error::invalid_history(event_id, format(cannot_read, id, object.error().message()))));
  // The kind is noted before the object is moved from, since the refusal below still has to name
  // it.
  const id::ObjectKind kind = object->kind();
  std::optional<T> record = std::move(*object).template take<T>();
  if (!record) return fail(Error::invalid_history(event_id, format(resolves_to, id, id::as_str(kind))));
  return std::move(*record);
}

}  // namespace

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

Result<history::Change> load_change(const RecordSource& source, const history::ChangeId& change_id,
                                    const id::ObjectId& event_id) {
  return load_record<history::Change>(source, change_id.id(), event_id, "created Change {} cannot be read: {}",
                                      "Change {} resolves to {}");
}

// Checks readability and kind only. A caller that also needs the record's own ID to match uses
// load_derived_run.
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

// Loads the record alone; the provisional Trees it names are not walked here but by
// validate_integration_application.
Result<integration::ConflictSet> load_conflict_set(const RecordSource& source,
                                                   const integration::ConflictSetId& conflict_set_id,
                                                   const id::ObjectId& event_id) {
  return load_record<integration::ConflictSet>(source, conflict_set_id.id(), event_id,
                                               "Conflict Set {} cannot be read: {}", "Conflict Set {} resolves to {}");
}

Result<integration::ConflictResolution> load_conflict_resolution(
    const RecordSource& source, const integration::ConflictResolutionId& resolution_id, const id::ObjectId& event_id) {
  return load_record<integration::ConflictResolution>(source, resolution_id.id(), event_id,
                                                      "Conflict Resolution {} cannot be read: {}",
                                                      "Conflict Resolution {} resolves to {}");
}

Result<history::Run> load_derived_run(const RecordSource& source, const history::RunId& run_id,
                                      const id::ObjectId& event_id) {
  history::Run run = QUORL_TRY(load_run(source, run_id, event_id));
  // The record's own ID is compared with the one asked for, so a Run that reads well and has the
  // right kind is still refused when its identity differs.
  if (run.id() != run_id)
    return fail(Error::invalid_history(event_id, format("Run {} differs from its immutable definition witness", run_id)));
  return run;
}

// Gives no value both for a subject kind not tied to a Change here and for a Run that is not in
// the map, so a caller cannot tell these apart from the result.
std::optional<history::ChangeId> provenance_subject_change_id(const HeldMap<history::RunId, RunRecord>& runs,
                                                              const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  switch (subject.kind()) {
    case Kind::Change:
      // A Change subject answers with its own ID, without checking that such a Change is
      // registered.
      return history::ChangeId::from_id(*subject.object_id());
    case Kind::Run:
    // A Candidate subject's object ID is read as a Run ID, so both kinds reach their Change
    // through the Run's record.
    case Kind::Candidate: {
      auto run_id = history::RunId::from_id(*subject.object_id());
      if (!run_id) return std::nullopt;
      auto found = runs.find(*run_id);
      if (found == runs.end()) return std::nullopt;
      return found->second.run.change();
    }
    default:
      return std::nullopt;
  }
}

}  // namespace quorl::ledger
