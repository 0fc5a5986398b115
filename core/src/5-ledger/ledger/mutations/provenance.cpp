/*
 * Attaches Rationales and Context Manifests to a subject, each as a stored object named by one
 * Event. Both attach functions take the same path: digest the request, build its envelopes, take
 * the history write lock, then either answer a retry from the loaded snapshot or validate, store
 * the object and append the Event. The snapshot travels along that path: the checks read it, the
 * append consumes it, and the returned view comes from the snapshot the append gives back. The
 * validators can be called on their own, but the source and Blob checks share a process-wide memo
 * of Blob lengths.
 */
#include "ledger/mutations/provenance.hpp"

#include <optional>
#include <utility>

#include "base/text_format.hpp"
#include "diff/lookup.hpp"
#include "error/error.hpp"
#include "history/envelope.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/process_memo.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "provenance/rationale.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using history::EventType;

namespace {

// Fills the nonce field while a request digest is computed. The digest leaves the nonce out, so a
// retry reaches the same digest although the stored record carries a random nonce.
constexpr provenance::Nonce kZeroProvenanceNonce{};

// The length of the Blob `blob_id`, read through the store (its error
// unchanged) unless this process has verified it already; `other_kind`
// words the refusal of an object of another kind.
template <class OtherKind>
Result<std::uint64_t> stored_blob_length(const repository::Repository& repo, const id::ObjectId& blob_id,
                                         OtherKind other_kind) {
  ProcessMemo& memo = ProcessMemo::of(repo.objects);
  if (auto length = memo.blob_length(blob_id)) return *length;
  const object::Object object = QUORL_TRY(repo.objects.read(blob_id));
  const auto* blob = object.get<object::Blob>();
  if (blob == nullptr) return fail(other_kind(object.kind()));
  // Remembered only after the kind check, so this function never records the id of an object that
  // is not a Blob. The next call for the same id returns the length without a read.
  memo.remember_blob(blob_id, blob->bytes.size());
  return blob->bytes.size();
}

// Goes from the outside in: the comparison Checkpoint if there is one, the path in the anchored
// Checkpoint, the entry's state, then the Blob and the byte range. Each step relies on the one
// before, and the first failure is the one reported. The snapshot is mutable because the
// Checkpoint inspection works through its verification cache.
Result<void> validate_source_anchor(const repository::Repository& repo, LedgerSnapshot& snapshot,
                                    const provenance::SourceAnchor& anchor) {
  if (const auto& comparison = anchor.comparison_checkpoint_id())
    if (auto inspected = snapshot.verification_cache.inspect_checkpoint(repo, *comparison); !inspected)
      return fail(refusal_unless_exhausted(
          inspected.error(), Error::invalid_source_anchor(format("comparison Checkpoint {} is invalid: {}", *comparison,
                                                                 inspected.error().message()))));
  auto entry = diff::checkpoint_path_entry(repo, anchor.checkpoint_id(), anchor.path());
  if (!entry)
    return fail(refusal_unless_exhausted(
        entry.error(),
        Error::invalid_source_anchor(format("Checkpoint path cannot be resolved: {}", entry.error().message()))));
  // The lookup can come back without an entry in two ways: a failed Result, handled above, and a
  // successful Result holding an empty optional, which means the path is not in the Checkpoint.
  if (!*entry)
    return fail(Error::invalid_source_anchor(format("path {} is absent", error::byte_list(anchor.path()))));
  const diff::EntryState& state = **entry;
  // All three properties must agree. An anchor with the right object id but the executable flag
  // flipped is refused, because it describes a different path state.
  if (state.kind != object::as_str(anchor.entry_kind()) || state.executable != anchor.executable() ||
      state.object_id != anchor.object_id())
    return fail(Error::invalid_source_anchor("entry does not match the exact Checkpoint path state"));
  // Runs even when the anchor has no byte range, since it also proves that the anchored object is
  // a Blob.
  const std::uint64_t length = QUORL_TRY(stored_blob_length(repo, anchor.object_id(), [](id::ObjectKind kind) {
    return Error::invalid_source_anchor(format("anchored object resolves to {}", id::as_str(kind)));
  }));
  // The end may equal the length: for a Blob of 10 bytes the range 4..10 passes and 4..11 is
  // refused.
  if (const auto& range = anchor.byte_range(); range && range->end() > length)
    return fail(Error::invalid_source_anchor(
        format("byte range {}..{} exceeds Blob length {}", range->start(), range->end(), length)));
  return ok();
}

Result<void> require_conflict_set_applied(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                          const integration::ConflictSetId& set_id) {
  for (const auto& [run_id, record] : snapshot.integrations) {
    // Integration Runs without an application are passed over; a Conflict Set counts as known only
    // once an application names it.
    if (!record.application || record.application->conflict_set_id != set_id) continue;
    // The loaded set is dropped, since only its readability matters. A failed load ends the search
    // with that error, and no later application naming the same set is tried.
    QUORL_CHECK(load_conflict_set(repo, set_id, record.application->event_id));
    return ok();
  }
  return fail(Error::conflict_set_not_found(set_id));
}

// The envelopes of a provenance request: the one its payload carries and the
// operation wrapper's. The key is checked here, before any lock.
struct RequestEnvelopes {
  history::MutationEnvelopeV1 mutation;
  history::OperationEnvelopeV1 operation;
};

Result<RequestEnvelopes> request_envelopes(const history::ActorId& actor, std::string idempotency_key,
                                           const digest::Digest& digest) {
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(history::MutationEnvelopeV1::make(actor, std::move(idempotency_key), digest));
  // The key was moved into the mutation envelope above, so it is read back from there;
  // `idempotency_key` must not be used again. Both envelopes thus carry the same Actor, key and
  // digest.
  history::OperationEnvelopeV1 operation =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, mutation.idempotency_key(), digest, std::nullopt));
  return RequestEnvelopes{std::move(mutation), std::move(operation)};
}

