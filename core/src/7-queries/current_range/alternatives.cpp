/*
 * Builds the ranked, capped list of other Runs on an attributed Change, and the claim labels that
 * tie reported fields to the Events and objects behind them. project_alternatives pairs Runs with
 * Candidates, sorts them, then takes each kept attempt through the Candidate, Evidence and range
 * steps. Those steps all charge the one CurrentRangeBudget passed in, so their order decides which
 * limit is reached first. The label builders only combine views already loaded, and the per-Run
 * and per-Candidate builders serve both the alternatives and the selected attempt under different
 * field names.
 */
#include "current_range/alternatives.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "ledger/replay/records.hpp"

namespace quorl::current_range {

namespace {

using agent_query::ClaimClassification;
using agent_query::EpistemicClass;
using agent_query::FieldClassification;

constexpr std::uint16_t kAlgorithmVersion = 1;

// The epistemic class stays a parameter because a derived label can also carry Missing, as the
// legacy selection fields do further down.
ClaimClassification derived(EpistemicClass epistemic, std::vector<id::ObjectId> events,
                            std::vector<id::ObjectId> objects, std::string algorithm) {
  return ClaimClassification::derived(epistemic, std::move(events), std::move(objects), std::move(algorithm),
                                      kAlgorithmVersion);
}

// A fact the query could not find: authority and epistemic class "missing".
ClaimClassification missing(std::string algorithm, std::vector<id::ObjectId> events = {}) {
  // The object list stays empty, and so does the Event list unless the caller can name an Event
  // that shows the absence, as the legacy decision labels do with the acceptance Event.
  return ClaimClassification{agent_query::AuthorityClass::Missing, EpistemicClass::Missing, std::move(events), {},
                             agent_query::DerivedAlgorithm{std::move(algorithm), kAlgorithmVersion}};
}

// An absent Event becomes an empty list, so a Run without a terminal Event or a Change without a
// decision Event still gets its status label, only with no supporting Event.
std::vector<id::ObjectId> optional_event(const std::optional<id::ObjectId>& event) {
  if (!event) return {};
  return {*event};
}

// A failed Run outranks its Candidate: Failed with a Rejected Candidate gives FailedAttempt.
// Otherwise the Candidate's status decides, and a Run without one falls through to its own status,
// where anything but Completed counts as ActiveAttempt. `candidate` may be null.
CurrentRangeAlternativeKind kind_of(const ledger::RunView& run, const ledger::CandidateView* candidate) {
  if (run.status == ledger::RunStatus::Failed) return CurrentRangeAlternativeKind::FailedAttempt;
  if (candidate) {
    switch (candidate->status) {
      case ledger::CandidateStatus::Proposed:
      case ledger::CandidateStatus::Accepted: return CurrentRangeAlternativeKind::ProposedCandidate;
      case ledger::CandidateStatus::Unselected: return CurrentRangeAlternativeKind::UnselectedCandidate;
      case ledger::CandidateStatus::Rejected: return CurrentRangeAlternativeKind::RejectedCandidate;
      case ledger::CandidateStatus::Superseded: return CurrentRangeAlternativeKind::SupersededCandidate;
    }
  }
  return run.status == ledger::RunStatus::Completed ? CurrentRangeAlternativeKind::CompletedNonCandidate
                                                    : CurrentRangeAlternativeKind::ActiveAttempt;
}

// A sortable row that owns nothing: both pointers aim into the lists of the AgentQueryData, so it
// holds only while that data lives and its lists are not resized. `candidate` is null when the Run
// has none.
struct Attempt {
  CurrentRangeAlternativeKind kind;
  const ledger::RunView* run;
  const ledger::CandidateView* candidate;
};

// A missing result Checkpoint and an empty range are both successful answers with a missing label
// and cost no budget, so one attempt that cannot be compared does not end the whole list. Only an
// error from the projection does.
Result<AlternativeRangeProjection> project_range(const repository::Repository& repo,
                                                 const CurrentRangeAcceptedAttribution& attribution,
                                                 const ledger::RunView& run, std::string_view path,
                                                 CurrentRangeBudget& budget) {
  if (!run.result_checkpoint_id)
    return AlternativeRangeProjection{AlternativeRangeAvailability::ResultCheckpointUnavailable, std::nullopt,
                                      missing("alternative_result_checkpoint_not_retained")};
  const origin::OriginByteRange& range = attribution.attributed_target_range;
  // A range such as 40 to 40 holds no bytes, so there is no text to trace and no projection is
  // spent on it.
  if (range.start == range.end)
    return AlternativeRangeProjection{AlternativeRangeAvailability::EmptySelectedRange, std::nullopt,
                                      missing("empty_selected_hunk_range")};
  // The attempt's result is the before side and the accepted Checkpoint the after side, because
  // the byte offsets count into the accepted text. Swapped, they would select bytes in the
  // attempt's version instead.
  origin::OriginProjection projection = QUORL_TRY(budget.project(
      repo, *run.result_checkpoint_id, attribution.after_checkpoint_id, std::string(path),
      origin::ByteSelector{range.start, range.end, origin::ByteRangeSource::Attributed}));
  return AlternativeRangeProjection{
      AlternativeRangeAvailability::Projected, std::move(projection),
      derived(EpistemicClass::Derived, {}, {*run.result_checkpoint_id, attribution.after_checkpoint_id},
              "alternative_range_origin_v1")};
}

}  // namespace

// The status is labelled as a projection: it cites the terminal Event once the Run has one, and
// the Run ID in either case.
std::vector<FieldClassification> run_field_classifications(const ledger::RunView& run, std::string_view run_field,
                                                           std::string_view status_field) {
  return {
      {std::string(run_field), agent_query::run_classification(run)},
      {std::string(status_field), derived(EpistemicClass::Derived, optional_event(run.terminal_event_id),
                                          {run.run_id.id()}, "run_lifecycle_projection")},
  };
}

// Status, canonical flag and decision Event share one disposition claim, resting on the Candidate
// Event and, when present, the decision Event. Names are matched to labels by position alone, so a
// swapped pair in `fields` would compile and mislabel both.
std::vector<FieldClassification> candidate_field_classifications(const agent_query::AgentQueryData& data,
                                                                 const ledger::CandidateView& candidate,
                                                                 const std::array<std::string_view, 5>& fields) {
  std::vector<id::ObjectId> disposition_events{candidate.candidate_event_id};
  if (candidate.decision_event_id) disposition_events.push_back(*candidate.decision_event_id);
  const ClaimClassification disposition = derived(EpistemicClass::Derived, std::move(disposition_events),
                                                  {candidate.run_id.id()}, "candidate_disposition_projection");
  // Only the Evidence the snapshot holds supports the list: an ID without a
  // view names nothing the reader could follow.
  std::vector<id::ObjectId> events;
  std::vector<id::ObjectId> objects;
  // The cap matches the number of Evidence IDs a projected Candidate carries, so the label cites
  // none that the answer leaves out. It applies before the lookup: of 40 IDs only the first 32 are
  // searched for, and one without a view is not replaced from the other 8.
  const std::size_t kept =
      std::min<std::size_t>(candidate.evidence_ids.size(), kCurrentRangeBounds.maximum_candidate_evidence_ids);
  for (std::size_t i = 0; i < kept; ++i) {
    const evidence::EvidenceId& wanted = candidate.evidence_ids[i];
    auto found = std::find_if(data.evidence.begin(), data.evidence.end(),
                              [&](const ledger::EvidenceView& view) { return view.evidence_id == wanted; });
    if (found == data.evidence.end()) continue;
    // Pushed as a pair, so the same index in both lists refers to the same Evidence.
    events.push_back(found->attachment_event_id);
    objects.push_back(found->evidence_id.id());
  }
  return {
      {std::string(fields[0]), agent_query::candidate_classification(candidate)},
      {std::string(fields[1]), disposition},
      {std::string(fields[2]), disposition},
      {std::string(fields[3]), disposition},
      {std::string(fields[4]),
       derived(EpistemicClass::Derived, std::move(events), std::move(objects), "candidate_evidence_projection")},
  };
}

// Works in two passes: the first classifies and sorts every matching Run from the snapshot alone,
// the second spends budget on the kept ones. With 10 matching Runs and a limit of 3, total is 10,
// returned is 3 and truncated is true. A limit of 0 yields only the counts, and no matching Run
// gives an empty list that is not truncated.
Result<CurrentRangeAlternatives> project_alternatives(const repository::Repository& repo,
                                                      const agent_query::AgentQueryData& data,
                                                      const CurrentRangeAcceptedAttribution& attribution,
                                                      std::uint16_t limit, std::string_view path,
                                                      CurrentRangeBudget& budget) {
  // Indexed by Run so that pairing does not scan the Candidates again for each Run. emplace keeps
  // the first entry for a key, so of two Candidates with the same Run the earlier in the snapshot
  // would be used.
  std::map<history::RunId, const ledger::CandidateView*> candidates;
  for (const ledger::CandidateView& candidate : data.candidates) candidates.emplace(candidate.run_id, &candidate);

  std::vector<Attempt> attempts;
  for (const ledger::RunView& run : data.runs) {
    if (run.change_id != attribution.change.change_id || run.run_id == attribution.selected_run.run_id) continue;
    auto found = candidates.find(run.run_id);
    const ledger::CandidateView* candidate = found == candidates.end() ? nullptr : found->second;
    attempts.push_back(Attempt{kind_of(run, candidate), &run, candidate});
  }
  // Kinds compare by enumerator value, so reordering CurrentRangeAlternativeKind changes which
  // attempts survive the limit. Start time, then Run ID, break ties, which makes the order
  // independent of the snapshot's as long as Run IDs are distinct.
  std::stable_sort(attempts.begin(), attempts.end(), [](const Attempt& a, const Attempt& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.run->started_at != b.run->started_at) return a.run->started_at < b.run->started_at;
    return a.run->run_id < b.run->run_id;
  });

