// The lease scope value: a repository-relative path that a Lease or an Intent
// Reservation covers, either exactly or with everything below it.
//
// Scopes order by kind code first (every Exact before every Prefix), then by
// path bytes compared unsigned, a proper prefix first.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace quorl::lease {

enum class LeaseScopeKind : std::uint8_t { Exact = 1, Prefix = 2 };

struct LeaseScope {
  LeaseScopeKind kind;
  std::string path;  // raw bytes, not necessarily UTF-8; empty only for the root prefix

  friend auto operator<=>(const LeaseScope&, const LeaseScope&) = default;
  friend bool operator==(const LeaseScope&, const LeaseScope&) = default;
};

}  // namespace quorl::lease
