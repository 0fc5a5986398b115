/*
 * Prepares the values a history write needs around its Event. A request is matched against the
 * recorded mutations by Actor and key, and a match gives back the identity of the Event already
 * recorded. A clock reading becomes a distance from the epoch, and that distance a Timestamp
 * rounded down to a whole second plus nanoseconds. A semantic payload is wrapped under an
 * operation envelope, which can be derived from the payload's own mutation envelope. Nothing here
 * writes to the repository.
 */
#include "ledger/append/event_inputs.hpp"

#include <time.h>

#include <limits>

#include "error/error.hpp"
#include "idempotency/idempotency.hpp"
#include "repository/repository.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

constexpr std::string_view kClockOutOfRange = "system clock is outside the supported Timestamp range";
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// The recorded step of the replay frame over history: the Event recorded
// under the request's (Actor, key), if its type and digest are the request's.
template <class Envelope>
Result<std::optional<id::ObjectId>> event_recorded_under_key(const ActorMutations& mutations,
                                                             history::EventType type, const Envelope& request) {
  // The search uses only the Actor and key, so a key used again with another type or digest is
  // still found and reaches the comparison below, instead of passing as a new request.
  const std::optional<MutationRecord> found = mutations.find(request.actor(), request.idempotency_key());
  if (!found) return std::nullopt;
  const bool same = found->event_type == history::code(type) && found->request_digest == request.request_digest();
  QUORL_CHECK(idempotency::require_same_request(
      same, [&] { return Error::idempotency_key_conflict(request.actor(), request.idempotency_key()); }));
  return found->event_id;
}

}  // namespace

Result<std::optional<id::ObjectId>> replayed_mutation(const ActorMutations& mutations, history::EventType type,
                                                      const history::MutationEnvelopeV1& request) {
  return event_recorded_under_key(mutations, type, request);
}

Result<std::optional<id::ObjectId>> replayed_operation(const ActorMutations& mutations, history::EventType type,
                                                       const history::OperationEnvelopeV1& request) {
  // Checked before the lookup, so that an invalid key is an error and not an empty answer, which
  // would read as a new request.
  QUORL_CHECK(idempotency::require_key(idempotency::KeyFamily::Mutation, request.idempotency_key()));
  return event_recorded_under_key(mutations, type, request);
}

Result<history::MutationEnvelopeV1> mutation_for_run(const HeldMap<history::RunId, RunRecord>& runs,
                                                     const history::RunId& run, std::string idempotency_key,
                                                     const digest::Digest& request_digest) {
  auto found = runs.find(run);
  if (found == runs.end()) return fail(Error::run_not_found(run));
  // The Actor is taken from the Run's record and not from the caller, so the retry lookup searches
  // under the Actor the Run belongs to.
  return history::MutationEnvelopeV1::make(found->second.run.actor(), std::move(idempotency_key), request_digest);
}

Result<history::Nonce> random_nonce(const repository::Repository& repo) {
  history::Nonce nonce{};
  if (auto filled = unix_fs::fill_random(nonce); !filled)
    return fail(Error::io("generate a history nonce for", repo.control_path, filled.error()));
  return nonce;
}

Result<history::Timestamp> timestamp_from_epoch_distance(bool before_epoch, std::uint64_t seconds,
                                                         std::uint32_t nanoseconds, std::string_view path) {
  // Kept unsigned, so that `seconds` is compared with it before any cast to a signed value.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!before_epoch) {
    if (seconds > kMax) return fail(Error::invalid_repository(std::string(path), std::string(kClockOutOfRange)));
    return history::Timestamp::make(static_cast<std::int64_t>(seconds), nanoseconds);
  }
  // A whole second needs no rounding, so a distance of kMax is still accepted here. The branch
  // below adds one second first and therefore stops at kMax - 1; both reach down to -kMax.
  if (nanoseconds == 0) {
    if (seconds > kMax) return fail(Error::invalid_argument(std::string(kClockOutOfRange)));
    return history::Timestamp::make(-static_cast<std::int64_t>(seconds), 0);
  }
  // Rounded down: the second before, and the rest of it.
  if (seconds >= kMax) return fail(Error::invalid_argument(std::string(kClockOutOfRange)));
  // Example: 1.25 s before the epoch arrives as seconds 1 and nanoseconds 250,000,000, and becomes
  // second -2 plus 750,000,000. The subtraction is unsigned, so `nanoseconds` must not exceed
  // kNanosPerSecond.
  return history::Timestamp::make(-static_cast<std::int64_t>(seconds + 1), kNanosPerSecond - nanoseconds);
}

Result<history::Timestamp> current_timestamp(std::string_view path) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto nanos = static_cast<std::uint32_t>(now.tv_nsec);
  if (now.tv_sec >= 0) return timestamp_from_epoch_distance(false, static_cast<std::uint64_t>(now.tv_sec), nanos, path);
  // Before the epoch the clock holds the second before and the rest of it;
  // the distance is counted back from the epoch.
  const std::uint64_t whole = static_cast<std::uint64_t>(-(now.tv_sec + 1));
  // `whole` was negated from tv_sec + 1, because negating the smallest second itself would
  // overflow; the second left out is added back here, in unsigned arithmetic. Example: tv_sec -2
  // with nanos 0 gives whole 1 and a distance of 2.
  if (nanos == 0) return timestamp_from_epoch_distance(true, whole + 1, 0, path);
  // Example: tv_sec -2 with nanos 750,000,000 gives whole 1 and a rest of 250,000,000, which the
  // rounding down turns back into the same pair.
  return timestamp_from_epoch_distance(true, whole, kNanosPerSecond - nanos, path);
}

history::EventPayload operation_payload(history::OperationEnvelopeV1 envelope, history::EventPayload semantic) {
  return history::OperationCommitted{std::move(envelope), history::EffectBox(std::move(semantic))};
}

Result<history::EventPayload> operation_payload_for_mutation(history::EventPayload semantic,
                                                             const std::optional<id::ObjectId>& compensated) {
  // Points into `semantic`, so the envelope has to be built from it before `semantic` is moved
  // into the wrapper.
  const history::MutationEnvelopeV1* mutation = semantic.mutation_envelope();
  if (mutation == nullptr) return fail(Error::invalid_argument("operation effect has no mutation envelope"));
  history::OperationEnvelopeV1 envelope = QUORL_TRY(history::OperationEnvelopeV1::make(
      mutation->actor(), mutation->idempotency_key(), mutation->request_digest(), compensated));
  return operation_payload(std::move(envelope), std::move(semantic));
}

}  // namespace quorl::ledger
