// IntegrationPathBudget: the bytes of path text one Integration computation
// may form and keep. Every path a computation builds (flattened maps, the
// Conflicts and derivations it retains, the sets of the rename pass) is
// charged here before it is kept, so a tree of many long paths fails with a
// named bound instead of exhausting memory.
//
// Invariants: the charged total only grows and saturates at 2^64 - 1; under
// algorithm version 1 nothing is ever charged and nothing ever fails, so
// Integrations recorded before the bound existed compute as they did. Under
// any other version a charge that takes the total above 268,435,456 fails
// with QueryLimitExceeded "integration_path_bytes" and the total keeps its
// new value.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorl::integration {

inline constexpr std::uint64_t kMaxIntegrationPathBytes = 268'435'456;
inline constexpr std::string_view kIntegrationPathBytesBound = "integration_path_bytes";

// An ordered set of raw paths, ascending by bytes (a proper prefix first).
using PathSet = std::set<std::string, std::less<>>;

class IntegrationPathBudget {
 public:
  explicit IntegrationPathBudget(std::uint16_t algorithm_version) : algorithm_version_(algorithm_version) {}

  // Adds `bytes` (saturating) unless the version is 1; QueryLimitExceeded
  // once the total passes the maximum.
  Result<void> charge(std::uint64_t bytes);
  // Charges the length of `path`, then returns an owned copy of it.
  Result<std::string> copy(std::string_view path);
  // Adds `path` to `set`: nothing (and no charge) when it is already there,
  // else its length is charged first and a copy inserted.
  Result<void> insert(PathSet& set, std::string_view path);

  std::uint64_t charged() const { return charged_; }
  std::uint16_t algorithm_version() const { return algorithm_version_; }

  friend bool operator==(const IntegrationPathBudget&, const IntegrationPathBudget&) = default;

 private:
  std::uint64_t charged_ = 0;
  std::uint16_t algorithm_version_;
};

}  // namespace quorl::integration
