// The next page of an agent query: the selector being paged, the frozen
// snapshot every page of the chain is evaluated at, and how many results were
// already delivered. Its text form belongs to selector::encode_cursor.
#pragma once

#include <cstdint>

#include "agent_query/data.hpp"
#include "agent_query/selector.hpp"

namespace quorl::agent_query {

struct AgentQueryCursor {
  AgentSelectorV1 selector;
  AgentQuerySnapshot snapshot;
  std::uint64_t offset = 0;
  bool operator==(const AgentQueryCursor&) const = default;
};

}  // namespace quorl::agent_query
