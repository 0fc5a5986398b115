/*
 * Turns the loaded data into relation edges for the items of a page. For each item a fresh
 * collector is filled, first with edges implied by Run, Checkpoint, Evidence and selection records
 * and then with recorded Relations, and is finally sorted and stripped of repeats. That order of
 * generation matters because the first of several equal edges survives. The data set is only read,
 * and the bounds are applied by the outermost function, so the per-item function can return any
 * number of edges.
 */
#include "agent_query/relations.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/overloaded.hpp"
#include "error/error.hpp"

namespace quorl::agent_query {

namespace {

// The agent kind a recorded Relation kind is written as.
AgentRelationKind agent_kind(relation::RelationKind kind) {
  switch (kind) {
    case relation::RelationKind::RetryOf: return AgentRelationKind::RetryOf;
    case relation::RelationKind::DerivedFrom: return AgentRelationKind::DerivedFrom;
    case relation::RelationKind::DependsOn: return AgentRelationKind::DependsOn;
    case relation::RelationKind::FixesFailureFrom: return AgentRelationKind::FixesFailureFrom;
    case relation::RelationKind::Integrates: return AgentRelationKind::Integrates;
    case relation::RelationKind::Reverts: return AgentRelationKind::Reverts;
  }
  // Reached by a kind with no case above, which is then reported as DerivedFrom instead of failing
  // the query.
  return AgentRelationKind::DerivedFrom;
}

// Relies on an endpoint being either a Change or a Run: when it is not a Change, the Run is
// dereferenced directly.
AgentEntityRef endpoint_ref(const relation::RelationEndpoint& endpoint) {
  if (const auto* change = endpoint.as_change()) return ChangeRef{*change};
  return RunRef{*endpoint.as_run()};
}

// Shorthand for claims read straight from a record. Most callers cite the Event that recorded the
// fact; Checkpoint parent links cite a Checkpoint object and no Event.
ClaimClassification observed(std::vector<id::ObjectId> events, std::vector<id::ObjectId> objects = {}) {
  return ClaimClassification::authoritative(EpistemicClass::Observed, std::move(events), std::move(objects));
}

// Generates edges, keeping only the requested kinds.
class Edges {
 public:
  // Turns the list into a lookup table indexed by enumerator value, so every kind must have a
  // value below kAgentRelationKindCount. A repeated kind just sets the same flag again.
  explicit Edges(const std::vector<AgentRelationKind>& requested) {
    for (AgentRelationKind kind : requested) wanted_[static_cast<std::size_t>(kind)] = true;
  }
  // Lets callers skip a whole scan when its result would be dropped; add() makes the same test, so
  // asking first is only a saving.
  bool wants(AgentRelationKind kind) const { return wanted_[static_cast<std::size_t>(kind)]; }
  // Silently ignores a kind that was not requested, which is why callers can offer edges without
  // testing.
  void add(AgentRelationKind kind, AgentEntityRef from, AgentEntityRef to, ClaimClassification classification) {
    if (wants(kind)) out_.push_back(AgentRelationV1{kind, std::move(from), std::move(to), std::move(classification)});
  }
  // Callable only on an expiring object, because it moves the edges out and leaves the collector
  // spent.
  std::vector<AgentRelationV1> finish() && {
    // The sort has to be stable: equal edges keep the order they were added in, and the step below
    // relies on that to keep the earliest.
    std::stable_sort(out_.begin(), out_.end(), [](const AgentRelationV1& a, const AgentRelationV1& b) {
      if (a.relation != b.relation) return a.relation < b.relation;
      if (auto by_from = a.from <=> b.from; by_from != 0) return by_from < 0;
      return (a.to <=> b.to) < 0;
    });
    // std::unique removes only neighbours, so the sort must come first. Classification is not
    // compared: if one DependsOn edge between the same two Runs is recorded as declared and again
    // from a plan, one edge remains, with the classification of whichever came first in the data.
    out_.erase(std::unique(out_.begin(), out_.end(),
                           [](const AgentRelationV1& a, const AgentRelationV1& b) {
                             return a.relation == b.relation && a.from == b.from && a.to == b.to;
                           }),
               out_.end());
    return std::move(out_);
  }

