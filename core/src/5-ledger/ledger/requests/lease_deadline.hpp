// Lease deadlines: a Lease's expiry is always a whole number of seconds, 1 to
// 86,400, after the lifecycle Event that set it (acquisition or renewal), with
// the same nanoseconds. Writers compute it from a TTL; the replay checks every
// recorded one, and recovers the TTL from it for the request digest.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "history/timestamp.hpp"

namespace quorl::ledger {

inline constexpr std::uint32_t kMaxLeaseTtlSeconds = 86'400;

// `observation` plus `ttl_seconds` whole seconds: InvalidArgument "Lease
// expiration Timestamp overflows" when the seconds overflow, and the
// Timestamp's own refusal of its nanoseconds.
Result<history::Timestamp> lease_deadline(const history::Timestamp& observation, std::uint32_t ttl_seconds);

// InvalidArgument, in this order: "Lease expiration must be an exact
// whole-second delta from its lifecycle observation" (nanoseconds differ),
// "Lease expiration must be later than its lifecycle observation" (less than
// one second later), "Lease expiration is more than 86400 seconds after its
// lifecycle observation".
Result<void> validate_lease_deadline(const history::Timestamp& observation, const history::Timestamp& deadline);

}  // namespace quorl::ledger
