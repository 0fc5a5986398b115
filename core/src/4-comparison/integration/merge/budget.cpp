/*
 * Keeps one running total of path bytes; copying a path and adding one to a set both charge it
 * first, so a refused path is neither copied nor inserted.
 */
#include "integration/merge/budget.hpp"

#include <limits>

#include "error/error.hpp"

namespace quorl::integration {

Result<void> IntegrationPathBudget::charge(std::uint64_t bytes) {
  if (algorithm_version_ == 1) return ok();
  // With charged_ at 2^64 - 3 the room is 2, so a charge of 5 saturates and fails below instead of
  // wrapping to a small total.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - charged_;
  charged_ = bytes > room ? std::numeric_limits<std::uint64_t>::max() : charged_ + bytes;
  if (charged_ > kMaxIntegrationPathBytes)
    return fail(error::Error::query_limit_exceeded(kIntegrationPathBytesBound, charged_, kMaxIntegrationPathBytes));
  return ok();
}

Result<std::string> IntegrationPathBudget::copy(std::string_view path) {
  QUORL_CHECK(charge(path.size()));
  return std::string(path);
}

Result<void> IntegrationPathBudget::insert(PathSet& set, std::string_view path) {
  if (set.contains(path)) return ok();
  QUORL_CHECK(charge(path.size()));
  set.emplace(path);
  return ok();
}

}  // namespace quorl::integration
