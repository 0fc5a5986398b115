/*
 * Reduces each kind of ledger request to a digest by feeding its parameters, in a fixed order, to
 * a hasher. Integration start, apply and resolution use a text domain; the others give a numeric
 * code to OperationRequestHasher. Where a request is described by a whole object, its canonical
 * encoding without the first 16 bytes goes through canonical_operation_request_digest; the rest
 * hash field by field. Order, integer widths and presence bytes shape the result, so changing one
 * of them gives the same request another digest.
 */
#include "ledger/requests/request_digests.hpp"

#include <algorithm>
#include <vector>

#include "error/error.hpp"
#include "history/actor.hpp"
#include "history/change.hpp"
#include "history/run.hpp"
#include "operation/operation.hpp"

namespace quorl::ledger {

namespace {

// A code seeds the hash, so requests of different kinds with equal fields get different digests,
// and renumbering one changes that kind's digests. Run ends and Change decisions take their code
// from the caller.
constexpr std::uint8_t kActorRegisteredCode = 1;
constexpr std::uint8_t kChangeCreatedCode = 2;
constexpr std::uint8_t kRunStartedCode = 3;
constexpr std::uint8_t kLeaseAcquiredCode = 6;
constexpr std::uint8_t kIntentReservedCode = 9;
constexpr std::uint8_t kIntentReleasedCode = 10;
constexpr std::uint8_t kEvidenceAttachedCode = 11;
constexpr std::uint8_t kLeaseRenewedCode = 7;
constexpr std::uint8_t kLeaseReleasedCode = 8;
constexpr std::uint8_t kIntegrationRunStartedCode = 22;
constexpr std::size_t kNonceBytes = 16;
// Fills the nonce that make requires when a digest is built from parameters alone. The encodings
// are cut after kNonceBytes, which relies on the nonce being encoded first, so this value does not
// reach the digest.
constexpr history::Nonce kZeroNonce{};

// An optional text: 0x00, or 0x01, its length as u64 and its bytes.
void optional_text(operation::OperationRequestHasher& h, const std::optional<std::string>& text) {
  // Absent and empty text stay distinct: none gives a lone 0x00, an empty string gives 0x01 and a
  // length of 0.
  if (!text) {
    h.u8(0);
    return;
  }
  h.u8(1).u64(text->size()).bytes(*text);
}

}  // namespace

digest::Digest canonical_operation_request_digest(std::uint8_t code, std::string_view payload) {
  operation::OperationRequestHasher h(code);
  h.u64(payload.size()).bytes(payload);
  return h.finish();
}

digest::Digest operation_request_digest_with_compensation(const digest::Digest& digest,
                                                          const std::optional<id::ObjectId>& compensated_event) {
  // Without a compensated Event the digest passes through unchanged. With one, the finished digest
  // is hashed again together with that Event, so the two requests differ.
  if (!compensated_event) return digest;
  operation::OperationRequestHasher h(kIntegrationRunStartedCode);
  h.u64(32).digest(digest).optional_object(compensated_event);
  return h.finish();
}

digest::Digest integration_start_request_digest(const history::ChangeId& change, const history::ActorId& actor,
                                                const id::ObjectId& expected_main_event,
                                                integration::IntegrationOperation operation,
                                                std::span<const integration::IntegrationSource> sources,
                                                history::RunMode mode) {
  digest::Hasher h = digest::Hasher::with_domain("quorl:mutation-request:integration-start:v1");
  h.update(change.digest()).update(actor.digest()).update(expected_main_event.digest);
  h.update(integration::as_str(operation));
  h.update(mode == history::RunMode::Normal ? std::string_view("normal") : std::string_view("speculative"));
  // Sources are hashed in the order given, so the same sources in another order make another
  // request. The count comes first and fixes how many groups of four digests follow.
  h.u32(static_cast<std::uint32_t>(sources.size()));
  for (const integration::IntegrationSource& source : sources)
    h.update(source.candidate_run_id().digest())
        .update(source.completion_event_id().digest)
        .update(source.base_checkpoint_id().digest)
        .update(source.result_checkpoint_id().digest);
  return h.finish();
}

digest::Digest integration_apply_request_digest(const history::RunId& run,
                                                const integration::IntegrationPlanId& plan) {
  return digest::Hasher::with_domain("quorl:mutation-request:integration-apply:v1")
      .update(run.digest())
      .update(plan.digest())
      .finish();
}

Result<digest::Digest> integration_resolution_request_digest(
    const history::RunId& run, const integration::ConflictSetId& conflict_set,
    std::span<const integration::ConflictResolution> resolutions) {
  std::vector<digest::Digest> digests;
  digests.reserve(resolutions.size());
  for (const integration::ConflictResolution& r : resolutions)
    digests.push_back(QUORL_TRY(integration::ConflictResolution::request_digest_for(
        r.fingerprint(), r.actor_id(), r.method(), r.selected_source_run_id(), r.resolved_entry(),
        r.reused_resolution_id(), r.rationale_ids())));
  // Sorting makes the digest independent of the order in which the resolutions were passed.
  // Duplicates are kept and counted, so one resolution given twice differs from the same one given
  // once.
  std::sort(digests.begin(), digests.end());
  digest::Hasher h = digest::Hasher::with_domain("quorl:mutation-request:integration-resolution:v1");
  h.update(run.digest()).update(conflict_set.digest()).u32(static_cast<std::uint32_t>(digests.size()));
  for (const digest::Digest& d : digests) h.update(d);
  return h.finish();
}

Result<digest::Digest> actor_registration_request_digest(std::string_view actor_type, std::string_view name,
                                                         const std::optional<std::string>& system,
                                                         const std::optional<std::string>& model,
                                                         const std::optional<std::string>& principal) {
  // Building the Actor first means that parameters which make refuses return its error and get no
  // digest.
  history::Actor actor = QUORL_TRY(history::Actor::make(kZeroNonce, std::string(actor_type), std::string(name),
                                                        system, model, principal));
  return canonical_operation_request_digest(kActorRegisteredCode,
                                            std::string_view(actor.encode_canonical()).substr(kNonceBytes));
}

Result<digest::Digest> change_creation_request_digest(const history::ActorId& actor, std::string_view intent) {
  history::Change change = QUORL_TRY(history::Change::make(kZeroNonce, actor, std::string(intent)));
  return canonical_operation_request_digest(kChangeCreatedCode,
                                            std::string_view(change.encode_canonical()).substr(kNonceBytes));
}

Result<digest::Digest> run_start_request_digest(const history::ChangeId& change, const history::ActorId& actor,
                                                const id::ObjectId& base, history::RunMode mode) {
  history::Run run = QUORL_TRY(history::Run::make(kZeroNonce, change, actor, base, mode));
  return canonical_operation_request_digest(kRunStartedCode,
                                            std::string_view(run.encode_canonical()).substr(kNonceBytes));
}

// The Evidence arrives already built with its own first 16 bytes; dropping them gives two that
// differ only there the same digest.
digest::Digest evidence_attachment_request_digest(const evidence::Evidence& evidence) {
  return canonical_operation_request_digest(kEvidenceAttachedCode,
                                            std::string_view(evidence.encode_canonical()).substr(kNonceBytes));
}

// Only the code tells one way of ending a Run from another when result and reason are equal, so
// callers must pass a different one for each.
digest::Digest run_terminal_request_digest(std::uint8_t code, const history::RunId& run,
                                           const std::optional<id::ObjectId>& result,
                                           const std::optional<std::string>& reason) {
  operation::OperationRequestHasher h(code);
  h.digest(run.digest()).optional_object(result);
  optional_text(h, reason);
  return h.finish();
}

digest::Digest change_decision_request_digest(std::uint8_t code, const history::ActorId& actor,
                                              const history::ChangeId& change,
                                              const std::optional<history::ChangeId>& successor,
                                              const std::optional<std::string>& reason) {
  operation::OperationRequestHasher h(code);
  h.digest(actor.digest()).digest(change.digest());
  // The presence byte keeps a decision without a successor distinct from one with it; with neither
  // successor nor reason, the input after the two digests is two zero bytes.
  if (successor)
    h.u8(1).digest(successor->digest());
  else
    h.u8(0);
  optional_text(h, reason);
  return h.finish();
}

// Hashes the TTL and not the deadline, so a request for 3,600 seconds has the same digest whenever
// it is observed. The path's length goes before its bytes because the path varies in size and the
// TTL follows it.
digest::Digest lease_acquisition_request_digest(const history::RunId& run, lease::LeaseMode mode,
                                                const lease::LeaseScope& scope, std::uint32_t ttl_seconds) {
  operation::OperationRequestHasher h(kLeaseAcquiredCode);
  h.digest(run.digest()).u8(lease::code(mode)).u8(lease::code(scope.kind));
  h.u64(scope.path.size()).bytes(scope.path).u32(ttl_seconds);
  return h.finish();
}

digest::Digest lease_renewal_request_digest(const lease::LeaseId& lease, std::uint32_t ttl_seconds) {
  operation::OperationRequestHasher h(kLeaseRenewedCode);
  h.object(lease.id()).u32(ttl_seconds);
  return h.finish();
}

digest::Digest lease_release_request_digest(const lease::LeaseId& lease,
                                            const std::optional<id::ObjectId>& compensated) {
  operation::OperationRequestHasher h(kLeaseReleasedCode);
  h.object(lease.id()).optional_object(compensated);
  return h.finish();
}

digest::Digest intent_reservation_request_digest(const intent::IntentReservation& reservation) {
  return canonical_operation_request_digest(kIntentReservedCode,
                                            std::string_view(reservation.encode_canonical()).substr(kNonceBytes));
}

// Laid out as a Lease release is; the separate code, 10 against 8, keeps the two apart.
digest::Digest intent_release_request_digest(const intent::IntentReservationId& reservation,
                                             const std::optional<id::ObjectId>& compensated_event) {
  operation::OperationRequestHasher h(kIntentReleasedCode);
  return h.object(reservation.id()).optional_object(compensated_event).finish();
}

}  // namespace quorl::ledger
