/*
 * Decides descent by walking parent links, over Events in memory and over Checkpoints read from
 * the object store. Event questions go to the causal index when there is one and otherwise to a
 * graph search. A Checkpoint question runs in stages that depend on their order: collect the
 * ancestry not yet proven, reject cycles, number the new Checkpoints by generation, store those
 * numbers in the process memo, and finally search the proven part using generations to prune.
 */
#include "ledger/replay/descent.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/replay/process_memo.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// A null index is valid and means the answer is found by walking the map.
bool EventGraph::descends(const id::ObjectId& descendant, const id::ObjectId& ancestor) const {
  if (index != nullptr) return index->descends(descendant, ancestor);
  return event_descends_from(events, descendant, ancestor);
}

bool EventGraph::parents_form_antichain(const std::vector<id::ObjectId>& parents) const {
  if (index != nullptr) return index->antichain(parents);
  return event_parents_form_antichain(events, parents);
}

bool event_descends_from(const EventMap& events, const id::ObjectId& descendant, const id::ObjectId& ancestor) {
  if (descendant == ancestor) return true;
  auto found = events.find(descendant);
  // An unknown descendant has no parents to follow, so it descends from nothing but itself, which
  // the equality test above has already settled.
  if (found == events.end()) return false;
  std::vector<id::ObjectId> stack(found->second.parents());
  std::unordered_set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId next = stack.back();
    stack.pop_back();
    if (next == ancestor) return true;
    // Events can share ancestors through merges; without this set a shared history would be walked
    // once for each path leading to it.
    if (!visited.insert(next).second) continue;
    if (auto event = events.find(next); event != events.end())
      stack.insert(stack.end(), event->second.parents().begin(), event->second.parents().end());
  }
  return false;
}

// The search starts from the parents of the listed Events, not from the Events themselves, so that
// meeting a listed ID proves strict descent. For parents A and B where B's own parent is A, the
// stack starts with A on it and the answer is false. One search serves the whole list instead of
// one per pair.
bool event_parents_form_antichain(const EventMap& events, const std::vector<id::ObjectId>& parents) {
  if (parents.size() < 2) return true;
  const std::set<id::ObjectId> listed(parents.begin(), parents.end());
  std::vector<id::ObjectId> stack;
  for (const id::ObjectId& parent : parents)
    if (auto event = events.find(parent); event != events.end())
      stack.insert(stack.end(), event->second.parents().begin(), event->second.parents().end());
  std::unordered_set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId next = stack.back();
    stack.pop_back();
    if (listed.contains(next)) return false;
    if (!visited.insert(next).second) continue;
    if (auto event = events.find(next); event != events.end())
      stack.insert(stack.end(), event->second.parents().begin(), event->second.parents().end());
  }
  return true;
}

Result<void> require_causal_ancestor(const EventGraph& graph, const id::ObjectId& event, const id::ObjectId& ancestor,
                                     std::string_view reason) {
  if (graph.descends(event, ancestor)) return ok();
  return fail(Error::invalid_history(event, std::string(reason)));
}

Result<void> require_causal_ancestors(const EventGraph& graph, const id::ObjectId& event,
                                      const id::ObjectId& first_ancestor, std::string_view first_reason,
                                      const id::ObjectId& second_ancestor, std::string_view second_reason) {
  // A failure here returns at once, so the second requirement is not asked and its reason cannot
  // hide the first.
  QUORL_CHECK(require_causal_ancestor(graph, event, first_ancestor, first_reason));
  return require_causal_ancestor(graph, event, second_ancestor, second_reason);
}

