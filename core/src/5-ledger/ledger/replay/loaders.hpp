// The object loaders of history: a record that an Event names (the Actor it
// registers, the Change it creates, the Lease it acquires, ...) read from the
// object store on behalf of that Event.
//
// Every way a load can fail is one fault of history at that Event: the
// failure is InvalidHistory carrying the referencing Event's ID, with the
// store's own message inside the reason ("created Change {} cannot be read:
// {}") or the kind found ("Change {} resolves to {}"). The store's codes
// (OBJECT_NOT_FOUND, OBJECT_CORRUPT, ...) never reach the caller, but for
// one failure that is no fault of history: a read that ran out of
// descriptors or memory is answered as the I/O failure it is
// (refusal_unless_exhausted).
//
// A RecordSource reads through the store, serving first the objects that the
// history load read ahead on its thread pool (ReadAhead). A read-ahead object
// is exactly what the store would return; a read that failed ahead is simply
// not there, and is made again here to report its own error.
#pragma once

#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/types.hpp"
#include "evidence/evidence.hpp"
#include "history/actor.hpp"
#include "history/change.hpp"
#include "history/run.hpp"
#include "id/id.hpp"
#include "id/position_table.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/held_map.hpp"
#include "integration/conflict_set.hpp"
#include "integration/plan.hpp"
#include "integration/resolution.hpp"
#include "intent/intent.hpp"
#include "lease/lease.hpp"
#include "object/typed/typed_object.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/rationale.hpp"
#include "provenance/selection_decision.hpp"
#include "provenance/subject.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct RunRecord;

// `refusal`, the refusal of history that words `failure` (the error of a
// read made for it); but a read that failed because the process or the
// system ran out of descriptors or memory says nothing about history, and a
// retry may well succeed: that failure is answered unchanged.
inline error::Error refusal_unless_exhausted(const error::Error& failure, error::Error refusal) {
  return unix_fs::is_resource_exhaustion(failure) ? failure : std::move(refusal);
}

// Objects read, and Checkpoints inspected, before the replay needed them:
// each object is taken at most once for each time it was put; the
// inspections seed the replay's memo. A read ahead that ran out of
// descriptors or memory is kept as well, and answered in the object's place
// (read again, it may well succeed and so hide that the command met it).
class ReadAhead {
 public:
  // Keeps `object` for `id`, unless an object was put for `id` before.
  void put(const id::ObjectId& id, object::Object object);
  // Keeps `failure`, a read of `id` that ran out of descriptors or memory,
  // unless a failure was kept for `id` before.
  void put_failure(const id::ObjectId& id, error::Error failure);
  std::optional<object::Object> take(const id::ObjectId& id);
  // The failure kept for `id`, taken once; none without one.
  std::optional<error::Error> take_failure(const id::ObjectId& id);
  const object::Object* peek(const id::ObjectId& id) const;
  // Whether an object or a failure for `id` is still waiting to be taken.
  bool holds(const id::ObjectId& id) const;
  std::size_t size() const;
  void reserve(std::size_t count);
  // Takes over what `other` holds and appends its inspections; `other` is
  // left empty. Nothing is moved or hashed again: `other`'s objects stay in
  // its own parts, and a lookup searches the parts taken over last first,
  // so an object taken over twice is found in its later copy first.
  void absorb(ReadAhead&& other);

  std::vector<checkpoint::CheckpointInspection> inspections;

 private:
  // Objects in the order they were put; a taken one is left empty. The
  // objects stay where they were put while more are added.
  struct Part {
    std::vector<id::ObjectId> ids;
    std::deque<std::optional<object::Object>> objects;
    id::PositionTable positions;  // of `ids`
  };
  // The slot of `id`, searching the last part first.
  std::optional<object::Object>* find(const id::ObjectId& id);
  const std::optional<object::Object>* find(const id::ObjectId& id) const;

  // A deque, so that taking a part over never moves those held already: a
  // Part's own deque has no move that cannot throw, so a vector growing
  // would copy every object of every part it held.
  std::deque<Part> parts_;  // put adds to the last
  std::unordered_map<id::ObjectId, error::Error> failures_;
};

class RecordSource {
 public:
  // Implicit, so that a repository serves wherever a source is asked for.
  RecordSource(const repository::Repository& repo, ReadAhead* ahead = nullptr) : repo_(repo), ahead_(ahead) {}

  const repository::Repository& repo() const { return repo_; }
  // The verified object, as store::ObjectStore::read gives it.
  Result<object::Object> read(const id::ObjectId& id) const;
  // Whether a read of `id` would be served by the read ahead (its object or
  // its failure) rather than by the store.
  bool reads_ahead(const id::ObjectId& id) const { return ahead_ != nullptr && ahead_->holds(id); }

 private:
  const repository::Repository& repo_;
  ReadAhead* ahead_;
};

Result<history::Actor> load_actor(const RecordSource& source, const history::ActorId& actor_id,
                                  const id::ObjectId& event_id);
Result<history::Change> load_change(const RecordSource& source, const history::ChangeId& change_id,
                                    const id::ObjectId& event_id);
Result<history::Run> load_run(const RecordSource& source, const history::RunId& run_id, const id::ObjectId& event_id);
Result<lease::Lease> load_lease(const RecordSource& source, const lease::LeaseId& lease_id,
                                const id::ObjectId& event_id);
Result<intent::IntentReservation> load_intent_reservation(const RecordSource& source,
                                                          const intent::IntentReservationId& reservation_id,
                                                          const id::ObjectId& event_id);
Result<evidence::Evidence> load_evidence(const RecordSource& source, const evidence::EvidenceId& evidence_id,
                                         const id::ObjectId& event_id);
Result<capture_policy::CapturePolicy> load_capture_policy(const RecordSource& source,
                                                          const capture_policy::CapturePolicyId& policy_id,
                                                          const id::ObjectId& event_id);
Result<provenance::Rationale> load_rationale(const RecordSource& source, const provenance::RationaleId& rationale_id,
                                             const id::ObjectId& event_id);
Result<provenance::ContextManifest> load_context_manifest(const RecordSource& source,
                                                          const provenance::ContextManifestId& manifest_id,
                                                          const id::ObjectId& event_id);
Result<provenance::SelectionDecision> load_selection_decision(const RecordSource& source,
                                                              const provenance::SelectionDecisionId& decision_id,
                                                              const id::ObjectId& event_id);
Result<integration::IntegrationPlan> load_integration_plan(const RecordSource& source,
                                                          const integration::IntegrationPlanId& plan_id,
                                                          const id::ObjectId& event_id);
Result<integration::ConflictSet> load_conflict_set(const RecordSource& source,
                                                   const integration::ConflictSetId& conflict_set_id,
                                                   const id::ObjectId& event_id);
Result<integration::ConflictResolution> load_conflict_resolution(
    const RecordSource& source, const integration::ConflictResolutionId& resolution_id, const id::ObjectId& event_id);

// load_run, then the loaded Run's own identity must be the one asked for:
// InvalidHistory "Run {} differs from its immutable definition witness".
Result<history::Run> load_derived_run(const RecordSource& source, const history::RunId& run_id,
                                      const id::ObjectId& event_id);

// The Change a provenance subject belongs to: a Change subject's own, a Run
// or Candidate subject's Change when the Run is known, else none.
std::optional<history::ChangeId> provenance_subject_change_id(const HeldMap<history::RunId, RunRecord>& runs,
                                                              const provenance::ProvenanceSubject& subject);

}  // namespace quorl::ledger
