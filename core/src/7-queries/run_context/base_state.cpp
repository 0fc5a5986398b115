/*
 * Places a base Checkpoint relative to `main` by walking parent links, then counts the acceptances
 * since the base was last a target. base_state builds the parent map once and calls descends_from
 * at most twice, with the arguments swapped, so the second walk runs only when the first finds no
 * path. The count comes from the selections list alone and does not depend on the relation.
 */
#include "run_context/base_state.hpp"

#include <set>

#include "error/error.hpp"

namespace quorl::run_context {

Result<bool> descends_from(const ParentMap& parents, const id::ObjectId& descendant, const id::ObjectId& ancestor,
                           std::uint64_t maximum) {
  if (descendant == ancestor) return true;
  const auto start = parents.find(descendant);
  // A descendant absent from the map has no known parents, so the answer is false rather than an
  // error.
  if (start == parents.end()) return false;
  std::vector<id::ObjectId> stack = start->second;
  std::set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId current = stack.back();
    stack.pop_back();
    // Tested before the budget, so an ancestor popped when the visited set is already full still
    // gives true. With maximum 2, a third distinct Checkpoint that is not the ancestor fails.
    if (current == ancestor) return true;
    if (visited.contains(current)) continue;
    if (visited.size() >= maximum) return fail(error::Error::query_budget_exceeded(visited.size(), maximum));
    visited.insert(current);
    if (const auto found = parents.find(current); found != parents.end())
      stack.insert(stack.end(), found->second.begin(), found->second.end());
  }
  return false;
}

Result<RunBaseState> base_state(const agent_query::AgentQueryData& data, const id::ObjectId& base) {
  const ParentMap parents = data.checkpoint_parent_map();
  RunBaseState state;
  state.base_checkpoint_id = base;
  std::vector<id::ObjectId> supporting_events;
  if (!data.main_ref) {
    state.relation = BaseStaleness::Unborn;
  } else {
    const id::ObjectId& main = data.main_ref->target_checkpoint_id;
    state.main_checkpoint_id = main;
    supporting_events.push_back(data.main_ref->update_event_id);
    if (main == base)
      state.relation = BaseStaleness::Current;
    else if (QUORL_TRY(descends_from(parents, main, base)))
      state.relation = BaseStaleness::AncestorOfMain;
    else if (QUORL_TRY(descends_from(parents, base, main)))
      state.relation = BaseStaleness::DescendantOfMain;
    else
      state.relation = BaseStaleness::Diverged;
  }
  // The latest acceptance that targeted the base, counted from the end.
  const std::size_t n = data.selections.size();
  for (std::size_t i = n; i > 0; --i)
    if (data.selections[i - 1].target_checkpoint_id == base) {
      // With n = 5 and the latest match at index 2, i is 3 and the result is 2. Without a match
      // the field keeps its initial value.
      state.canonical_transitions_behind = n - i;
      break;
    }
  state.classification = agent_query::ClaimClassification::derived(
      agent_query::EpistemicClass::Derived, std::move(supporting_events), {base}, "checkpoint_ancestry_staleness", 1);
  return state;
}

}  // namespace quorl::run_context