namespace {

// The parents of a Checkpoint as the store holds it: the memo's copy when
// this process has read it before.
Result<std::vector<id::ObjectId>> checkpoint_parents(const repository::Repository& repo, ProcessMemo& memo,
                                                     const id::ObjectId& checkpoint_id) {
  if (const auto* facts = memo.checkpoint(checkpoint_id)) return facts->parents;
  store::ObjectStore::IdentifiedObject read = QUORL_TRY(repo.objects.read_identified(checkpoint_id));
  const auto* checkpoint = read.object.get<object::Checkpoint>();
  if (checkpoint == nullptr)
    return fail(Error::object_type_mismatch(checkpoint_id, id::ObjectKind::Checkpoint, read.object.kind()));
  // Reached only once the object is known to be a Checkpoint, so the memo gets no parents for an
  // object of another kind. Failed reads leave above and are not remembered either.
  memo.remember_parents(checkpoint_id, checkpoint->parents(), read.identity);
  return checkpoint->parents();
}

// The cycle check of a collected ancestry, over its Checkpoints in ascending
// ID order. Parents outside the map (ancestries already proven) are skipped.
Result<void> require_acyclic(const std::map<id::ObjectId, std::vector<id::ObjectId>>& parent_map) {
  enum class State : std::uint8_t { InProgress, Finished };
  std::unordered_map<id::ObjectId, State> state;
  struct Frame {
    // Both pointers refer to nodes of parent_map, which is not changed during the walk, so they
    // outlive any reallocation of the frame vector.
    const id::ObjectId* checkpoint;
    const std::vector<id::ObjectId>* parents;
    std::size_t next;
  };
  std::vector<Frame> frames;
  for (const auto& [root, root_parents] : parent_map) {
    if (state.contains(root)) continue;
    state[root] = State::InProgress;
    frames.push_back({&root, &root_parents, 0});
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next == top.parents->size()) {
        state[*top.checkpoint] = State::Finished;
        frames.pop_back();
        continue;
      }
      // The cursor moves on before a frame is pushed, because the push may reallocate and leave
      // `top` dangling. When the child is popped, its parent resumes at the next link.
      const id::ObjectId& parent = (*top.parents)[top.next++];
      auto seen = state.find(parent);
      if (seen != state.end()) {
        if (seen->second == State::InProgress)
          return fail(Error::invalid_checkpoint("Checkpoint parent graph contains a cycle"));
        continue;
      }
      auto listed = parent_map.find(parent);
      if (listed == parent_map.end()) continue;
      state[parent] = State::InProgress;
      frames.push_back({&listed->first, &listed->second, 0});
    }
  }
  return ok();
}

}  // namespace

