// Replay of provenance publications (Rationale, Context Manifests) and the
// rules they share with the other keyed mutations: the mutation's Actor is
// registered and causally earlier and its key unused, and the subject exists
// at that point of history and the publication follows it.
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "ledger/replay/blob_check.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// Checks the Actor and key but records nothing. The caller records the write after its own checks
// have passed, so a refused Event does not use up its key.
Result<void> validate_provenance_mutation_event(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                                history::EventType type,
                                                const history::MutationEnvelopeV1& mutation) {
  auto actor = snapshot.actors.find(mutation.actor());
  if (actor == snapshot.actors.end())
    return fail(invalid_history(
        event_id, format("{} mutation references unregistered Actor {}", history::as_str(type), mutation.actor())));
  // Being registered in the snapshot is not enough, since the registration could be concurrent
  // with this Event. It has to be one of the Event's ancestors.
  QUORL_CHECK(require_causal_ancestor(snapshot.graph(), event_id, actor->second.registration_event_id,
                                      "provenance mutation does not descend from its Actor registration"));
  // The key is looked up together with its Actor, so the same key under another Actor does not
  // count as reuse.
  const std::optional<MutationRecord> used = snapshot.actor_mutations.find(mutation.actor(), mutation.idempotency_key());
  if (used)
    return fail(invalid_history(event_id, format("idempotency key `{}` for Actor {} is reused by Events {} and {}",
                                                 mutation.idempotency_key(), mutation.actor(), used->event_id,
                                                 event_id)));
  return ok();
}

// Lists every payload type and has no default, so a new type must be placed on one side or the
// other. An OperationCommitted is unwrapped by calling this function again on its effect.
bool is_change_decision(const history::EventPayload& semantic) {
  namespace h = history;
  return semantic.visit(
      Overloaded{
          [](const OneOf<h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded, h::ChangeSelected> auto&) {
            return true;
          },
          [](const OneOf<h::ActorRegistered, h::ChangeCreated, h::RunStarted, h::RunCompleted, h::RunFailed,
                         h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased, h::IntentReserved, h::IntentReleased,
                         h::EvidenceAttached, h::RunCompletedCandidate, h::CapturePolicySet,
                         h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored, h::RationaleAttached,
                         h::ContextManifestAttached, h::IntegrationRunStarted, h::IntegrationApplied,
                         h::IntegrationConflictsResolved, h::RelationDeclared, h::TagCreated> auto&) {
            return false;
          },
          // Judged by the effect it carries.
          [](const h::OperationCommitted& wrapper) { return is_change_decision(*wrapper.effect); },
      });
}

