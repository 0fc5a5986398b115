// The request digests of history writes that the replay recomputes from
// recorded Events. A writer records the digest of its exact request in the
// Event's envelope; the replay rebuilds the same bytes from the records the
// Event created or names and requires equality, so every layout here is
// fixed for stored history.
//
// Three families, all BLAKE3 over the ASCII domain "quorl:operation-request:v1"
// and one 0x00 byte, then the Event type code byte:
//   - native: the payload's length as u64 big-endian, then the payload (a
//     record's canonical encoding without its 16-byte nonce);
//   - field by field: the fields directly, with no overall length (Run
//     terminals, Change decisions, Lease acquisition, renewal and release);
//   - the compensation fold of a derived Run start (102 bytes in all).
// The derived Run start has a domain of its own (see its function).
// Kind bytes of identities are hashed only where a layout says so.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "evidence/evidence.hpp"
#include "history/common.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "integration/plan.hpp"
#include "integration/resolution.hpp"
#include "intent/intent.hpp"
#include "lease/lease.hpp"
#include "lease/scope.hpp"

namespace quorl::ledger {

// Native digest: domain, 0x00, `code`, the payload's length (u64) and the payload.
digest::Digest canonical_operation_request_digest(std::uint8_t code, std::string_view payload);

// Without a compensated Event, `digest` itself. With one: domain, 0x00, the
// byte 22, the number 32 as u64, `digest`, 0x01, the Event's kind code and its
// 32 digest bytes.
digest::Digest operation_request_digest_with_compensation(const digest::Digest& digest,
                                                          const std::optional<id::ObjectId>& compensated_event);

// The request of a derived Run start: BLAKE3 over the domain
// "quorl:mutation-request:integration-start:v1" and one 0x00 byte, then the
// 32 digest bytes of the Change, the Actor and the expected `main` Event;
// the operation's name ("integrate", "transplant", "revert"); "normal" for
// mode 1, else "speculative"; the number of sources as u32; and per source,
// in the order given (the caller sorts them by candidate Run), the digests
// of its candidate Run, completion Event, base and result. No kind byte, no
// key and no nonce enter it, so a retry presents the same digest, whatever
// order it named its Candidates in.
digest::Digest integration_start_request_digest(const history::ChangeId& change, const history::ActorId& actor,
                                                const id::ObjectId& expected_main_event,
                                                integration::IntegrationOperation operation,
                                                std::span<const integration::IntegrationSource> sources,
                                                history::RunMode mode);

// The request of an Integration application: BLAKE3 over the domain
// "quorl:mutation-request:integration-apply:v1" and one 0x00 byte, then the
// Run's and the Plan's 32 digest bytes (108 bytes in all). It reads nothing
// else: the outcome is computed, never requested.
digest::Digest integration_apply_request_digest(const history::RunId& run,
                                                const integration::IntegrationPlanId& plan);

// The request of an Integration resolution: BLAKE3 over the domain
// "quorl:mutation-request:integration-resolution:v1" and one 0x00 byte, the
// Run's and the Conflict Set's 32 digest bytes, the number of resolutions
// as u32, then each resolution's request digest (its bytes without the
// nonce), sorted ascending. Neither nonces nor the order of the
// resolutions enter it, so declarations given in another order are the
// same request. The first resolution whose own digest cannot be made fails
// it (InvalidArgument, as ConflictResolution::make).
Result<digest::Digest> integration_resolution_request_digest(
    const history::RunId& run, const integration::ConflictSetId& conflict_set,
    std::span<const integration::ConflictResolution> resolutions);

// Native digest, code 1, over an Actor built with an all-zero nonce from
// these fields, without that nonce; the Actor's field rules fail it first
// (InvalidArgument).
Result<digest::Digest> actor_registration_request_digest(std::string_view actor_type, std::string_view name,
                                                         const std::optional<std::string>& system,
                                                         const std::optional<std::string>& model,
                                                         const std::optional<std::string>& principal);

// Native digest, code 2, over a Change built with an all-zero nonce, without
// that nonce; an invalid intent fails it (InvalidArgument).
Result<digest::Digest> change_creation_request_digest(const history::ActorId& actor, std::string_view intent);

// Native digest, code 3, over the 97 bytes of a Run's encoding after its
// nonce; a base that is not a Checkpoint fails it (InvalidArgument "Run base
// Checkpoint is {kind}, expected checkpoint").
Result<digest::Digest> run_start_request_digest(const history::ChangeId& change, const history::ActorId& actor,
                                                const id::ObjectId& base, history::RunMode mode);

// Native digest, code 11, over the Evidence's encoding after its nonce: the
// same for every nonce, so a retry that builds its Evidence afresh, and the
// replay reading the stored one, find the digest the first attempt recorded.
digest::Digest evidence_attachment_request_digest(const evidence::Evidence& evidence);

// Field digest of a Run terminal (code 4, 5 or 12): the Run's 32 digest
// bytes; the result (0x00, or 0x01, its kind byte and digest); the reason
// (0x00, or 0x01, its length as u64 and its bytes).
digest::Digest run_terminal_request_digest(std::uint8_t code, const history::RunId& run,
                                           const std::optional<id::ObjectId>& result,
                                           const std::optional<std::string>& reason);

// Field digest of a Change decision (code 14 or 15): the deciding Actor's and
// the Change's 32 digest bytes; the successor (0x00, or 0x01 and its 32
// digest bytes); the reason (0x00, or 0x01, its length as u64 and its bytes).
digest::Digest change_decision_request_digest(std::uint8_t code, const history::ActorId& actor,
                                              const history::ChangeId& change,
                                              const std::optional<history::ChangeId>& successor,
                                              const std::optional<std::string>& reason);

// Field digest of a Lease acquisition (code 6): the Run's 32 digest bytes,
// the mode code, the scope kind code, the scope path's length as u64 and its
// bytes, the TTL seconds as u32.
digest::Digest lease_acquisition_request_digest(const history::RunId& run, lease::LeaseMode mode,
                                                const lease::LeaseScope& scope, std::uint32_t ttl_seconds);

// Field digest of a Lease renewal (code 7): the Lease ID's kind byte and 32
// digest bytes, the TTL seconds as u32.
digest::Digest lease_renewal_request_digest(const lease::LeaseId& lease, std::uint32_t ttl_seconds);

// Field digest of a Lease release (code 8): the Lease ID's kind byte and 32
// digest bytes, then the compensated operation (0x00, or 0x01, its kind byte
// and its 32 digest bytes). A plain and a compensating release of one Lease
// therefore never share a digest.
digest::Digest lease_release_request_digest(const lease::LeaseId& lease,
                                            const std::optional<id::ObjectId>& compensated);

// Native digest, code 9, over an Intent Reservation's encoding after its
// nonce. The reservation's constructor has sorted and de-duplicated its
// lists, so the same request in another order has the same digest.
digest::Digest intent_reservation_request_digest(const intent::IntentReservation& reservation);

// Field digest of an Intent release (code 10): the reservation's kind byte
// and 32 digest bytes, then the compensated Event (0x00, or 0x01, its kind
// byte and digest). 62 bytes hashed without a compensation, 95 with one.
digest::Digest intent_release_request_digest(const intent::IntentReservationId& reservation,
                                             const std::optional<id::ObjectId>& compensated_event);

}  // namespace quorl::ledger