  CurrentRangeAlternatives out;
  out.total = attempts.size();
  const std::size_t processed = std::min<std::size_t>(attempts.size(), limit);
  // Records the considered count before any step that can fail; the 0 is replaced after the loop.
  budget.set_alternatives(out.total, 0);
  for (std::size_t i = 0; i < processed; ++i) {
    const Attempt& attempt = attempts[i];
    const ledger::RunView& run = *attempt.run;
    std::optional<agent_query::AgentCandidateProjection> candidate;
    if (attempt.candidate) candidate = budget.project_candidate(*attempt.candidate);
    // Looks only at the Run's own result, so Evidence on another Checkpoint of the same Run does
    // not appear. A Run without a result passes an empty optional and gets an unavailable
    // projection, not an error.
    ExactResultEvidenceProjection evidence = QUORL_TRY(budget.evidence_for(data.evidence, run, run.result_checkpoint_id));
    AlternativeRangeProjection range = QUORL_TRY(project_range(repo, attribution, run, path, budget));
    std::vector<FieldClassification> labels = run_field_classifications(run, "run", "run.status");
    if (attempt.candidate) {
      for (FieldClassification& field :
           candidate_field_classifications(data, *attempt.candidate,
                                           {"candidate", "candidate.status", "candidate.canonical",
                                            "candidate.decision_event_id", "candidate.evidence_ids"}))
        labels.push_back(std::move(field));
    } else {
      // Without a Candidate, one missing label stands in for the five Candidate fields.
      labels.push_back({"candidate", missing("candidate_not_recorded")});
    }
    // Both classifications are copied into the labels before `evidence` and `range` are moved into
    // the item below; read after the move, they could be empty.
    labels.push_back({"exact_result_evidence", evidence.classification});
    labels.push_back({"range", range.classification});
    CurrentRangeAlternative item{attempt.kind,        run, std::move(candidate), std::move(evidence),
                                 std::move(range), std::move(labels)};
    out.items.push_back(std::move(item));
  }
  // The cast loses nothing, since the loop adds at most `limit` items and `limit` is itself 16
  // bits wide.
  out.returned = static_cast<std::uint16_t>(out.items.size());
  out.truncated = out.returned < out.total;
  budget.set_alternatives(out.total, out.returned);
  return out;
}

