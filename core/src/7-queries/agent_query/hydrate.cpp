/*
 * Turns one seed into a finished item by dispatching on what it holds: a path seed goes straight
 * to the Tree readers, and an entity reference is visited and sent to the helper for its kind. The
 * helpers for recorded entities find the view in the data set, fail if it is missing, build the
 * record, classify it and hand the parts to `item`. Only the Checkpoint and path helpers read the
 * repository. Only the Checkpoint helper changes state that outlives the call, the usage counter,
 * so seeds sharing a budget must be given the same counter.
 */
#include "agent_query/hydrate.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text_format.hpp"
#include "base/overloaded.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "diff/targeted.hpp"
#include "error/error.hpp"

namespace quorl::agent_query {

namespace {

// Scans linearly through a pointer to member, so one template serves lists keyed by different ID
// fields. The result points into `list` itself and holds only while that vector is unchanged; null
// means nothing matched.
template <class T, class Key, class Member>
const T* first_with(const std::vector<T>& list, Member member, const Key& key) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const T& v) { return v.*member == key; });
  return found == list.end() ? nullptr : &*found;
}

// Callers pass their plain reference, which converts through AgentEntityRef's template
// constructor. Kinds without field labels leave `fields` at its empty default.
AgentQueryItem item(AgentEntityRef entity, AgentQueryRecord record, ClaimClassification classification,
                    std::vector<FieldClassification> fields = {}) {
  return AgentQueryItem{std::move(entity), std::move(record), std::move(classification), std::move(fields), {}};
}

Result<AgentQueryItem> change(const AgentQueryData& data, const ChangeRef& ref) {
  const ledger::ChangeView* view = first_with(data.changes, &ledger::ChangeView::change_id, ref.id);
  if (view == nullptr) return fail(error::Error::change_not_found(ref.id));
  return item(ref, *view, change_classification(*view), change_field_classifications(*view));
}

Result<AgentQueryItem> run(const AgentQueryData& data, const RunRef& ref) {
  const ledger::RunView* view = first_with(data.runs, &ledger::RunView::run_id, ref.id);
  if (view == nullptr) return fail(error::Error::run_not_found(ref.id));
  // Null is no failure here: a Run without a Candidate is still shown, with the record's
  // `candidate` left empty.
  const ledger::CandidateView* candidate = first_with(data.candidates, &ledger::CandidateView::run_id, ref.id);
  AgentRunQueryView record{*view, std::nullopt,
                           project_exact_result_evidence(data.evidence, view->run_id, view->result_checkpoint_id)};
  // The record keeps only the projection, while the field labels are derived from the full view.
  // Both are set in the same branch, so they agree on whether a Candidate exists.
  std::optional<ledger::CandidateView> candidate_view;
  if (candidate != nullptr) {
    record.candidate = project_candidate(*candidate);
    candidate_view = *candidate;
  }
  // Needs its own statement before the move below: it reads the Evidence items inside `record`,
  // and the order in which call arguments are evaluated is not fixed.
  auto fields = run_field_classifications(data, *view, candidate_view, record.exact_result_evidence.items);
  return item(ref, std::move(record), run_classification(*view), std::move(fields));
}

// Only the Candidate list is searched, so an unknown Run and a Run that published nothing get the
// same failure.
Result<AgentQueryItem> candidate(const AgentQueryData& data, const CandidateRef& ref) {
  const ledger::CandidateView* view = first_with(data.candidates, &ledger::CandidateView::run_id, ref.id);
  if (view == nullptr) return fail(error::Error::run_not_candidate(ref.id));
  AgentCandidateQueryView record{project_candidate(*view), project_exact_result_evidence(
                                                               data.evidence, view->run_id, view->result_checkpoint_id)};
  auto fields = candidate_field_classifications(data, *view, record.exact_result_evidence.items);
  return item(ref, std::move(record), candidate_classification(*view), std::move(fields));
}

