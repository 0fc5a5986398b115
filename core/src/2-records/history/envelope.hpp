// The idempotency envelopes of keyed history writes: who asked, under which
// retry key, and the digest of the exact request, so that a retry of the same
// request is recognised and answered from history.
//
// OperationEnvelopeV1 wraps every operation (OperationCommitted Events);
// MutationEnvelopeV1 rides inside the mutation payloads. Neither stores its
// version: the encoder writes the byte 1 and the decoder requires it. Neither
// has an identity, a length prefix or an end marker: they exist only inside
// Event payloads, whose codec calls encode_into / decode_from in field order.
//
// Canonical bytes (K the key length):
//   Operation: 1, Actor digest (32), K (u32), key, request digest (32),
//              presence byte, compensated Event digest (32) when present;
//              70 + K bytes, or 102 + K.
//   Mutation:  1, Actor digest (32), K (u32), key, request digest (32);
//              69 + K bytes.
#pragma once

#include <optional>
#include <string>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::canonical {
class Writer;
}

namespace quorl::history {

class HistoryReader;

class OperationEnvelopeV1 {
 public:
  // Checks the key (validate_idempotency_key), then the compensated Event's
  // kind ("compensated operation Event is {kind}, expected event");
  // InvalidArgument on failure.
  static Result<OperationEnvelopeV1> make(ActorId actor, std::string idempotency_key,
                                          const digest::Digest& request_digest,
                                          std::optional<id::ObjectId> compensated_operation_event);
  void encode_into(canonical::Writer& out) const;
  // Reads one envelope from its first byte and leaves the reader after its
  // last; the enclosing decoder checks the end of input. A version other than
  // 1 is refused before anything else is read.
  static Result<OperationEnvelopeV1> decode_from(HistoryReader& reader);

  const ActorId& actor() const { return actor_; }
  const std::string& idempotency_key() const { return idempotency_key_; }
  const digest::Digest& request_digest() const { return request_digest_; }
  // Present only for a compensating operation; always of kind `event`.
  const std::optional<id::ObjectId>& compensated_operation_event() const {
    return compensated_operation_event_;
  }

  friend bool operator==(const OperationEnvelopeV1&, const OperationEnvelopeV1&) = default;

 private:
  OperationEnvelopeV1(ActorId actor, std::string key, const digest::Digest& request_digest,
                      std::optional<id::ObjectId> compensated)
      : actor_(actor),
        idempotency_key_(std::move(key)),
        request_digest_(request_digest),
        compensated_operation_event_(compensated) {}

  ActorId actor_;
  std::string idempotency_key_;
  digest::Digest request_digest_;
  std::optional<id::ObjectId> compensated_operation_event_;
};

class MutationEnvelopeV1 {
 public:
  // InvalidArgument when the key fails validate_idempotency_key.
  static Result<MutationEnvelopeV1> make(ActorId actor, std::string idempotency_key,
                                         const digest::Digest& request_digest);
  void encode_into(canonical::Writer& out) const;
  // As OperationEnvelopeV1::decode_from.
  static Result<MutationEnvelopeV1> decode_from(HistoryReader& reader);

  const ActorId& actor() const { return actor_; }
  const std::string& idempotency_key() const { return idempotency_key_; }
  const digest::Digest& request_digest() const { return request_digest_; }

  friend bool operator==(const MutationEnvelopeV1&, const MutationEnvelopeV1&) = default;

 private:
  MutationEnvelopeV1(ActorId actor, std::string key, const digest::Digest& request_digest)
      : actor_(actor), idempotency_key_(std::move(key)), request_digest_(request_digest) {}

  ActorId actor_;
  std::string idempotency_key_;
  digest::Digest request_digest_;
};

}  // namespace quorl::history