std::vector<FieldClassification> classifications(const ledger::CanonicalRefView& main,
                                                 const CurrentRangeAcceptedAttribution* attribution) {
  std::vector<FieldClassification> out{
      {"current_main", derived(EpistemicClass::Decided, {main.update_event_id}, {main.target_checkpoint_id},
                               "event_sourced_main_projection")},
  };
  // A null attribution still leaves `main` labelled, and returning here keeps the dereferences
  // below from being reached.
  if (!attribution) {
    out.push_back({"range_attribution", missing("no_accepted_transition_changed_range")});
    return out;
  }
  const id::ObjectId& acceptance = attribution->decision.acceptance_event_id;
  out.push_back({"attribution",
                 derived(EpistemicClass::Derived,
                         {acceptance, attribution->selected_run.started_event_id,
                          attribution->selected_candidate.candidate_event_id},
                         {attribution->selected_candidate.result_checkpoint_id},
                         "accepted_range_attribution_composite_v1")});
  out.push_back({"range_attribution",
                 derived(EpistemicClass::Derived, {acceptance},
                         {attribution->before_checkpoint_id, attribution->after_checkpoint_id},
                         "canonical_range_backtrace_v1")});
  out.push_back(
      {"alternatives", derived(EpistemicClass::Derived, {acceptance}, {}, "same_change_alternative_projection_v1")});
  return out;
}

