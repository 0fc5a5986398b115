/*
 * Answers two questions about the same graph with explicit stacks, so long chains cannot exhaust
 * the call stack. The full check is a depth-first walk that marks Changes as on the current path
 * or finished; the reachability test is a plain search from one Change.
 */
#include "ledger/replay/depends_on.hpp"

#include <cstdint>
#include <set>
#include <utility>

#include "base/text_format.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

Result<void> require_depends_on_acyclic(const DependsOnGraph& graph,
                                        const id::ObjectId& event_id) {
  enum class State : std::uint8_t { OnPath = 1, Finished = 2 };
  std::map<history::ChangeId, State> state;
  std::vector<std::pair<const history::ChangeId*, std::size_t>> stack;
  for (const auto& [subject, antecedents] : graph) {
    if (auto s = state.find(subject); s != state.end() && s->second == State::Finished) continue;
    state[subject] = State::OnPath;
    stack.emplace_back(&subject, 0);
    while (!stack.empty()) {
      // These references point into the stack's top entry and may dangle after the emplace_back
      // below, so they are taken afresh on each turn.
      auto& [change, next] = stack.back();
      const std::vector<history::ChangeId>& list = graph.at(*change);
      if (next == list.size()) {
        state[*change] = State::Finished;
        stack.pop_back();
        continue;
      }
      const history::ChangeId& antecedent = list[next++];
      auto seen = state.find(antecedent);
      if (seen != state.end() && seen->second == State::OnPath)
        return fail(invalid_history(event_id, format("depends_on relation graph contains a cycle through {}", antecedent)));
      if (seen != state.end()) continue;
      auto own = graph.find(antecedent);
      // An antecedent with no entry of its own has no outgoing edges, so no cycle can pass through
      // it.
      if (own == graph.end()) continue;
      state[antecedent] = State::OnPath;
      stack.emplace_back(&own->first, 0);
    }
  }
  return ok();
}

bool depends_on_reaches(const DependsOnGraph& graph,
                        const history::ChangeId& from, const history::ChangeId& target) {
  std::vector<history::ChangeId> stack{from};
  std::set<history::ChangeId> seen;
  while (!stack.empty()) {
    const history::ChangeId next = stack.back();
    stack.pop_back();
    if (next == target) return true;
    // Expanding a Change once keeps the search finite even on a cyclic graph.
    if (!seen.insert(next).second) continue;
    if (auto edges = graph.find(next); edges != graph.end())
      stack.insert(stack.end(), edges->second.begin(), edges->second.end());
  }
  return false;
}


}  // namespace quorl::ledger
