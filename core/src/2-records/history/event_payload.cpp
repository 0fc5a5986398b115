/*
 * Resolves what depends on the variant a payload holds (its type, its mutation envelope, its
 * header code) and supplies the two steps that give a wrapped effect its envelope back:
 * derived_mutation() builds it from the operation, decode_effect_mutation() hands it to the field
 * reader.
 */
#include "history/event_payload.hpp"

#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {

EventType EventPayload::event_type() const {
  return visit(
      [](const auto& payload) {
        if constexpr (std::same_as<std::remove_cvref_t<decltype(payload)>, OperationCommitted>)
          return payload.effect->event_type();
        else
          return payload.kType;
      });
}

const MutationEnvelopeV1* EventPayload::mutation_envelope() const {
  return visit(
      [](const auto& payload) -> const MutationEnvelopeV1* {
        using T = std::remove_cvref_t<decltype(payload)>;
        // The wrapper has to be ruled out first, since it has no kType for the next condition to
        // look up.
        if constexpr (std::same_as<T, OperationCommitted>)
          return nullptr;
        else if constexpr (info(T::kType).request_digest == RequestDigestHome::kMutation)
          return &payload.mutation;
        else
          return nullptr;
      });
}

// CapturePolicySet gives 16 when bare and 25 when wrapped.
std::uint8_t EventPayload::wire_code() const {
  return is_operation_committed() ? kOperationCommittedWireCode : code(event_type());
}

Result<MutationEnvelopeV1> decode_effect_mutation(HistoryReader& reader,
                                                  const std::optional<MutationEnvelopeV1>& derived) {
  if (derived) return *derived;
  return MutationEnvelopeV1::decode_from(reader);
}

Result<MutationEnvelopeV1> derived_mutation(const OperationEnvelopeV1& operation) {
  return MutationEnvelopeV1::make(operation.actor(), operation.idempotency_key(), operation.request_digest());
}

}  // namespace quorl::history