// Subjects fall into two groups. Those named by an object ID are settled inside the switch, where
// every case returns. A Source anchor leaves the switch and is checked below against the
// Checkpoint, the path and the Blob it describes. Nothing in the snapshot's records is changed.
Result<void> validate_provenance_subject(const repository::Repository& repo, ReplayVerificationCache& cache,
                                         const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                         const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  const EventGraph graph = snapshot.graph();
  auto refuse = [&](std::string reason) { return fail(invalid_history(event_id, std::move(reason))); };
  // A refusal that words the failure of a read: passed on as it is when
  // the read ran out of descriptors or memory.
  auto refuse_read = [&](const error::Error& failure, std::string reason) {
    return fail(refusal_unless_exhausted(failure, invalid_history(event_id, std::move(reason))));
  };
  // Dereferenced in every case except Source, which reads the anchor instead.
  const std::optional<id::ObjectId> named = subject.object_id();
  switch (subject.kind()) {
    case Kind::Change: {
      // The subject holds a bare digest, and its kind decides which typed ID it becomes and so
      // which map is searched.
      const auto change_id = history::ChangeId::from_digest(named->digest);
      auto change = snapshot.changes.find(change_id);
      if (change == snapshot.changes.end())
        return refuse(format("provenance subject references unknown Change {}", change_id));
      return require_causal_ancestor(graph, event_id, change->second.created_event_id,
                                     "provenance publication does not descend from its subject Change creation");
    }
    case Kind::Run: {
      const auto run_id = history::RunId::from_digest(named->digest);
      auto run = snapshot.runs.find(run_id);
      if (run == snapshot.runs.end()) return refuse(format("provenance subject references unknown Run {}", run_id));
      return require_causal_ancestor(graph, event_id, run->second.started_event_id,
                                     "provenance publication does not descend from its subject Run start");
    }
    // Looks up the same map as Run but requires more: the Run must have completed as a Candidate,
    // and the publication must follow that completion. Following the Run's start is not enough.
    case Kind::Candidate: {
      const auto run_id = history::RunId::from_digest(named->digest);
      auto run = snapshot.runs.find(run_id);
      if (run == snapshot.runs.end())
        return refuse(format("provenance subject references unknown Candidate Run {}", run_id));
      // Has to come before the line below, which reads the terminal record without testing for it.
      if (!run->second.is_candidate()) return refuse(format("provenance subject Run {} is not a Candidate", run_id));
      return require_causal_ancestor(graph, event_id, run->second.terminal->terminal_event_id,
                                     "provenance publication does not descend from its Candidate completion");
    }
    // Checked as an object only. No Event is looked up, so there is no descent rule for this kind.
    case Kind::Checkpoint: {
      if (auto inspected = cache.inspect_checkpoint(repo, *named); !inspected)
        return refuse_read(inspected.error(),
                           format("provenance subject Checkpoint {} is invalid: {}", *named, inspected.error().message()));
      return ok();
    }
    case Kind::Decision: {
      auto decision = snapshot.events.find(*named);
      if (decision == snapshot.events.end())
        return refuse(format("provenance subject references unknown decision Event {}", *named));
      // Tests the semantic payload, so a decision carried by an Operation wrapper can be a subject
      // as well.
      if (!is_change_decision(semantic_payload(decision->second)))
        return refuse(format("provenance decision subject {} is not a Change decision Event", *named));
      return require_causal_ancestor(graph, event_id, *named,
                                     "provenance publication does not descend from its subject decision Event");
    }
    case Kind::ConflictSet: {
      const auto set_id = integration::ConflictSetId::from_digest(named->digest);
      // Shows that the set can be loaded, which does not yet make it part of history. The loop
      // below looks for the Integration whose application recorded it, and the publication must
      // descend from that application's Event.
      QUORL_CHECK(load_conflict_set(repo, set_id, event_id));
      for (const auto& [run_id, record] : snapshot.integrations) {
        // Integrations that have not been applied are skipped first, which keeps the second test
        // from reading an empty application.
        if (!record.application || record.application->conflict_set_id != set_id) continue;
        return require_causal_ancestor(graph, event_id, record.application->event_id,
                                       "provenance publication does not descend from its Conflict Set application");
      }
      return refuse(format("provenance subject references unavailable Conflict Set {}", set_id));
    }
    case Kind::Source:
      break;
  }

  const provenance::SourceAnchor& anchor = *subject.anchor();
  // The comparison Checkpoint is optional. When present it only has to be valid; the anchor's path
  // is not looked up in it.
  if (const auto& comparison = anchor.comparison_checkpoint_id())
    if (auto inspected = cache.inspect_checkpoint(repo, *comparison); !inspected)
      return refuse_read(inspected.error(), format("source anchor comparison Checkpoint {} is invalid: {}", *comparison,
                                                   inspected.error().message()));
  // Gathers the steps that can fail into one Result, so that a bad path, an unreadable Checkpoint
  // and a wrong root kind are all worded in one place. There are three outcomes: an error, an
  // empty optional when the path is absent, and the entry found.
  auto resolve = [&]() -> Result<std::optional<diff::EntryState>> {
    QUORL_CHECK(diff::validate_repository_path(anchor.path(), diff::kExplainPathLabel));
    const checkpoint::CheckpointInspection inspection = QUORL_TRY(cache.inspect_checkpoint(repo, anchor.checkpoint_id()));
    // The path lookup starts from a Tree, so a root of another kind is refused first.
    if (inspection.root_tree_id.kind != id::ObjectKind::Tree)
      return fail(Error::object_type_mismatch(inspection.root_tree_id, id::ObjectKind::Tree,
                                              inspection.root_tree_id.kind));
    return diff::lookup_tree_path(repo, inspection.root_tree_id, anchor.path());
  };
  auto entry = resolve();
  if (!entry)
    return refuse_read(entry.error(),
                       format("source anchor Checkpoint path cannot be resolved: {}", entry.error().message()));
  if (!*entry) return refuse(format("source anchor path {} is absent", error::byte_list(anchor.path())));
  // Kind, executable flag and object ID must all agree. If the Checkpoint holds the same Blob as
  // an executable file and the anchor says it is not executable, the anchor is refused.
  if ((*entry)->kind != object::as_str(anchor.entry_kind()) || (*entry)->executable != anchor.executable() ||
      (*entry)->object_id != anchor.object_id())
    return refuse("source anchor entry does not match the exact Checkpoint path state");
  // The length is needed for the range test below. The two callbacks word the refusals, one for a
  // Blob that cannot be read and one for an object of another kind.
  const std::uint64_t length = QUORL_TRY(verified_blob_length(
      RecordSource(repo), anchor.object_id(),
      [&](const std::string& error) {
        return invalid_history(event_id, format("source anchor Blob {} cannot be read: {}", anchor.object_id(), error));
      },
      [&](std::string_view kind) { return invalid_history(event_id, format("source anchor object resolves to {}", kind)); }));
  // The end may equal the length. For a Blob of 100 bytes the range 90..100 passes and 90..101 is
  // refused. An anchor without a range skips this test.
  if (const auto& range = anchor.byte_range(); range && range->end() > length)
    return refuse(format("source anchor byte range {}..{} exceeds Blob length {}", range->start(), range->end(), length));
  return ok();
}