// The record a retried attachment named: the recorded Event must be loaded
// and carry a `Payload` effect; otherwise InvalidHistory with `missing` or
// `other_type`.
template <class Payload>
Result<const Payload*> retried_attachment(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                          std::string_view missing, std::string_view other_type) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end()) return fail(invalid_history(event_id, std::string(missing)));
  // The pointer returned is borrowed from the snapshot, so a caller must finish with it before the
  // snapshot is moved or destroyed.
  const Payload* payload = semantic_payload(found->second).template get_if<Payload>();
  if (payload == nullptr) return fail(invalid_history(event_id, std::string(other_type)));
  return payload;
}

}  // namespace

Result<void> validate_provenance_subject_request(const repository::Repository& repo, LedgerSnapshot& snapshot,
                                                 const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  // A source subject is described by its anchor, so it is settled before the next line
  // dereferences the object id.
  if (subject.kind() == Kind::Source) return validate_source_anchor(repo, snapshot, *subject.anchor());
  const id::ObjectId named = *subject.object_id();
  // The subject holds a plain object id. Its kind decides which typed id the digest is wrapped in,
  // and so which part of the snapshot is searched.
  switch (subject.kind()) {
    case Kind::Change:
      return require_recorded(snapshot, history::ChangeId::from_digest(named.digest));
    case Kind::Run:
      return require_recorded(snapshot, history::RunId::from_digest(named.digest));
    case Kind::Candidate: {
      const auto run_id = history::RunId::from_digest(named.digest);
      auto run = snapshot.runs.find(run_id);
      if (run == snapshot.runs.end()) return fail(Error::run_not_found(run_id));
      if (!run->second.is_candidate()) return fail(Error::run_not_candidate(run_id));
      return ok();
    }
    case Kind::Checkpoint:
      QUORL_CHECK(snapshot.verification_cache.inspect_checkpoint(repo, named));
      return ok();
    case Kind::Decision: {
      auto event = snapshot.events.find(named);
      if (event == snapshot.events.end()) return fail(Error::selection_decision_not_found(named));
      if (!is_change_decision(semantic_payload(event->second)))
        return fail(Error::invalid_argument(format("Event {} is not a Change decision", named)));
      return ok();
    }
    case Kind::ConflictSet:
      return require_conflict_set_applied(repo, snapshot, integration::ConflictSetId::from_digest(named.digest));
    // Source has already returned above, so this label is not taken.
    case Kind::Source:
      break;
  }
  return ok();
}

Result<void> validate_context_entries_request(const repository::Repository& repo,
                                              const std::vector<provenance::ContextEntry>& entries) {
  for (const provenance::ContextEntry& entry : entries) {
    if (!entry.blob_id()) continue;
    const id::ObjectId& blob_id = *entry.blob_id();
    // The length is not needed here; the call proves that the Blob is stored and of the right
    // kind. It also remembers the Blob, which spares a later entry naming the same one a second
    // read.
    QUORL_CHECK(stored_blob_length(repo, blob_id, [&](id::ObjectKind kind) {
      return Error::object_type_mismatch(blob_id, id::ObjectKind::Blob, kind);
    }));
  }
  return ok();
}

