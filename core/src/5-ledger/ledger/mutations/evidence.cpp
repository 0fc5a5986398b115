/*
 * Attaches Evidence about a Checkpoint to a Run, with an optional artifact stored as a Blob. The
 * artifact's ID is computed from its bytes up front, so the request can be validated and digested
 * before the lock is taken and before anything is stored. A new attachment must name a known Run,
 * a recorded producer and a Checkpoint descending from the Run's base; then the Blob, the Evidence
 * and the Event are written in that order. A retry skips those checks but still puts the artifact.
 */
#include "ledger/mutations/evidence.hpp"

#include "error/error.hpp"
#include "evidence/evidence.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

// Stands in for the random nonce while the request is digested, so equal requests have equal
// digests; the stored Evidence gets a random one.
constexpr history::Nonce kZeroEvidenceNonce{};

// The Evidence of `request` under `nonce`; the field rules refuse here.
Result<evidence::Evidence> make_evidence(const history::Nonce& nonce, const EvidenceRequest& request,
                                         const std::optional<id::ObjectId>& artifact) {
  return evidence::Evidence::make(nonce, request.checkpoint, request.run, request.producer, request.type,
                                  request.result, request.command, artifact);
}

// Stores the artifact's bytes, when there are any, and reports on them.
Result<std::optional<store::StoredObject>> store_artifact(const repository::Repository& repo,
                                                          std::optional<std::string> bytes) {
  // Absent and empty differ: an empty string that is present is still put, as a Blob of zero
  // bytes.
  if (!bytes) return std::nullopt;
  return QUORL_TRY(repo.objects.put_canonical(id::ObjectKind::Blob, std::move(*bytes)));
}

}  // namespace

Result<EvidenceAttachment> attach_evidence_idempotent(const repository::Repository& repo, EvidenceRequest request,
                                                      std::string idempotency_key, IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  std::optional<id::ObjectId> artifact;
  // Only computes the ID; the bytes stay in `request` until store_artifact takes them.
  if (request.artifact) artifact = id::ObjectId::for_payload(id::ObjectKind::Blob, *request.artifact);
  // Building the Evidence here also applies its field rules, so a malformed request is refused
  // without taking the lock.
  const digest::Digest digest =
      evidence_attachment_request_digest(QUORL_TRY(make_evidence(kZeroEvidenceNonce, request, artifact)));
  history::OperationEnvelopeV1 envelope = QUORL_TRY(
      history::OperationEnvelopeV1::make(request.producer, std::move(idempotency_key), digest, std::nullopt));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // Comes before the Run, producer and ancestry checks, which therefore apply to new attachments
  // only.
  if (auto recorded = QUORL_TRY(
          replayed_operation(held.snapshot.actor_mutations, history::EventType::EvidenceAttached, envelope))) {
    const evidence::EvidenceId evidence_id =
        QUORL_TRY(recorded_effect<history::EvidenceAttached>(held.snapshot, *recorded))->evidence_id;
    // A retry puts the bytes again so that it too can report on the stored artifact. The match was
    // made on a digest taken from an Evidence naming this artifact's ID.
    std::optional<store::StoredObject> stored = QUORL_TRY(store_artifact(repo, std::move(request.artifact)));
    MutationOutcome<evidence::EvidenceId> mutation =
        QUORL_TRY(outcome_of(evidence_id, *recorded, true, std::move(held.snapshot)));
    return EvidenceAttachment{std::move(mutation), std::move(stored)};
  }

  auto run = held.snapshot.runs.find(request.run);
  if (run == held.snapshot.runs.end()) return fail(Error::run_not_found(request.run));
  QUORL_CHECK(require_recorded(held.snapshot, request.producer));
  // Through the snapshot's memo: the replay of the new Event asks the same
  // question again and finds the answer there.
  const id::ObjectId& base = run->second.run.base();
  // The Run is looked up first because its base is the ancestor to test against. A Checkpoint from
  // an unrelated line of history is refused here, before any write.
  if (!QUORL_TRY(held.snapshot.verification_cache.checkpoint_descends_from(repo, request.checkpoint, base)))
    return fail(Error::invalid_evidence_checkpoint(request.run, base, request.checkpoint));

  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  // Uses the artifact ID computed earlier, so the record can be made before the bytes are moved
  // out of `request`.
  const evidence::Evidence record = QUORL_TRY(make_evidence(nonce, request, artifact));
  const evidence::EvidenceId evidence_id = record.id();
  std::optional<store::StoredObject> stored = QUORL_TRY(store_artifact(repo, std::move(request.artifact)));
  // Follows the artifact's put, so a failure there can't leave a stored Evidence that names a Blob
  // not yet written.
  QUORL_CHECK(repo.objects.put(object::Object(record)));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::EvidenceAttached{evidence_id}, installer));
  MutationOutcome<evidence::EvidenceId> mutation =
      QUORL_TRY(outcome_of(evidence_id, appended.event_id, false, std::move(appended.snapshot)));
  return EvidenceAttachment{std::move(mutation), std::move(stored)};
}

}  // namespace quorl::ledger
