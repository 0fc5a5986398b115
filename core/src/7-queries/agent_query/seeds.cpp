/*
 * Evaluates a selector over the loaded data and returns the complete list of matching seeds.
 * select_seeds sends each selector type to its own function, which walks one of the loaded lists
 * and emits matches in that list's order; nothing is sorted here, so page offsets depend on the
 * order of the loaded data. Different filters must all hold, while the values within one filter
 * are alternatives. The repository is read only for questions about paths, and a failure anywhere
 * discards the seeds found so far.
 */
#include "agent_query/seeds.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/overloaded.hpp"
#include "diff/targeted.hpp"
#include "error/error.hpp"

namespace quorl::agent_query {

namespace {

using Seeds = std::vector<AgentQuerySeed>;

// An empty list accepts everything, which is how an unused filter is expressed; otherwise a single
// equal value is enough.
template <class T>
bool listed(const std::vector<T>& list, const T& value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

// For fields that may be absent: an element without the value passes an empty filter but fails any
// filter that names something.
template <class T>
bool listed(const std::vector<T>& list, const std::optional<T>& value) {
  if (list.empty()) return true;
  return value && std::find(list.begin(), list.end(), *value) != list.end();
}

AgentPathState state_of(diff::DiffKind kind) {
  switch (kind) {
    case diff::DiffKind::Added: return AgentPathState::Added;
    case diff::DiffKind::Removed: return AgentPathState::Deleted;
    case diff::DiffKind::Modified: return AgentPathState::Modified;
    case diff::DiffKind::TypeChanged: return AgentPathState::TypeChanged;
    case diff::DiffKind::ExecutableChanged: return AgentPathState::ExecutableChanged;
  }
  // A difference of a kind with no case above is still a difference, so it is reported as
  // Modified.
  return AgentPathState::Modified;
}

// The path must differ between the base and an existing result.
Result<bool> changed_between(const repository::Repository& repo, const std::optional<origin::QueryPath>& path,
                             const id::ObjectId& base, const std::optional<id::ObjectId>& result) {
  // Without a path filter everything passes and the repository is not read. With one, a Run that
  // has no result yet cannot match, as there is nothing to compare its base with.
  if (!path) return true;
  if (!result) return false;
  const auto change = QUORL_TRY(diff::diff_checkpoint_path_targeted(repo, base, *result, path->bytes()));
  return change.has_value();
}

// Each given anchor, `ancestor_of` first, must be a key of the graph.
Result<void> anchors_known(const ParentGraph& graph, const std::optional<id::ObjectId>& ancestor_of,
                           const std::optional<id::ObjectId>& descendant_of) {
  // Without this check an unknown anchor would look like one that is related to nothing, and the
  // query would return an empty result instead of an error. The loop holds pointers to the
  // optionals, hence the double dereference.
  for (const auto* anchor : {&ancestor_of, &descendant_of})
    if (*anchor && !graph.contains(**anchor)) return fail(error::Error::object_not_found(**anchor));
  return {};
}

// Both anchor tests of one element, each run whatever the other answered.
Result<bool> between_anchors(const ParentGraph& graph, const id::ObjectId& element,
                             const std::optional<id::ObjectId>& ancestor_of,
                             const std::optional<id::ObjectId>& descendant_of) {
  // The graph call stands left of `&& keep` so that short-circuiting cannot skip it; a walk that
  // exceeds its budget is therefore reported even for an element already ruled out.
  bool keep = true;
  // The argument order gives the direction: here the anchor must descend from the element, below
  // the element must descend from the anchor. An anchor counts as related to itself. In a chain A,
  // B, C with C youngest, ancestor_of C with descendant_of B keeps B and C.
  if (ancestor_of) keep = QUORL_TRY(graph_descends_from(graph, *ancestor_of, element)) && keep;
  if (descendant_of) keep = QUORL_TRY(graph_descends_from(graph, element, *descendant_of)) && keep;
  return keep;
}

Result<Seeds> changes(const AgentQueryData& data, const ChangeSelectorV1& f) {
  Seeds out;
  for (const ledger::ChangeView& change : data.changes)
    if (listed(f.change_ids, change.change_id) && listed(f.creator_actor_ids, change.created_by_actor_id) &&
        listed(f.statuses, change.status))
      out.emplace_back(AgentEntityRef(ChangeRef{change.change_id}));
  return out;
}

Result<Seeds> runs(const repository::Repository& repo, const AgentQueryData& data, const RunSelectorV1& f) {
  // Index from Run to Candidate, so the status filter needs no inner scan. The pointers refer into
  // data.candidates, which stays unchanged during the loop.
  std::map<history::RunId, const ledger::CandidateView*> candidates;
  for (const ledger::CandidateView& candidate : data.candidates) candidates[candidate.run_id] = &candidate;
  Seeds out;
  for (const ledger::RunView& run : data.runs) {
    // Tests on the view's own fields come first, so the path comparison, which reads the
    // repository, runs only for Runs that passed everything else.
    if (!listed(f.run_ids, run.run_id) || !listed(f.change_ids, run.change_id) || !listed(f.actor_ids, run.actor_id) ||
        !listed(f.statuses, run.status) || !listed(f.modes, run.mode))
      continue;
    // A Run without a Candidate fails any candidate status filter but is kept when that filter is
    // empty.
    if (!f.candidate_statuses.empty()) {
      const auto found = candidates.find(run.run_id);
      if (found == candidates.end() || !listed(f.candidate_statuses, found->second->status)) continue;
    }
    if (!exact_result_evidence_matches(data.evidence, run.run_id, run.result_checkpoint_id, f.exact_evidence_types,
                                       f.exact_evidence_results))
      continue;
    if (!QUORL_TRY(changed_between(repo, f.changed_path, run.base_checkpoint_id, run.result_checkpoint_id))) continue;
    out.emplace_back(AgentEntityRef(RunRef{run.run_id}));
  }
  return out;
}

Result<Seeds> candidates(const repository::Repository& repo, const AgentQueryData& data,
                         const CandidateSelectorV1& f) {
  Seeds out;
  // Follows the same order as Run selection, with cheap tests before the path comparison. A
  // Candidate has no id of its own here and is referred to by its Run.
  for (const ledger::CandidateView& candidate : data.candidates) {
    if (!listed(f.run_ids, candidate.run_id) || !listed(f.change_ids, candidate.change_id) ||
        !listed(f.actor_ids, candidate.actor_id) || !listed(f.statuses, candidate.status))
      continue;
    if (!exact_result_evidence_matches(data.evidence, candidate.run_id, candidate.result_checkpoint_id,
                                       f.exact_evidence_types, f.exact_evidence_results))
      continue;
    if (!QUORL_TRY(changed_between(repo, f.changed_path, candidate.base_checkpoint_id, candidate.result_checkpoint_id)))
      continue;
    out.emplace_back(AgentEntityRef(CandidateRef{candidate.run_id}));
  }
  return out;
}

Result<Seeds> checkpoints(const repository::Repository& repo, const AgentQueryData& data,
                          const CheckpointSelectorV1& f) {
  // Built from all loaded Checkpoints, including those the visibility test below drops, so
  // ancestry can pass through a Checkpoint that is not itself returned.
  const ParentGraph graph = data.checkpoint_parent_map();
  QUORL_TRY(anchors_known(graph, f.ancestor_of, f.descendant_of));
  Seeds out;
  for (const AgentCheckpointQueryView& view : data.checkpoints) {
    // Placed before the path lookup so that hidden Checkpoints cost no repository read.
    if (f.visibility == CheckpointVisibility::HistoryVisible && !view.history_visible) continue;
    bool keep = true;
    // The path and anchor tests run before the id list is consulted, so a failure in either ends
    // the query even for a Checkpoint the id list would have excluded.
    if (f.contains_path) {
      const auto entry = QUORL_TRY(diff::checkpoint_path_entry_targeted(repo, view.checkpoint_id, f.contains_path->bytes()));
      keep = entry.has_value();
    }
    keep = QUORL_TRY(between_anchors(graph, view.checkpoint_id, f.ancestor_of, f.descendant_of)) && keep;
    if (!keep || !listed(f.checkpoint_ids, view.checkpoint_id)) continue;
    // One associated Run in the list is enough. The outer test is needed because none_of is true
    // for an empty range: without it, Checkpoints with no associated Run would be dropped even
    // when no Run filter was given.
    if (!f.run_ids.empty() &&
        std::none_of(view.associated_run_ids.begin(), view.associated_run_ids.end(),
                     [&](const history::RunId& run) { return listed(f.run_ids, run); }))
      continue;
    out.emplace_back(AgentEntityRef(CheckpointRef{view.checkpoint_id}));
  }
  return out;
}

Result<Seeds> events(const AgentQueryData& data, const EventSelectorV1& f, std::uint16_t version) {
  // Holds every loaded Event, whatever the filters say, so ancestry may run through Events that
  // are not selected.
  ParentGraph graph;
  for (const ledger::EventView& event : data.events) graph[event.event_id] = event.parents;
  QUORL_TRY(anchors_known(graph, f.ancestor_of, f.descendant_of));
  Seeds out;
  for (const ledger::EventView& event : data.events) {
    if (!QUORL_TRY(between_anchors(graph, event.event_id, f.ancestor_of, f.descendant_of))) continue;
    if (!listed(f.event_ids, event.event_id) || !listed(f.actor_ids, event.actor_id) ||
        !listed(f.change_ids, event.change_id) || !listed(f.run_ids, event.run_id) ||
        !listed(f.event_types, event.event_type))
      continue;
    // Reached only by a tag Event that passed every filter, so a version 1 query whose filters
    // exclude such Events still succeeds. One that does select it fails as a whole rather than
    // leaving the Event out.
    if (version == 1 && event.event_type == history::EventType::TagCreated)
      return fail(error::Error::invalid_query_selector(
          "query selector/result v1 cannot project a selected format-13 Tag Event; use `tag list`, `tag show`, "
          "`log`, or `operation log`"));
    out.emplace_back(AgentEntityRef(EventRef{event.event_id}));
  }
  return out;
}

Result<Seeds> evidence(const AgentQueryData& data, const EvidenceSelectorV1& f) {
  Seeds out;
  for (const ledger::EvidenceView& view : data.evidence)
    if (evidence_selected(f, view)) out.emplace_back(AgentEntityRef(EvidenceRef{view.evidence_id}));
  return out;
}

Result<Seeds> decisions(const AgentQueryData& data, const DecisionSelectorV1& f) {
  Seeds out;
  for (const ledger::SelectionDecisionView& view : data.selections)
    if (decision_selected(f, view)) out.emplace_back(AgentEntityRef(DecisionRef{view.acceptance_event_id}));
  return out;
}

Result<Seeds> canonical(const AgentQueryData& data, const CanonicalSelectorV1& f) {
  Seeds out;
  // The current view gives at most one seed, and a missing main ref means an empty result here,
  // whereas the path view of main reports an error. The history view gives one seed per selection.
  if (!f.history) {
    if (data.main_ref) out.emplace_back(AgentEntityRef(CanonicalMainRef{data.main_ref->update_event_id}));
    return out;
  }
  for (const ledger::SelectionDecisionView& view : data.selections)
    out.emplace_back(AgentEntityRef(CanonicalMainRef{view.acceptance_event_id}));
  return out;
}

// The state of a path read alone.
AgentPathState presence(const std::optional<diff::EntryState>& entry) {
  return entry ? AgentPathState::Present : AgentPathState::Absent;
}

// The views of a Checkpoint, main or a Run give exactly one seed on success, even when the path is
// absent; canonical history gives one per acceptance that changed the path. A seed is filled in
// the order path, state, viewed Checkpoint, comparison base and related Event, the last two being
// empty where the view has none.
Result<std::vector<AgentPathSeed>> path_seeds(const repository::Repository& repo, const AgentQueryData& data,
                                              const PathSelectorV1& f) {
  const std::string& bytes = f.path.bytes();
  return std::visit(
      Overloaded{
          [&](const PathViewAtCheckpoint& at) -> Result<std::vector<AgentPathSeed>> {
            // The Checkpoint must be part of the loaded data; the repository is not asked about an
            // id that is not.
            const bool known = std::any_of(data.checkpoints.begin(), data.checkpoints.end(),
                                           [&](const AgentCheckpointQueryView& v) { return v.checkpoint_id == at.id; });
            if (!known) return fail(error::Error::object_not_found(at.id));
            const auto entry = QUORL_TRY(diff::checkpoint_path_entry_targeted(repo, at.id, bytes));
            return std::vector{AgentPathSeed{f.path, presence(entry), at.id, std::nullopt, std::nullopt}};
          },
          [&](const PathViewMain&) -> Result<std::vector<AgentPathSeed>> {
            if (!data.main_ref) return fail(error::Error::canonical_ref_not_found());
            const id::ObjectId& target = data.main_ref->target_checkpoint_id;
            const auto entry = QUORL_TRY(diff::checkpoint_path_entry_targeted(repo, target, bytes));
            return std::vector{AgentPathSeed{f.path, presence(entry), target, std::nullopt,
                                             data.main_ref->update_event_id}};
          },
          [&](const PathViewRun& of) -> Result<std::vector<AgentPathSeed>> {
            const auto run = std::find_if(data.runs.begin(), data.runs.end(),
                                          [&](const ledger::RunView& r) { return r.run_id == of.id; });
            if (run == data.runs.end()) return fail(error::Error::run_not_found(of.id));
            const id::ObjectId& base = run->base_checkpoint_id;
            // A Run without a result is viewed at its base, so the base is compared with itself
            // and the state comes out as Unchanged or Absent.
            const id::ObjectId viewed = run->result_checkpoint_id.value_or(base);
            const auto change = QUORL_TRY(diff::diff_checkpoint_path_targeted(repo, base, viewed, bytes));
            const auto entry = QUORL_TRY(diff::checkpoint_path_entry_targeted(repo, viewed, bytes));
            // A difference decides first, which is how a removed path becomes Deleted although it
            // has no entry. Without one, the entry tells a path that stayed the same from one that
            // is on neither side.
            const AgentPathState state = change  ? state_of(change->change)
                                         : entry ? AgentPathState::Unchanged
                                                 : AgentPathState::Absent;
            // Cites the Event that ended the Run, or its start Event while there is none.
            return std::vector{AgentPathSeed{f.path, state, viewed, base,
                                             run->terminal_event_id.value_or(run->started_event_id)}};
          },
          [&](const PathViewCanonicalHistory&) -> Result<std::vector<AgentPathSeed>> {
            // Both indexes point into the loaded lists and are complete before the loop, so
            // finding a previous acceptance does not depend on the order of the selections.
            std::map<id::ObjectId, const ledger::SelectionDecisionView*> by_acceptance;
            for (const auto& s : data.selections) by_acceptance[s.acceptance_event_id] = &s;
            std::map<history::RunId, const ledger::RunView*> by_run;
            for (const auto& r : data.runs) by_run[r.run_id] = &r;
            std::vector<AgentPathSeed> out;
            for (const ledger::SelectionDecisionView& s : data.selections) {
              // Each acceptance is compared with what main held before it. If E1 accepts C1 from a
              // Run based on C0, and E2 follows E1 with C2, the comparisons are C0 to C1 and C1 to
              // C2.
              std::optional<id::ObjectId> basis;
              if (s.previous_main_event_id)
                if (auto previous = by_acceptance.find(*s.previous_main_event_id); previous != by_acceptance.end())
                  basis = previous->second->target_checkpoint_id;
              // Covers a first acceptance and one whose previous main Event is not among the
              // loaded selections: the selected Run's base stands in. If that Run is not loaded
              // either, the query fails rather than guessing a basis.
              if (!basis) {
                const auto run = by_run.find(s.selected_candidate_run_id);
                if (run == by_run.end())
                  return fail(error::Error::invalid_history(
                      s.acceptance_event_id, "canonical path history cannot resolve its comparison basis"));
                basis = run->second->base_checkpoint_id;
              }
              const auto change =
                  QUORL_TRY(diff::diff_checkpoint_path_targeted(repo, *basis, s.target_checkpoint_id, bytes));
              // Acceptances that left the path alone add no seed, so this view never reports
              // Unchanged.
              if (!change) continue;
              out.push_back(AgentPathSeed{f.path, state_of(change->change), s.target_checkpoint_id, basis,
                                          s.acceptance_event_id});
            }
            return out;
          },
      },
      f.view);
}

Result<Seeds> paths(const repository::Repository& repo, const AgentQueryData& data, const PathSelectorV1& f) {
  std::vector<AgentPathSeed> found = QUORL_TRY(path_seeds(repo, data, f));
  Seeds out;
  // States exist only once the seeds are built, so this filter comes last. For a Checkpoint or
  // main view only Present and Absent can ever match.
  for (AgentPathSeed& seed : found)
    if (listed(f.states, seed.state)) out.emplace_back(std::move(seed));
  return out;
}

}  // namespace

// Depth-first walk through the parents, started afresh on each call. The budget limits how many
// distinct nodes besides the start may be expanded; exceeding it is an error, not a "no".
Result<bool> graph_descends_from(const ParentGraph& graph, const id::ObjectId& descendant,
                                 const id::ObjectId& ancestor, std::uint64_t budget) {
  // An element descends from itself, and this holds even for an id the graph does not contain.
  if (descendant == ancestor) return true;
  std::vector<id::ObjectId> stack;
  // A start node missing from the graph leaves the stack empty, and the answer is false.
  if (auto found = graph.find(descendant); found != graph.end()) stack = found->second;
  std::set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId next = stack.back();
    stack.pop_back();
    // Compared before the visited and budget tests, so reaching the ancestor succeeds even with
    // the budget used up. In a chain A, B, C, D with D youngest and a budget of 2, the walk from D
    // expands C and B and then meets A: asked about A it answers true, asked about an unrelated id
    // it fails.
    if (next == ancestor) return true;
    // A node reachable through several children can be on the stack more than once; it is expanded
    // and charged to the budget a single time.
    if (visited.contains(next)) continue;
    if (visited.size() >= budget) return fail(error::Error::query_budget_exceeded(visited.size(), budget));
    visited.insert(next);
    // A parent with no entry of its own ends that branch, as happens where the loaded graph stops.
    if (auto found = graph.find(next); found != graph.end())
      stack.insert(stack.end(), found->second.begin(), found->second.end());
  }
  return false;
}

bool exact_result_evidence_matches(const std::vector<ledger::EvidenceView>& evidence, const history::RunId& run,
                                   const std::optional<id::ObjectId>& result,
                                   const std::vector<std::string>& types, const std::vector<std::string>& results) {
  // Comes before the result test so that Runs without a result still pass when no Evidence filter
  // is given.
  if (types.empty() && results.empty()) return true;
  if (!result) return false;
  // One piece of Evidence must satisfy both filters. Asked for type "test" with result "pass", a
  // Run with "test"/"fail" and "lint"/"pass" does not match.
  return std::any_of(evidence.begin(), evidence.end(), [&](const ledger::EvidenceView& v) {
    return v.run_id == run && v.checkpoint_id == *result && listed(types, v.type) && listed(results, v.result);
  });
}

Result<std::vector<AgentQuerySeed>> select_seeds(const repository::Repository& repo, const AgentQueryData& data,
                                                 const AgentEntitySelector& entity, std::uint16_t version) {
  // std::visit needs the same return type from every branch, which is why even selections that
  // cannot fail return a Result.
  return std::visit(Overloaded{
                        [&](const ChangeSelectorV1& f) { return changes(data, f); },
                        [&](const RunSelectorV1& f) { return runs(repo, data, f); },
                        [&](const CheckpointSelectorV1& f) { return checkpoints(repo, data, f); },
                        [&](const EventSelectorV1& f) { return events(data, f, version); },
                        [&](const CandidateSelectorV1& f) { return candidates(repo, data, f); },
                        [&](const EvidenceSelectorV1& f) { return evidence(data, f); },
                        [&](const DecisionSelectorV1& f) { return decisions(data, f); },
                        [&](const PathSelectorV1& f) { return paths(repo, data, f); },
                        [&](const CanonicalSelectorV1& f) { return canonical(data, f); },
                    },
                    entity);
}

}  // namespace quorl::agent_query