Result<OperationMutationOutcome<RationaleView>> attach_rationale(const repository::Repository& repo,
                                                                 RationaleAttachmentRequest request,
                                                                 std::string idempotency_key,
                                                                 IndexInstaller& installer) {
  // Refers into `request`, which stays valid to the end because only the subject, kind and text
  // are moved out later.
  const history::ActorId& actor = request.actor;
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // This first Rationale exists only for its digest and is never stored. Building it also runs the
  // record's own checks, so a malformed request is refused before the lock is taken. The fields
  // are passed without a move because the second construction still needs them.
  const digest::Digest digest =
      QUORL_TRY(provenance::Rationale::make(kZeroProvenanceNonce, actor, request.subject, request.kind, request.text))
          .request_digest();
  RequestEnvelopes envelopes = QUORL_TRY(request_envelopes(actor, std::move(idempotency_key), digest));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // Comes before the Actor and subject checks, so a retry is answered without inspecting the
  // subject again, drawing a nonce or storing a second object.
  if (auto recorded = QUORL_TRY(
          replayed_operation(held.snapshot.actor_mutations, EventType::RationaleAttached, envelopes.operation))) {
    const auto* payload = QUORL_TRY(retried_attachment<history::RationaleAttached>(
        held.snapshot, *recorded, "replayed Rationale Event is missing",
        "replayed mutation is not a Rationale attachment"));
    std::optional<RationaleView> view = rationale_view(held.snapshot, payload->rationale_id);
    if (!view) return fail(Error::rationale_not_found(payload->rationale_id));
    return OperationMutationOutcome<RationaleView>{std::move(*view), *recorded, true};
  }

  // The checks run under the write lock, against the same snapshot the append will extend, and
  // before the object is stored, so a refused request leaves no object behind.
  QUORL_CHECK(require_recorded(held.snapshot, actor));
  QUORL_CHECK(validate_provenance_subject_request(repo, held.snapshot, request.subject));
  // A fresh nonce keeps records apart: the same text attached under two different keys becomes two
  // Rationales with their own ids.
  const provenance::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const provenance::Rationale rationale = QUORL_TRY(provenance::Rationale::make(
      nonce, actor, std::move(request.subject), std::move(request.kind), std::move(request.text)));
  const auto rationale_id = provenance::RationaleId::from_digest(rationale.id().digest);
  // Stored before the Event that names it. If the append then fails, an object without an Event
  // may remain, but no Event is left naming an object that was never stored.
  QUORL_CHECK(repo.objects.put(object::Object(rationale)));

  // The snapshot and both envelopes are given up here, while the lock stays in `held` until
  // return. From here on only `appended.snapshot` may be read.
  Appended appended =
      QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelopes.operation),
                                 history::RationaleAttached{rationale_id, std::move(envelopes.mutation)}, installer));
  std::optional<RationaleView> view = rationale_view(appended.snapshot, rationale_id);
  // The append has already succeeded at this point, so this error does not mean that nothing was
  // recorded.
  if (!view) return fail(Error::rationale_not_found(rationale_id));
  return OperationMutationOutcome<RationaleView>{std::move(*view), appended.event_id, false};
}

Result<OperationMutationOutcome<ContextManifestView>> attach_context_manifest(
    const repository::Repository& repo, const history::ActorId& actor, provenance::ProvenanceSubject subject,
    std::vector<provenance::ContextEntry> entries, std::string idempotency_key, IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Copies of the subject and entries go into this Manifest, which serves only for the digest; the
  // originals are still needed for validation and for the stored Manifest.
  const digest::Digest digest =
      QUORL_TRY(provenance::ContextManifest::make(kZeroProvenanceNonce, actor, subject, entries)).request_digest();
  RequestEnvelopes envelopes = QUORL_TRY(request_envelopes(actor, std::move(idempotency_key), digest));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // The Event type is part of the match, so a key under which this Actor attached a Rationale is
  // not answered as a Manifest retry.
  if (auto recorded = QUORL_TRY(replayed_operation(held.snapshot.actor_mutations,
                                                   EventType::ContextManifestAttached, envelopes.operation))) {
    const auto* payload = QUORL_TRY(retried_attachment<history::ContextManifestAttached>(
        held.snapshot, *recorded, "replayed Context Manifest Event is missing",
        "replayed mutation is not a Context Manifest attachment"));
    std::optional<ContextManifestView> view = context_manifest_view(held.snapshot, payload->context_manifest_id);
    if (!view) return fail(Error::context_manifest_not_found(payload->context_manifest_id));
    return OperationMutationOutcome<ContextManifestView>{std::move(*view), *recorded, true};
  }

  QUORL_CHECK(require_recorded(held.snapshot, actor));
  QUORL_CHECK(validate_provenance_subject_request(repo, held.snapshot, subject));
  // Must come before the entries are moved into the Manifest below. It walks them as the caller
  // listed them, so the first unusable entry in that order is the one reported.
  QUORL_CHECK(validate_context_entries_request(repo, entries));
  const provenance::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const provenance::ContextManifest manifest =
      QUORL_TRY(provenance::ContextManifest::make(nonce, actor, std::move(subject), std::move(entries)));
  const auto manifest_id = provenance::ContextManifestId::from_digest(manifest.id().digest);
  // As with a Rationale, the object goes in before the Event that refers to it.
  QUORL_CHECK(repo.objects.put(object::Object(manifest)));

  Appended appended = QUORL_TRY(
      append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelopes.operation),
                       history::ContextManifestAttached{manifest_id, std::move(envelopes.mutation)}, installer));
  std::optional<ContextManifestView> view = context_manifest_view(appended.snapshot, manifest_id);
  if (!view) return fail(Error::context_manifest_not_found(manifest_id));
  return OperationMutationOutcome<ContextManifestView>{std::move(*view), appended.event_id, false};
}

}  // namespace quorl::ledger
