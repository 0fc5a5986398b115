// Rank selection: the identifier of the matching operation at a given rank,
// in ascending identifier order, in constant memory.
//
// A radix search over the 32 identifier bytes: each pass walks the whole
// namespace once, counting the matching operations under the prefix fixed so
// far by their next byte, and keeps one sample identifier per byte value. The
// rank then falls into one bucket; a bucket of exactly one operation is the
// answer, a larger one fixes one more prefix byte for the next pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "local_operation/storage.hpp"
#include "local_operation/walk.hpp"

namespace quorl::local_operation {

inline constexpr std::uint16_t kDefaultListLimit = 100;
inline constexpr std::uint16_t kMaxListLimit = 1000;

// The query of a list. Rank selection uses only the two filters.
struct LocalOperationFilter {
  std::optional<std::string> command_family;  // equal byte for byte
  std::optional<LocalOperationRecoveryState> recovery_state;
  std::optional<LocalOperationId> after;  // strictly greater; need not exist
  std::uint16_t limit = kDefaultListLimit;
};

// Whether a view passes the family and state filters.
bool matches_filter(const LocalOperationFilter& filter, const LocalOperationView& view);

struct RankSelection {
  std::optional<LocalOperationId> id;  // none when the rank is not below the total
  std::uint64_t total = 0;             // matching operations, counted in the first pass
};

// Under the caller's namespace lock.
Result<RankSelection> select_matching_rank(const ControlDirectory& control, const LockedNamespace& root,
                                           const LocalOperationFilter& filter, std::uint64_t rank);

}  // namespace quorl::local_operation