Result<bool> checkpoint_graph_descends_from(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                            const id::ObjectId& ancestor) {
  ProcessMemo& memo = ProcessMemo::of(repo.objects);
  // Done before the walk so that recorded ancestries can already cut it short. A starting
  // Checkpoint with a known generation needs no record.
  if (const auto* start = memo.checkpoint(checkpoint); start == nullptr || !start->generation)
    memo.offer_recorded(repo);

  // Collection: the written walk over the whole ancestry, except that an
  // ancestry already proven whole is not walked again.
  std::vector<id::ObjectId> stack{checkpoint};
  std::unordered_set<id::ObjectId> visited;
  std::map<id::ObjectId, std::vector<id::ObjectId>> parent_map;
  std::vector<id::ObjectId> proven;  // proven ancestries met by the walk
  bool found = false;
  while (!stack.empty()) {
    const id::ObjectId next = stack.back();
    stack.pop_back();
    // Finding the ancestor does not stop the walk: a read error or a cycle elsewhere in the
    // ancestry must still be reported, whatever the answer would be.
    if (next == ancestor) found = true;
    if (!visited.insert(next).second) continue;
    // A known generation means the whole ancestry was already read and found acyclic, so the walk
    // stops here and leaves this ID for the search at the end.
    if (const auto* facts = memo.checkpoint(next); facts != nullptr && facts->generation) {
      proven.push_back(next);
      continue;
    }
    std::vector<id::ObjectId> parents = QUORL_TRY(checkpoint_parents(repo, memo, next));
    stack.insert(stack.end(), parents.begin(), parents.end());
    parent_map.emplace(next, std::move(parents));
  }
  // Must pass before generations are computed: on a cycle the loop below would keep pushing
  // parents that wait for each other and never end.
  QUORL_CHECK(require_acyclic(parent_map));

  // Generations of the newly proven Checkpoints, parents first.
  std::unordered_map<id::ObjectId, std::uint64_t> generation;
  // Looks first among the numbers computed in this call, then in the memo; nullopt means the
  // Checkpoint has still to be numbered.
  auto generation_of = [&](const id::ObjectId& c) -> std::optional<std::uint64_t> {
    if (auto g = generation.find(c); g != generation.end()) return g->second;
    if (const auto* facts = memo.checkpoint(c); facts != nullptr && facts->generation) return facts->generation;
    return std::nullopt;
  };
  for (const auto& [root, root_parents] : parent_map) {
    std::vector<const id::ObjectId*> pending{&root};
    while (!pending.empty()) {
      const id::ObjectId& c = *pending.back();
      if (generation_of(c)) {
        pending.pop_back();
        continue;
      }
      const std::vector<id::ObjectId>& parents = parent_map.at(c);
      // A Checkpoint without parents gets 0, any other one more than its highest parent: parents
      // at 0 and 2 give 3. So a descendant's number is strictly above that of each of its
      // ancestors.
      std::uint64_t g = 0;
      bool ready = true;
      for (const id::ObjectId& parent : parents) {
        auto pg = generation_of(parent);
        if (!pg) {
          // The parent had no generation, so the walk collected it and the lookup finds it. `c`
          // stays on the stack beneath and is computed when it comes up again with its parents
          // numbered.
          pending.push_back(&parent_map.find(parent)->first);
          ready = false;
        } else {
          g = std::max(g, *pg + 1);
        }
      }
      if (ready) {
        generation.emplace(c, g);
        pending.pop_back();
      }
    }
  }
  // A generation is remembered only where every parent's is: a Checkpoint
  // with a remembered generation has its whole ancestry in the memo.
  {
    std::vector<std::pair<std::uint64_t, id::ObjectId>> by_generation;
    by_generation.reserve(generation.size());
    for (const auto& [c, g] : generation) by_generation.emplace_back(g, c);
    // Parents have lower generations than their children, so ascending order offers them to the
    // memo first and the check below can see them.
    std::sort(by_generation.begin(), by_generation.end());
    for (const auto& [g, c] : by_generation) {
      const auto* facts = memo.checkpoint(c);
      // A Checkpoint the memo does not hold is passed over, and its children then fail the
      // parents_known test, so the gap spreads upward instead of breaking the rule.
      if (facts == nullptr) continue;
      bool parents_known = true;
      for (const id::ObjectId& parent : facts->parents) {
        const auto* pf = memo.checkpoint(parent);
        parents_known = parents_known && pf != nullptr && pf->generation;
      }
      if (parents_known) memo.remember_generation(c, g);
    }
  }
  if (found) return true;

  // Not met by the walk: it can still lie below a proven ancestry. Every
  // ancestor of a proven Checkpoint is proven, and lies at a lower generation.
  const auto* target = memo.checkpoint(ancestor);
  // Were the target below a proven Checkpoint, it would have a generation too, so lacking one
  // settles the answer.
  if (target == nullptr || !target->generation) return false;
  const std::uint64_t target_generation = *target->generation;
  std::unordered_set<id::ObjectId> seen;
  while (!proven.empty()) {
    const id::ObjectId next = proven.back();
    proven.pop_back();
    if (next == ancestor) return true;
    if (!seen.insert(next).second) continue;
    const auto* facts = memo.checkpoint(next);
    // Only a higher generation can have the target below it. With the target at 4, a different
    // Checkpoint at 4 or lower is dropped and one at 5 is expanded. The equality test has to come
    // first, since the target itself would be dropped here.
    if (*facts->generation <= target_generation) continue;
    proven.insert(proven.end(), facts->parents.begin(), facts->parents.end());
  }
  return false;
}

Result<bool> checkpoint_descends_from(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                      const id::ObjectId& ancestor) {
  // The ancestor is inspected first, so its error is the one returned when both are bad. Equal IDs
  // are inspected once.
  QUORL_CHECK(checkpoint::inspect_checkpoint(repo, ancestor));
  if (checkpoint != ancestor) QUORL_CHECK(checkpoint::inspect_checkpoint(repo, checkpoint));
  return checkpoint_graph_descends_from(repo, checkpoint, ancestor);
}

}  // namespace quorl::ledger
