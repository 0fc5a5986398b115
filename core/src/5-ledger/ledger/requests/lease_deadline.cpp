/*
 * Adds a TTL to an observed Timestamp to get a Lease's deadline, and checks a given deadline by
 * subtracting the observation again; only the check enforces the range of 1 to 86,400 seconds.
 */
#include "ledger/requests/lease_deadline.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::ledger {

using error::Error;

Result<history::Timestamp> lease_deadline(const history::Timestamp& observation, std::uint32_t ttl_seconds) {
  std::int64_t seconds = 0;
  if (__builtin_add_overflow(observation.seconds, static_cast<std::int64_t>(ttl_seconds), &seconds))
    return fail(Error::invalid_argument("Lease expiration Timestamp overflows"));
  return history::Timestamp::make(seconds, observation.nanoseconds);
}

Result<void> validate_lease_deadline(const history::Timestamp& observation, const history::Timestamp& deadline) {
  if (deadline.nanoseconds != observation.nanoseconds)
    return fail(
        Error::invalid_argument("Lease expiration must be an exact whole-second delta from its lifecycle observation"));
  // The difference of two 64-bit values may not fit in 64 bits, so it is taken in 128. Seconds 100
  // and 86,500 give 86,400, which passes; 86,501 is refused.
  const __int128 delta = static_cast<__int128>(deadline.seconds) - static_cast<__int128>(observation.seconds);
  if (delta < 1) return fail(Error::invalid_argument("Lease expiration must be later than its lifecycle observation"));
  if (delta > kMaxLeaseTtlSeconds)
    return fail(Error::invalid_argument(
        format("Lease expiration is more than {} seconds after its lifecycle observation", kMaxLeaseTtlSeconds)));
  return ok();
}

}  // namespace quorl::ledger