 private:
  std::array<bool, kAgentRelationKindCount> wanted_{};
  std::vector<AgentRelationV1> out_;
};

// The edges of a Run, from `self` (its run or its candidate reference).
void run_edges(const AgentQueryData& data, const history::RunId& run_id, const AgentEntityRef& self, Edges& edges) {
  const auto run = std::find_if(data.runs.begin(), data.runs.end(),
                                [&](const ledger::RunView& r) { return r.run_id == run_id; });
  if (run == data.runs.end()) return;
  // Change, Actor and base Checkpoint are all cited to the Run's start Event.
  edges.add(AgentRelationKind::BelongsToChange, self, ChangeRef{run->change_id}, observed({run->started_event_id}));
  edges.add(AgentRelationKind::PerformedBy, self, ActorRef{run->actor_id}, observed({run->started_event_id}));
  edges.add(AgentRelationKind::StartsFrom, self, CheckpointRef{run->base_checkpoint_id},
            observed({run->started_event_id}));
  // Needs both values, since the terminal Event is what the claim cites; a Run with a result but
  // no terminal Event gets no Produced edge.
  if (run->result_checkpoint_id && run->terminal_event_id)
    edges.add(AgentRelationKind::Produced, self, CheckpointRef{*run->result_checkpoint_id},
              observed({*run->terminal_event_id}));
  // Evidence must match on both Run and Checkpoint. Evidence the Run attached to some other
  // Checkpoint gives no edge, nor does another Run's Evidence on the same result.
  if (run->result_checkpoint_id && edges.wants(AgentRelationKind::ValidatedBy))
    for (const ledger::EvidenceView& v : data.evidence)
      if (v.run_id == run_id && v.checkpoint_id == *run->result_checkpoint_id)
        edges.add(AgentRelationKind::ValidatedBy, self, EvidenceRef{v.evidence_id}, observed({v.attachment_event_id}));
  if (edges.wants(AgentRelationKind::SelectedBy))
    for (const ledger::SelectionDecisionView& s : data.selections)
      if (s.selected_candidate_run_id == run_id)
        edges.add(AgentRelationKind::SelectedBy, self, DecisionRef{s.acceptance_event_id},
                  observed({s.acceptance_event_id}));
}

// The item is not always the start of its edges: Changes, Evidence and decisions appear here as
// the target, Runs and Candidates as the source.
void structural_edges(const AgentQueryData& data, const AgentEntityRef& entity, Edges& edges) {
  std::visit(
      Overloaded{
          [&](const ChangeRef& change) {
            // A Change view is not consulted, so its Runs are found by scanning. The same link is
            // classified as derived here but as observed when the item is the Run. A Change with
            // 33 Runs yields 33 edges, one more than attach_relations accepts.
            if (!edges.wants(AgentRelationKind::BelongsToChange)) return;
            for (const ledger::RunView& r : data.runs)
              if (r.change_id == change.id)
                edges.add(AgentRelationKind::BelongsToChange, RunRef{r.run_id}, entity,
                          ClaimClassification::derived(EpistemicClass::Derived, {r.started_event_id}, {},
                                                       "run_change_binding", 1));
          },
          [&](const RunRef& run) { run_edges(data, run.id, entity, edges); },
          [&](const CandidateRef& candidate) { run_edges(data, candidate.id, entity, edges); },
          [&](const CheckpointRef& checkpoint) {
            const auto view = std::find_if(data.checkpoints.begin(), data.checkpoints.end(),
                                           [&](const AgentCheckpointQueryView& v) { return v.checkpoint_id == checkpoint.id; });
            if (view == data.checkpoints.end()) return;
            // The parent list belongs to this Checkpoint, so the claim cites the Checkpoint itself
            // as its object.
            for (const id::ObjectId& parent : view->parents)
              edges.add(AgentRelationKind::DerivedFrom, entity, CheckpointRef{parent}, observed({}, {checkpoint.id}));
            if (!edges.wants(AgentRelationKind::ParentOf)) return;
            // Children are found by searching the parent lists of all loaded Checkpoints, so only
            // loaded children appear. Each edge cites the child, because that is where the link is
            // recorded.
            for (const AgentCheckpointQueryView& child : data.checkpoints)
              if (std::find(child.parents.begin(), child.parents.end(), checkpoint.id) != child.parents.end())
                edges.add(AgentRelationKind::ParentOf, entity, CheckpointRef{child.checkpoint_id},
                          observed({}, {child.checkpoint_id}));
          },
          [&](const EvidenceRef& evidence) {
            const auto view = std::find_if(data.evidence.begin(), data.evidence.end(),
                                           [&](const ledger::EvidenceView& v) { return v.evidence_id == evidence.id; });
            if (view == data.evidence.end()) return;
            // The edge runs from the Checkpoint to the Evidence item, whereas for a Run item it
            // starts at the Run.
            edges.add(AgentRelationKind::ValidatedBy, CheckpointRef{view->checkpoint_id}, entity,
                      observed({view->attachment_event_id}));
          },
          [&](const DecisionRef& decision) {
            const auto view = std::find_if(
                data.selections.begin(), data.selections.end(),
                [&](const ledger::SelectionDecisionView& s) { return s.acceptance_event_id == decision.id; });
            if (view == data.selections.end()) return;
            // The source is written as a Candidate here, even though a Run item describes the same
            // selection with a Run reference.
            edges.add(AgentRelationKind::SelectedBy, CandidateRef{view->selected_candidate_run_id}, entity,
                      observed({decision.id}));
          },
          [](const ActorRef&) {},
          [](const EventRef&) {},
          [](const PathRef&) {},
          [](const CanonicalMainRef&) {},
      },
      entity.value());
}

// A declared Relation is authoritative; one that follows from an integration plan is derived,
// naming its rule and citing the plan. Both cite the basis Event.
ClaimClassification recorded_classification(const ledger::RelationView& view) {
  switch (view.basis) {
    case ledger::RelationBasis::Declared:
      return ClaimClassification::authoritative(EpistemicClass::Declared, {view.basis_event_id}, {});
    case ledger::RelationBasis::IntegrationPlan: {
      std::vector<id::ObjectId> objects;
      // A plan Relation without a plan id is still classified as derived, with an empty object
      // list.
      if (view.integration_plan_id) objects.push_back(view.integration_plan_id->id());
      return ClaimClassification::derived(EpistemicClass::Derived, {view.basis_event_id}, std::move(objects),
                                          "integration_plan_relation", 1);
    }
  }
  // A basis with no case above is treated like a declared one.
  return ClaimClassification::authoritative(EpistemicClass::Declared, {view.basis_event_id}, {});
}

}  // namespace

std::vector<AgentRelationV1> relations_for_item(const AgentQueryData& data,
                                                const std::vector<AgentRelationKind>& requested,
                                                const AgentEntityRef& entity) {
  Edges edges(requested);
  // Must run before the recorded Relations are added, so that a structural edge is the earlier one
  // when both describe the same link.
  structural_edges(data, entity, edges);
  for (const ledger::RelationView& view : data.relations) {
    const AgentRelationKind kind = agent_kind(view.kind);
    if (!edges.wants(kind)) continue;
    AgentEntityRef from = endpoint_ref(view.subject);
    AgentEntityRef to = endpoint_ref(view.antecedent);
    // A Relation counts when the item is at either end. If Run A retries Run B and both are on the
    // page, each carries the edge and it adds 2 to the page total.
    if (from != entity && to != entity) continue;
    edges.add(kind, std::move(from), std::move(to), recorded_classification(view));
  }
  return std::move(edges).finish();
}

Result<void> attach_relations(const AgentQueryData& data, const std::vector<AgentRelationKind>& requested,
                              std::vector<AgentQueryItem>& items) {
  // With nothing requested the items' relations stay exactly as hydration left them.
  if (requested.empty()) return {};
  std::uint64_t total = 0;
  for (AgentQueryItem& item : items) {
    std::vector<AgentRelationV1> edges = relations_for_item(data, requested, item.entity);
    // Measured after repeats are dropped, so duplicate records do not use up the bound.
    if (edges.size() > kMaximumRelationEdgesPerItem)
      return fail(error::Error::query_limit_exceeded("relation_edges_per_item", edges.size(), kMaximumRelationEdgesPerItem));
    total += edges.size();
    // Checked as the page grows: fifteen items with 32 edges reach 480 and pass, and a sixteenth
    // makes 512 and fails, although no single item is over its own bound.
    if (total > kMaximumTotalRelationEdges)
      return fail(error::Error::query_limit_exceeded("total_relation_edges", total, kMaximumTotalRelationEdges));
    item.relations = std::move(edges);
  }
  return {};
}

}  // namespace quorl::agent_query