Result<AgentQueryItem> checkpoint(const repository::Repository& repo, const AgentQueryData& data,
                                  const CheckpointRef& ref, AgentQueryUsage& usage, std::uint64_t budget) {
  const AgentCheckpointQueryView* view = first_with(data.checkpoints, &AgentCheckpointQueryView::checkpoint_id, ref.id);
  if (view == nullptr) return fail(error::Error::object_not_found(ref.id));
  const std::uint64_t used = usage.checkpoint_tree_entries_examined;
  // The test keeps the unsigned subtraction from wrapping. With a budget of 100,000, 70,000 used
  // leaves 30,000, and 100,000 or more used leaves 0.
  const std::uint64_t remaining = used >= budget ? 0 : budget - used;
  const checkpoint::InspectionWithSize inspected = QUORL_TRY(checkpoint::inspect_checkpoint_with_tree_limit(
      repo, ref.id, checkpoint::TreeLimit{remaining, std::string(kQueryCheckpointTreeEntriesBound)}, false, nullptr));
  if (inspected.inspection.root_tree_id != view->root_tree_id || inspected.inspection.parents != view->parents)
    return fail(error::Error::invalid_checkpoint(
        format("Checkpoint {} metadata changed during query hydration", ref.id.to_string())));
  const std::uint64_t examined = inspected.expanded_tree_entries;
  // Saturating addition, tested before adding so that the test itself cannot overflow. With 10
  // used and 2^64-5 examined, a plain sum would wrap to 5 and hand later inspections a nearly full
  // budget; this stores the maximum instead.
  usage.checkpoint_tree_entries_examined = examined > std::numeric_limits<std::uint64_t>::max() - used
                                               ? std::numeric_limits<std::uint64_t>::max()
                                               : used + examined;
  // The statistics come from the fresh inspection and the rest from the data set's view, which
  // agree on root Tree and parents by now. Both classifications read `record`, so they must finish
  // before it is moved.
  AgentCheckpointRecord record = project_checkpoint(*view, inspected.inspection.stats);
  ClaimClassification classification = checkpoint_classification(record);
  auto fields = checkpoint_field_classifications(record, *view);
  return item(ref, std::move(record), std::move(classification), std::move(fields));
}

// The list entries one payload carries, where a payload has lists.
std::uint64_t payload_items(const ledger::EventPayloadView& payload) {
  if (const auto* resolved = payload.get_if<history::IntegrationConflictsResolved>())
    return resolved->resolution_ids.size();
  if (const auto* policy = payload.get_if<history::CapturePolicySet>()) {
    // A policy set without an update request has no lists to count.
    if (!policy->update_request) return 0;
    const auto& r = *policy->update_request;
    // The longest list counts, not the sum, so the limit applies to each list separately: lengths
    // 40, 40, 10 and 0 give 40 and pass a limit of 64.
    return std::max({r.track().size(), r.include().size(), r.exclude().size(), r.untrack().size()});
  }
  // Any other payload counts as 0 and cannot reach the limit; a new payload kind with a list needs
  // its own branch above.
  return 0;
}

Result<AgentQueryItem> event(const AgentQueryData& data, const EventRef& ref) {
  const ledger::EventView* view = first_with(data.events, &ledger::EventView::event_id, ref.id);
  if (view == nullptr) return fail(error::Error::object_not_found(ref.id));
  // Payload lists are refused when too long, not cut as parents are: 64 entries pass and 65 fail.
  // The check comes before the view is copied into a record.
  if (const std::uint64_t items = payload_items(view->payload); items > kMaximumEventPayloadItems)
    return fail(error::Error::query_limit_exceeded("event_payload_items", items, kMaximumEventPayloadItems));
  // The lambda supplies the cut parent list: of 70 parents the first 64 are kept, along with the
  // length 70.
  AgentEventQueryView record = ledger::recast_event<BoundedList>(
      *view, [](const std::vector<id::ObjectId>& parents) { return bounded(parents, kMaximumEventParents); });
  return item(ref, std::move(record), event_classification(view->event_id));
}

Result<AgentQueryItem> evidence(const AgentQueryData& data, const EvidenceRef& ref) {
  const ledger::EvidenceView* view = first_with(data.evidence, &ledger::EvidenceView::evidence_id, ref.id);
  // Missing Evidence is reported as invalid history, not as an object that was not found.
  if (view == nullptr)
    return fail(error::Error::invalid_history(std::nullopt,
                                         format("query-selected Evidence {} disappeared", ref.id.to_string())));
  return item(ref, *view, evidence_classification(*view));
}

// Bounds one recorded list and keeps its state and reason. Each list is cut on its own, so two
// lists of 100 keep 64 elements each.
template <class T>
AgentSelectionFieldQueryView<T> field(const ledger::SelectionFieldView<T>& view) {
  return AgentSelectionFieldQueryView<T>{view.state, bounded(view.items, kMaximumDecisionItemsPerField), view.reason};
}

Result<AgentQueryItem> decision(const AgentQueryData& data, const DecisionRef& ref) {
  const ledger::SelectionDecisionView* view =
      first_with(data.selections, &ledger::SelectionDecisionView::acceptance_event_id, ref.id);
  if (view == nullptr) return fail(error::Error::object_not_found(ref.id));
  // The lambda is generic so that `field` can deduce the element type of each recorded list; its
  // second argument is not used.
  AgentDecisionQueryView record = ledger::recast_selection<AgentSelectionFieldQueryView>(
      *view, [](const auto& list, auto) { return field(list); }, view->mutation);
  // Both classifications read the ledger view, not `record`, so they can share a call with the
  // move, and they see the lists before the cut.
  return item(ref, std::move(record), decision_classification(*view), decision_field_classifications(*view));
}