// `data` serves only to resolve the Candidate's Evidence IDs to views, while `evidence`
// contributes its ready-made classification.
std::vector<FieldClassification> accepted_attribution_classifications(const agent_query::AgentQueryData& data,
                                                                      const ledger::SelectionDecisionView& decision,
                                                                      const ledger::ChangeView& change,
                                                                      const ledger::RunView& run,
                                                                      const ledger::CandidateView& candidate,
                                                                      const ExactResultEvidenceProjection& evidence) {
  const id::ObjectId& acceptance = decision.acceptance_event_id;
  std::vector<FieldClassification> out{{"decision", agent_query::decision_classification(decision)}};
  if (!decision.selection_decision_id) {
    // An acceptance recorded without a Selection Decision kept none of its
    // deliberation: each field it never held says so.
    const ClaimClassification unavailable =
        derived(EpistemicClass::Missing, {acceptance}, {}, "legacy_selection_field_unavailable");
    out.push_back({"decision.selection_decision_id", missing("legacy_selection_decision_unavailable", {acceptance})});
    out.push_back({"decision.mutation", missing("legacy_selection_mutation_unavailable", {acceptance})});
    for (std::string_view field : {"decision.observed_candidates", "decision.evaluated_candidates",
                                   "decision.criteria", "decision.evidence", "decision.rationales"})
      out.push_back({std::string(field), unavailable});
  }
  // The Change cites its creation Event and, once decided, its decision Event. Its intent cites
  // creation alone, and its status cites the decision alone, so an undecided Change has a status
  // label without Events.
  std::vector<id::ObjectId> change_events{change.created_event_id};
  if (change.decision_event_id) change_events.push_back(*change.decision_event_id);
  out.push_back({"change", ClaimClassification::authoritative(EpistemicClass::Observed, std::move(change_events),
                                                              {change.change_id.id()})});
  out.push_back({"change.intent", ClaimClassification::authoritative(
                                      EpistemicClass::Declared, {change.created_event_id}, {change.change_id.id()})});
  out.push_back({"change.status", derived(EpistemicClass::Derived, optional_event(change.decision_event_id),
                                          {change.change_id.id()}, "change_lifecycle_projection")});
  for (FieldClassification& field : run_field_classifications(run, "selected_run", "selected_run.status"))
    out.push_back(std::move(field));
  for (FieldClassification& field : candidate_field_classifications(
           data, candidate,
           {"selected_candidate", "selected_candidate.status", "selected_candidate.canonical",
            "selected_candidate.decision_event_id", "selected_candidate.evidence_ids"}))
    out.push_back(std::move(field));
  out.push_back({"exact_result_evidence", evidence.classification});
  return out;
}

}  // namespace quorl::current_range
