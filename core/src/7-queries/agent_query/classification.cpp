/*
 * Builds the classifications that go with query answers: an authority class, an epistemic class,
 * the IDs of the Events and objects that support the claim and, unless it is authoritative, the
 * algorithm that derived it. The functions keep no state and work from the views passed in.
 * Projections first cut long lists to fixed maxima; the classifications of those lists then cite
 * support for the kept items, so they are given the projected record or the returned list.
 * Record-level functions classify a whole record, and the field-level ones return named entries
 * for fields whose support or class differs.
 */
#include "agent_query/classification.hpp"

#include <algorithm>
#include <utility>

namespace quorl::agent_query {

namespace {

// Stamped on every classification built through the two helpers below;
// ClaimClassification::derived itself takes the version from its caller.
constexpr std::uint16_t kAlgorithmVersion = 1;

// Sorting comes first because std::unique drops only adjacent repeats: {b, a, b} becomes {a, b,
// b}, then {a, b}. The result does not depend on the order in which a caller gathered the IDs.
void sort_unique(std::vector<id::ObjectId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Missing on both axes, yet still naming an algorithm, so the absence is explained. The IDs are
// stored as given, without sort_unique; that holds while callers pass at most one, as those here
// do.
ClaimClassification not_recorded(std::string algorithm, std::vector<id::ObjectId> event_ids) {
  return ClaimClassification{AuthorityClass::Missing, EpistemicClass::Missing, std::move(event_ids), {},
                             DerivedAlgorithm{std::move(algorithm), kAlgorithmVersion}};
}

// Fixes the authority at Derived but leaves the epistemic class to the caller, so a derived value
// can still count as Observed, Decided or even Missing.
ClaimClassification derived(EpistemicClass epistemic, std::vector<id::ObjectId> event_ids,
                            std::vector<id::ObjectId> object_ids, std::string algorithm) {
  return ClaimClassification::derived(epistemic, std::move(event_ids), std::move(object_ids), std::move(algorithm),
                                      kAlgorithmVersion);
}

// The value's Event, when it has one, as a list.
std::vector<id::ObjectId> optional_event(const std::optional<id::ObjectId>& event_id) {
  // Without an Event the claim simply cites none; the classification itself is still produced.
  if (!event_id) return {};
  return {*event_id};
}

// One answer shared by the status, canonical and decision fields. It cites one Event before a
// decision and two after it; the object cited is the Run's ID, which is also what identifies the
// candidate record.
ClaimClassification candidate_disposition(const ledger::CandidateView& candidate) {
  std::vector<id::ObjectId> events{candidate.candidate_event_id};
  if (candidate.decision_event_id) events.push_back(*candidate.decision_event_id);
  return derived(EpistemicClass::Derived, std::move(events), {candidate.run_id.id()},
                 "candidate_disposition_projection");
}

}  // namespace

// The switch has no default label, so compilers can warn when an enumerator is added without a
// text. The return after it catches values outside the enumeration.
std::string_view as_str(AuthorityClass authority) {
  switch (authority) {
    case AuthorityClass::Authoritative: return "authoritative";
    case AuthorityClass::Derived: return "derived";
    case AuthorityClass::LocalOperational: return "local_operational";
    case AuthorityClass::Missing: return "missing";
  }
  return "missing";
}

// "derived" and "missing" are also texts of AuthorityClass, so a string alone does not tell which
// of the two axes it came from.
std::string_view as_str(EpistemicClass epistemic) {
  switch (epistemic) {
    case EpistemicClass::Observed: return "observed";
    case EpistemicClass::Declared: return "declared";
    case EpistemicClass::Attested: return "attested";
    case EpistemicClass::Decided: return "decided";
    case EpistemicClass::Derived: return "derived";
    case EpistemicClass::Missing: return "missing";
  }
  return "missing";
}

// The lists are taken by value so that they can be normalized in place and moved on. The empty
// last member marks a claim that no algorithm produced.
ClaimClassification ClaimClassification::authoritative(EpistemicClass epistemic, std::vector<id::ObjectId> event_ids,
                                                       std::vector<id::ObjectId> object_ids) {
  sort_unique(event_ids);
  sort_unique(object_ids);
  return ClaimClassification{AuthorityClass::Authoritative, epistemic, std::move(event_ids), std::move(object_ids),
                             std::nullopt};
}

// After sorting, the two lists are independent sets: position i in one says nothing about position
// i in the other.
ClaimClassification ClaimClassification::derived(EpistemicClass epistemic, std::vector<id::ObjectId> event_ids,
                                                 std::vector<id::ObjectId> object_ids, std::string algorithm,
                                                 std::uint16_t version) {
  sort_unique(event_ids);
  sort_unique(object_ids);
  return ClaimClassification{AuthorityClass::Derived, epistemic, std::move(event_ids), std::move(object_ids),
                             DerivedAlgorithm{std::move(algorithm), version}};
}

ClaimClassification candidate_not_recorded() { return not_recorded("candidate_not_recorded", {}); }
ClaimClassification exact_result_evidence_not_recorded() {
  return not_recorded("exact_result_evidence_not_recorded", {});
}
// The acceptance Event exists even though the decision object does not, so it is cited as support
// for the absence.
ClaimClassification legacy_selection_decision_unavailable(const id::ObjectId& acceptance_event_id) {
  return not_recorded("legacy_selection_decision_unavailable", {acceptance_event_id});
}
ClaimClassification legacy_selection_mutation_unavailable(const id::ObjectId& acceptance_event_id) {
  return not_recorded("legacy_selection_mutation_unavailable", {acceptance_event_id});
}

// Each of the three lists is cut to its own maximum. The statistics are passed in because the view
// alone does not supply them here.
AgentCheckpointRecord project_checkpoint(const AgentCheckpointQueryView& view,
                                         const checkpoint::MaterializeStats& stats) {
  return AgentCheckpointRecord{
      AgentCheckpointProjection{view.checkpoint_id, view.root_tree_id, bounded(view.parents, kProjectedParents), stats,
                                bounded(view.captures, kProjectedCaptureRecords)},
      bounded(view.associated_run_ids, kProjectedAssociatedRuns), view.history_visible};
}

// Counts every match but keeps only the first ones, in input order. With a maximum of 2 and three
// matches, total is 3, returned is 2 and truncated is true.
BoundedList<ledger::EvidenceView> project_exact_result_evidence(const std::vector<ledger::EvidenceView>& evidence,
                                                                const history::RunId& run,
                                                                const std::optional<id::ObjectId>& result) {
  BoundedList<ledger::EvidenceView> out;
  // Without a result Checkpoint nothing can match, and the list is returned as constructed.
  if (!result) return out;
  for (const ledger::EvidenceView& view : evidence) {
    // Both must agree: the same Run's Evidence about another Checkpoint is left out, and so is
    // another Run's Evidence about this result.
    if (view.run_id != run || view.checkpoint_id != *result) continue;
    // Counted before the size test, so the total keeps growing once the list is full.
    ++out.total;
    if (out.items.size() < kProjectedExactResultEvidence) out.items.push_back(view);
  }
  out.returned = out.items.size();
  out.truncated = out.returned < out.total;
  return out;
}

// Expects the items left after the cut. An empty list gives a Missing classification rather than
// an Attested one with no support.
ClaimClassification exact_result_evidence_classification(const std::vector<ledger::EvidenceView>& returned) {
  if (returned.empty()) return exact_result_evidence_not_recorded();
  std::vector<id::ObjectId> events;
  std::vector<id::ObjectId> objects;
  for (const ledger::EvidenceView& view : returned) {
    events.push_back(view.attachment_event_id);
    objects.push_back(view.evidence_id.id());
  }
  return ClaimClassification::authoritative(EpistemicClass::Attested, std::move(events), std::move(objects));
}

// The lambda cuts the Evidence IDs to the same maximum that the field classifications below apply.
AgentCandidateProjection project_candidate(const ledger::CandidateView& candidate) {
  return ledger::recast_candidate<BoundedList>(candidate, [](const std::vector<evidence::EvidenceId>& ids) {
    return bounded(ids, kProjectedCandidateEvidence);
  });
}

std::vector<FieldClassification> candidate_projection_field_classifications(const AgentQueryData& data,
                                                                            const ledger::CandidateView& candidate) {
  const ClaimClassification disposition = candidate_disposition(candidate);
  std::vector<id::ObjectId> events;
  std::vector<id::ObjectId> objects;
  // Keeps the cited support within the maximum used by the projection; IDs beyond it are not
  // cited.
  const std::size_t kept = std::min(candidate.evidence_ids.size(), kProjectedCandidateEvidence);
  for (std::size_t i = 0; i < kept; ++i) {
    const evidence::EvidenceId& evidence_id = candidate.evidence_ids[i];
    objects.push_back(evidence_id.id());
    // Evidence absent from the data set is still cited as an object but adds no Event: three kept
    // IDs with one unknown give three objects and at most two Events. The scan is linear for each
    // kept ID.
    auto found = std::find_if(data.evidence.begin(), data.evidence.end(),
                              [&](const ledger::EvidenceView& view) { return view.evidence_id == evidence_id; });
    if (found != data.evidence.end()) events.push_back(found->attachment_event_id);
  }
  return {
      {"candidate.status", disposition},
      {"candidate.canonical", disposition},
      {"candidate.decision_event_id", disposition},
      {"candidate.evidence_ids",
       derived(EpistemicClass::Derived, std::move(events), std::move(objects), "candidate_evidence_projection")},
  };
}

ClaimClassification change_classification(const ledger::ChangeView& change) {
  return ClaimClassification::authoritative(EpistemicClass::Observed, {change.created_event_id},
                                            {change.change_id.id()});
}

ClaimClassification run_classification(const ledger::RunView& run) {
  std::vector<id::ObjectId> events{run.started_event_id};
  if (run.terminal_event_id) events.push_back(*run.terminal_event_id);
  return ClaimClassification::authoritative(EpistemicClass::Observed, std::move(events), {run.run_id.id()});
}

// Cites only the Event that recorded the candidate; a later decision is cited by the disposition
// fields instead.
ClaimClassification candidate_classification(const ledger::CandidateView& candidate) {
  return ClaimClassification::authoritative(EpistemicClass::Observed, {candidate.candidate_event_id},
                                            {candidate.run_id.id()});
}

// Reads the captures already cut in the record, not those of the full view. A Checkpoint without
// captures stays Authoritative with an empty Event list.
ClaimClassification checkpoint_classification(const AgentCheckpointRecord& record) {
  std::vector<id::ObjectId> events;
  for (const ledger::CheckpointCaptureView& capture : record.checkpoint.capture_records.items)
    events.push_back(capture.capture_event_id);
  return ClaimClassification::authoritative(EpistemicClass::Observed, std::move(events),
                                            {record.checkpoint.checkpoint_id});
}

// An Event supports itself, so its ID appears both as Event and as object.
ClaimClassification event_classification(const id::ObjectId& event_id) {
  return ClaimClassification::authoritative(EpistemicClass::Observed, {event_id}, {event_id});
}

ClaimClassification evidence_classification(const ledger::EvidenceView& evidence) {
  return ClaimClassification::authoritative(EpistemicClass::Attested, {evidence.attachment_event_id},
                                            {evidence.evidence_id.id()});
}

// A decision without a decision object remains Authoritative and Decided through its acceptance
// Event; only the object list is empty.
ClaimClassification decision_classification(const ledger::SelectionDecisionView& decision) {
  std::vector<id::ObjectId> objects;
  if (decision.selection_decision_id) objects.push_back(decision.selection_decision_id->id());
  return ClaimClassification::authoritative(EpistemicClass::Decided, {decision.acceptance_event_id},
                                            std::move(objects));
}

// Derived authority with an Observed class: the path is computed from the Checkpoint, which is
// cited even when no Event supports it.
ClaimClassification path_classification(const std::optional<id::ObjectId>& supporting_event_id,
                                         const id::ObjectId& checkpoint_id) {
  return derived(EpistemicClass::Observed, optional_event(supporting_event_id), {checkpoint_id},
                 "exact_checkpoint_path_projection");
}

ClaimClassification canonical_main_classification(const ledger::CanonicalRefView& main) {
  return derived(EpistemicClass::Decided, {main.update_event_id}, {}, "event_sourced_main_projection");
}

// The intent rests on the creating Event, as the record does, but is Declared rather than
// Observed. An undecided Change has a status that cites no Event.
std::vector<FieldClassification> change_field_classifications(const ledger::ChangeView& change) {
  return {
      {"intent",
       ClaimClassification::authoritative(EpistemicClass::Declared, {change.created_event_id}, {change.change_id.id()})},
      {"status",
       derived(EpistemicClass::Derived, optional_event(change.decision_event_id), {}, "change_lifecycle_projection")},
  };
}

std::vector<FieldClassification> candidate_field_classifications(
    const AgentQueryData& data, const ledger::CandidateView& candidate,
    const std::vector<ledger::EvidenceView>& exact_result_evidence) {
  std::vector<FieldClassification> out = candidate_projection_field_classifications(data, candidate);
  out.push_back({"exact_result_evidence", exact_result_evidence_classification(exact_result_evidence)});
  return out;
}

// Yields seven entries with a candidate (status, candidate, its four fields, exact Evidence) and
// three without.
std::vector<FieldClassification> run_field_classifications(
    const AgentQueryData& data, const ledger::RunView& run, const std::optional<ledger::CandidateView>& candidate,
    const std::vector<ledger::EvidenceView>& exact_result_evidence) {
  std::vector<FieldClassification> out{
      {"status",
       derived(EpistemicClass::Derived, optional_event(run.terminal_event_id), {}, "run_lifecycle_projection")},
  };
  if (candidate) {
    out.push_back({"candidate", ClaimClassification::authoritative(EpistemicClass::Observed,
                                                                   {candidate->candidate_event_id}, {run.run_id.id()})});
    for (FieldClassification& field : candidate_projection_field_classifications(data, *candidate))
      out.push_back(std::move(field));
  } else {
    // The entry stays in the list when there is no candidate, so its absence is stated explicitly.
    out.push_back({"candidate", candidate_not_recorded()});
  }
  out.push_back({"exact_result_evidence", exact_result_evidence_classification(exact_result_evidence)});
  return out;
}

// Needs both arguments: the record holds the Runs left after the cut, the view the map from Run to
// association Event. A kept Run missing from that map adds no Event.
std::vector<FieldClassification> checkpoint_field_classifications(const AgentCheckpointRecord& record,
                                                                  const AgentCheckpointQueryView& view) {
  const id::ObjectId& checkpoint = record.checkpoint.checkpoint_id;
  std::vector<id::ObjectId> association_events;
  for (const history::RunId& run : record.associated_run_ids.items)
    if (auto found = view.run_association_events.find(run); found != view.run_association_events.end())
      association_events.push_back(found->second);
  return {
      {"checkpoint.stats", derived(EpistemicClass::Observed, {}, {checkpoint}, "exact_checkpoint_tree_stats")},
      {"associated_run_ids", derived(EpistemicClass::Derived, std::move(association_events), {checkpoint},
                                     "checkpoint_run_association_projection")},
      {"history_visible", derived(EpistemicClass::Derived, {}, {checkpoint}, "checkpoint_history_visibility")},
  };
}

// A decision with its object gets no field entries. Otherwise seven fields are marked: the first
// two are Missing on both axes, while the other five share a classification of Derived authority
// and Missing class.
std::vector<FieldClassification> decision_field_classifications(const ledger::SelectionDecisionView& decision) {
  if (decision.selection_decision_id) return {};
  const id::ObjectId& acceptance = decision.acceptance_event_id;
  const ClaimClassification unavailable =
      derived(EpistemicClass::Missing, {acceptance}, {}, "legacy_selection_field_unavailable");
  return {
      {"selection_decision_id", legacy_selection_decision_unavailable(acceptance)},
      {"mutation", legacy_selection_mutation_unavailable(acceptance)},
      {"observed_candidates", unavailable},
      {"evaluated_candidates", unavailable},
      {"criteria", unavailable},
      {"evidence", unavailable},
      {"rationales", unavailable},
  };
}

}  // namespace quorl::agent_query
