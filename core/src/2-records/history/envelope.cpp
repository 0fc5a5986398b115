/*
 * Encodes and decodes the two envelopes carried inside Event payloads. Both work on a Writer or
 * HistoryReader owned by the enclosing codec, so they append to or consume from a stream in
 * progress and must be called at the right point in it. Each decoder checks the version, reads the
 * fields and passes them to make(), which applies the same key rule as for new envelopes.
 */
#include "history/envelope.hpp"

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/common.hpp"
#include "history/reader.hpp"
#include "idempotency/idempotency.hpp"

namespace quorl::history {
namespace {

// Shared by both envelopes and used by encoders and decoders alike, so changing it alters both
// formats at once and makes bytes already written with 1 unreadable.
constexpr std::uint8_t kVersion = 1;

// The version byte under `label`; "unsupported {which} envelope version {v}"
// for anything but 1.
Result<void> read_version(HistoryReader& reader, std::string_view label, std::string_view which) {
  // The version governs the layout of what follows, so it has to be judged before any other field
  // is interpreted.
  const std::uint8_t version = QUORL_TRY(reader.read_u8(label));
  if (version != kVersion)
    return fail(invalid_encoding(format("unsupported {} envelope version {}", which, version)));
  return ok();
}

}  // namespace

Result<OperationEnvelopeV1> OperationEnvelopeV1::make(ActorId actor, std::string idempotency_key,
                                                      const digest::Digest& request_digest,
                                                      std::optional<id::ObjectId> compensated_operation_event) {
  QUORL_CHECK(idempotency::require_key(idempotency::KeyFamily::Mutation, idempotency_key));
  // Only the digest is encoded, so another kind accepted here would come back from the decoder as
  // an Event.
  if (compensated_operation_event)
    QUORL_CHECK(require_object_kind(compensated_operation_event->kind, id::ObjectKind::Event,
                                    "compensated operation Event"));
  return OperationEnvelopeV1(actor, std::move(idempotency_key), request_digest, compensated_operation_event);
}

void OperationEnvelopeV1::encode_into(canonical::Writer& out) const {
  // With a 10-byte key this line writes 1 + 32 + 4 + 10 + 32 = 79 bytes; the presence byte makes
  // 80, and a compensated Event 112.
  out.u8(kVersion).raw(actor_.digest()).bytes(idempotency_key_).raw(request_digest_);
  out.presence(compensated_operation_event_.has_value());
  if (compensated_operation_event_) out.raw(compensated_operation_event_->digest);
}

Result<OperationEnvelopeV1> OperationEnvelopeV1::decode_from(HistoryReader& reader) {
  QUORL_CHECK(read_version(reader, "operation envelope version", "operation"));
  const auto actor = QUORL_TRY(reader.read_array<32>("operation Actor digest"));
  std::string key = QUORL_TRY(reader.read_string("operation idempotency key", idempotency::kMaxKeyBytes));
  const auto request = QUORL_TRY(reader.read_array<32>("operation request digest"));
  // No finish() follows this read, because further payload fields may come after the envelope.
  const auto compensated = QUORL_TRY(reader.read_optional_digest("compensated operation Event digest"));
  std::optional<id::ObjectId> compensated_id;
  // The stored digest has no kind; its position in the envelope supplies it.
  if (compensated) compensated_id = id::ObjectId{id::ObjectKind::Event, *compensated};
  auto envelope = make(ActorId::from_digest(actor), std::move(key), request, compensated_id);
  // A refusal by make() is InvalidArgument, so it is converted to the decoders' error before it
  // leaves.
  if (!envelope) return fail(wrap_decode_failure(envelope.error()));
  return envelope;
}

Result<MutationEnvelopeV1> MutationEnvelopeV1::make(ActorId actor, std::string idempotency_key,
                                                    const digest::Digest& request_digest) {
  QUORL_CHECK(idempotency::require_key(idempotency::KeyFamily::Mutation, idempotency_key));
  return MutationEnvelopeV1(actor, std::move(idempotency_key), request_digest);
}

void MutationEnvelopeV1::encode_into(canonical::Writer& out) const {
  // Has no presence byte, unlike the operation form, so a 10-byte key gives 79 bytes in all.
  out.u8(kVersion).raw(actor_.digest()).bytes(idempotency_key_).raw(request_digest_);
}

Result<MutationEnvelopeV1> MutationEnvelopeV1::decode_from(HistoryReader& reader) {
  // Both forms begin with the same version byte and nothing in the bytes tells them apart; the
  // enclosing codec must know which decoder to call.
  QUORL_CHECK(read_version(reader, "mutation envelope version", "mutation"));
  const auto actor = QUORL_TRY(reader.read_array<32>("mutation Actor digest"));
  std::string key = QUORL_TRY(reader.read_string("mutation idempotency key", idempotency::kMaxKeyBytes));
  const auto request = QUORL_TRY(reader.read_array<32>("mutation request digest"));
  auto envelope = make(ActorId::from_digest(actor), std::move(key), request);
  if (!envelope) return fail(wrap_decode_failure(envelope.error()));
  return envelope;
}

}  // namespace quorl::history