Result<AgentQueryItem> canonical_main(const AgentQueryData& data, const CanonicalMainRef& ref) {
  std::optional<ledger::CanonicalRefView> view;
  // The current `main` update is tried first and wins when an acceptance has the same Event ID.
  if (data.main_ref && data.main_ref->update_event_id == ref.id) {
    view = *data.main_ref;
  } else if (const auto* s = first_with(data.selections, &ledger::SelectionDecisionView::acceptance_event_id, ref.id)) {
    // An acceptance is shown as the `main` update it made, with its own Event ID and time. The
    // values are positional and must follow the field order of CanonicalRefView.
    view = ledger::CanonicalRefView{std::string(ledger::kCanonicalRefName), s->acceptance_event_id, s->accepted_at,
                                    s->target_checkpoint_id,    s->change_id,          s->selected_candidate_run_id,
                                    s->decision_actor_id};
  }
  if (!view) return fail(error::Error::object_not_found(ref.id));
  ClaimClassification classification = canonical_main_classification(*view);
  return item(ref, std::move(*view), std::move(classification));
}

Result<AgentQueryItem> path(const repository::Repository& repo, const AgentPathSeed& seed) {
  const std::string& bytes = seed.path.bytes();
  std::optional<diff::DiffEntry> change;
  // Without a basis `change` stays empty; with one, an empty result means the path did not differ.
  if (seed.basis_checkpoint_id)
    change = QUORL_TRY(diff::diff_checkpoint_path_targeted(repo, *seed.basis_checkpoint_id, seed.checkpoint_id, bytes));
  std::optional<diff::EntryState> entry = QUORL_TRY(diff::checkpoint_path_entry_targeted(repo, seed.checkpoint_id, bytes));
  // Final when there is no basis. With a basis it survives only if there is neither a difference
  // nor an entry, which leaves Absent.
  AgentPathState state = entry ? AgentPathState::Present : AgentPathState::Absent;
  if (seed.basis_checkpoint_id) {
    if (change) {
      // The difference overrides the starting state: a path removed since the basis has no entry,
      // starts as Absent and becomes Deleted.
      switch (change->change) {
        case diff::DiffKind::Added: state = AgentPathState::Added; break;
        case diff::DiffKind::Removed: state = AgentPathState::Deleted; break;
        case diff::DiffKind::Modified: state = AgentPathState::Modified; break;
        case diff::DiffKind::TypeChanged: state = AgentPathState::TypeChanged; break;
        case diff::DiffKind::ExecutableChanged: state = AgentPathState::ExecutableChanged; break;
      }
    } else if (entry) {
      // An entry without a difference is the same on both sides.
      state = AgentPathState::Unchanged;
    }
  }
  if (state != seed.state)
    return fail(error::Error::invalid_history(std::nullopt, "exact Checkpoint path state changed during query hydration"));
  AgentPathQueryView record{seed.path, seed.checkpoint_id, seed.basis_checkpoint_id, state,
                            std::move(entry), std::move(change), seed.supporting_event_id};
  // The reference leaves out the basis, so one path compared against two bases yields items with
  // equal references. `bytes` refers into the seed and is unaffected by the moves above.
  return item(PathRef{seed.checkpoint_id, bytes}, std::move(record),
              path_classification(seed.supporting_event_id, seed.checkpoint_id));
}

}  // namespace

Result<AgentQueryItem> hydrate_seed(const repository::Repository& repo, const AgentQueryData& data,
                                    const AgentQuerySeed& seed, AgentQueryUsage& usage,
                                    std::uint64_t tree_entry_budget) {
  // Path seeds skip the visit because a path reference alone has neither the basis nor the state
  // that `path` checks.
  if (const auto* path_seed = std::get_if<AgentPathSeed>(&seed)) return path(repo, *path_seed);
  const AgentEntityRef& ref = std::get<AgentEntityRef>(seed);
  // There is one handler per kind and no catch-all, so a kind added to AgentEntityRef::Value does
  // not compile until it is handled here.
  return std::visit(
      Overloaded{
          [&](const ChangeRef& r) { return change(data, r); },
          [&](const RunRef& r) { return run(data, r); },
          [&](const CandidateRef& r) { return candidate(data, r); },
          [&](const CheckpointRef& r) { return checkpoint(repo, data, r, usage, tree_entry_budget); },
          [&](const EventRef& r) { return event(data, r); },
          [&](const EvidenceRef& r) { return evidence(data, r); },
          [&](const DecisionRef& r) { return decision(data, r); },
          [&](const CanonicalMainRef& r) { return canonical_main(data, r); },
          [](const ActorRef&) -> Result<AgentQueryItem> {
            // The explicit return type gives this handler the same result type as the others, as
            // std::visit requires.
            return fail(error::Error::invalid_query_selector("query seed contains an unsupported entity"));
          },
          [](const PathRef&) -> Result<AgentQueryItem> {
            return fail(error::Error::invalid_query_selector("query seed contains an unsupported entity"));
          },
      },
      ref.value());
}

}  // namespace quorl::agent_query