// The duplicate test comes before the load, so a repeated attachment is refused without reading
// the record. The snapshot gains the Rationale and the used key only after the last check.
Result<void> Replayer::apply(const history::RationaleAttached& payload) {
  QUORL_CHECK(gate(payload.kType, "Rationale attachment Events require repository format 9"));
  QUORL_CHECK(
      validate_provenance_mutation_event(s_, event_id(), history::EventType::RationaleAttached, payload.mutation));
  if (s_.rationales.contains(payload.rationale_id))
    return fail(invalid(format("Rationale {} has more than one attachment Event", payload.rationale_id)));
  provenance::Rationale rationale = QUORL_TRY(load_rationale(source_, payload.rationale_id, event_id()));
  // The Actor is stated twice, in the stored Rationale and in the Event's envelope. Without this
  // test one Actor could publish a Rationale declared by another.
  if (rationale.declaring_actor_id() != payload.mutation.actor())
    return fail(invalid("Rationale declaring Actor differs from its mutation Actor"));
  QUORL_CHECK(validate_provenance_subject(repo_, s_.verification_cache, s_, event_id(), rationale.subject()));
  // The digest is derived from the loaded Rationale, which binds the envelope to that definition.
  if (rationale.request_digest() != payload.mutation.request_digest())
    return fail(invalid("Rationale mutation request digest does not match its definition"));
  // Moves the Rationale into the record, so any check that reads it has to stay above this line.
  s_.rationales.emplace(payload.rationale_id, RationaleRecord{std::move(rationale), payload.mutation, now(), event_id()});
  record_mutation(payload.mutation.actor(), payload.mutation.idempotency_key(), history::EventType::RationaleAttached,
                  payload.mutation.request_digest());
  return ok();
}

// Follows the same order as the Rationale rule and adds a check of the Blobs that the entries
// name.
Result<void> Replayer::apply(const history::ContextManifestAttached& payload) {
  QUORL_CHECK(gate(payload.kType, "Context Manifest attachment Events require repository format 9"));
  QUORL_CHECK(validate_provenance_mutation_event(s_, event_id(), history::EventType::ContextManifestAttached,
                                                 payload.mutation));
  const provenance::ContextManifestId& manifest_id = payload.context_manifest_id;
  if (s_.context_manifests.contains(manifest_id))
    return fail(invalid(format("Context Manifest {} has more than one attachment Event", manifest_id)));
  // Loaded by ID from the record source; the checks below read this copy, not the Event.
  provenance::ContextManifest manifest = QUORL_TRY(load_context_manifest(source_, manifest_id, event_id()));
  if (manifest.declaring_actor_id() != payload.mutation.actor())
    return fail(invalid("Context Manifest declaring Actor differs from its mutation Actor"));
  QUORL_CHECK(validate_provenance_subject(repo_, s_.verification_cache, s_, event_id(), manifest.subject()));
  // An entry without a Blob has nothing to read and is skipped. A manifest with no such entries
  // passes this loop unchanged.
  for (const provenance::ContextEntry& entry : manifest.entries()) {
    const auto& blob = entry.blob_id();
    if (!blob) continue;
    // The length is dropped here. The call matters because it fails when the object cannot be read
    // or is not a Blob, and one such entry refuses the whole manifest.
    QUORL_CHECK(verified_blob_length(
        source_, *blob,
        [&](const std::string& error) {
          return invalid(format("Context Manifest Blob {} cannot be read: {}", *blob, error));
        },
        [&](std::string_view kind) { return invalid(format("Context Manifest Blob {} resolves to {}", *blob, kind)); }));
  }
  if (manifest.request_digest() != payload.mutation.request_digest())
    return fail(invalid("Context Manifest mutation request digest does not match its definition"));
  // The manifest is moved away here, after its digest and entries have been used for the last
  // time.
  s_.context_manifests.emplace(manifest_id,
                               ContextManifestRecord{std::move(manifest), payload.mutation, now(), event_id()});
  // Files the key under the Actor, so that a later mutation by the same Actor with this key is
  // refused.
  record_mutation(payload.mutation.actor(), payload.mutation.idempotency_key(),
                  history::EventType::ContextManifestAttached, payload.mutation.request_digest());
  return ok();
}

}  // namespace quorl::ledger
