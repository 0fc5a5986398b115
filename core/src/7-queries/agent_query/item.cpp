/*
 * Names a record's kind by using the variant's index in a table, so the names must stand in the
 * order of the alternatives.
 */
#include "agent_query/item.hpp"

#include <iterator>

namespace quorl::agent_query {

std::string_view record_kind(const AgentQueryRecord& record) {
  static constexpr std::string_view kNames[] = {"change",   "run",      "checkpoint", "event",    "candidate",
                                                "evidence", "decision", "path",       "canonical"};
  // Catches a missing or extra name, but not two names in swapped places.
  static_assert(std::size(kNames) == std::variant_size_v<AgentQueryRecord>);
  return kNames[record.index()];
}

}  // namespace quorl::agent_query
