// What a writer of history needs around the append: the lookup that turns a
// repeated request into the Event it already produced, the Event's nonce and
// Timestamp, and the wrapping of a semantic payload into the one
// OperationCommitted Event every write publishes from format 11.
//
// A write is keyed by (Actor, idempotency key) and identified by its semantic
// Event type and the 32-byte digest of its exact request. The same pair with
// the same type and digest is a retry, answered from history; with another
// type or digest it is refused (IDEMPOTENCY_KEY_CONFLICT). Actor
// registrations are keyed by the key alone and recognise their own retries.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "history/common.hpp"
#include "history/envelope.hpp"
#include "history/event_payload.hpp"
#include "history/event_type.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/held_map.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The recorded Event of a retry: none for a new request, the Event for the
// same type and request digest, IdempotencyKeyConflict (key, Actor) otherwise.
// `type` is the semantic type, never the wrapper's.
Result<std::optional<id::ObjectId>> replayed_mutation(const ActorMutations& mutations, history::EventType type,
                                                      const history::MutationEnvelopeV1& request);

// As replayed_mutation for an operation envelope, after its key is checked
// again (InvalidArgument with the key rule's message).
Result<std::optional<id::ObjectId>> replayed_operation(const ActorMutations& mutations, history::EventType type,
                                                       const history::OperationEnvelopeV1& request);

// The retry request of a Run-scoped write, acting for the Run's Actor:
// RunNotFound for an unknown Run, InvalidArgument for an invalid key.
Result<history::MutationEnvelopeV1> mutation_for_run(const HeldMap<history::RunId, RunRecord>& runs,
                                                     const history::RunId& run, std::string idempotency_key,
                                                     const digest::Digest& request_digest);

// 16 bytes from the operating system's random source; Io "generate a
// history nonce for" the control directory when it fails.
Result<history::Nonce> random_nonce(const repository::Repository& repo);

// The Timestamp of an instant `seconds` and `nanoseconds` away from the Unix
// epoch, after it or before it: seconds beyond the signed range after the
// epoch are InvalidRepository at `path` ("system clock is outside the
// supported Timestamp range"), before it InvalidArgument with that text.
Result<history::Timestamp> timestamp_from_epoch_distance(bool before_epoch, std::uint64_t seconds,
                                                         std::uint32_t nanoseconds, std::string_view path);

// The current time as a Timestamp, errors as timestamp_from_epoch_distance.
Result<history::Timestamp> current_timestamp(std::string_view path);

// The OperationCommitted payload carrying `semantic` under `envelope`. No
// check is made here: the replay checks the pair.
history::EventPayload operation_payload(history::OperationEnvelopeV1 envelope, history::EventPayload semantic);

// The OperationCommitted payload of a payload of types 16 to 24: its own
// mutation envelope's Actor, key and request digest with `compensated`
// become the operation envelope. InvalidArgument "operation effect has no
// mutation envelope" for any other payload; an invalid key as the envelope
// refuses it.
Result<history::EventPayload> operation_payload_for_mutation(history::EventPayload semantic,
                                                             const std::optional<id::ObjectId>& compensated);

}  // namespace quorl::ledger
