/*
 * Keeps one query's usage record and turns the first maximum passed into QueryLimitExceeded.
 * project hands the remaining allowance down as limits, then charges what was used and tests the
 * totals again, while evidence_for and examine_transition charge simple counts. Limits are tested
 * with a strict comparison, so reaching a maximum exactly is accepted. project_candidate and
 * set_alternatives only record numbers and refuse nothing.
 */
#include "current_range/budget.hpp"

#include <algorithm>
#include <utility>

#include "error/error.hpp"
#include "origin/budget.hpp"

namespace quorl::current_range {

namespace {

// Used by the two labels that explain absent Evidence; the label for Evidence that was found is
// authoritative and is given no algorithm.
constexpr std::uint16_t kEvidenceAlgorithmVersion = 1;

// What is left of `maximum` once `spent` is used, at most `per_projection`.
std::uint64_t share(std::uint64_t maximum, std::uint64_t spent, std::uint64_t per_projection) {
  // Testing `spent` first keeps the unsigned subtraction from wrapping. With a maximum of 100 and
  // a cap of 50, 20 spent leaves 50, 90 spent leaves 10, and 100 or more leaves 0.
  return std::min(spent >= maximum ? 0 : maximum - spent, per_projection);
}

void add(std::uint64_t& counter, std::uint64_t amount) { counter = origin::saturating_add(counter, amount); }

}  // namespace

// The transition count starts at 1, so examine_transition is for each further step back; calling
// it for the first transition too would count that one twice.
CurrentRangeBudget::CurrentRangeBudget(std::uint64_t history_events_loaded) {
  usage_.history_events_loaded = history_events_loaded;
  usage_.canonical_transitions_examined = 1;
}

// The limits are filled by position: source bytes, comparison cells, candidates, tree entries.
// This order has to follow the declaration of OriginLimits, or a total would cap the wrong kind of
// work.
origin::OriginLimits CurrentRangeBudget::remaining_limits() const {
  const CurrentRangeProvenanceBounds& b = kCurrentRangeBounds;
  return origin::OriginLimits{
      share(b.maximum_source_bytes, usage_.source_bytes_scanned, kPerProjectionLimits.maximum_total_source_bytes),
      share(b.maximum_comparison_cells, usage_.comparison_cells, kPerProjectionLimits.maximum_comparison_cells),
      share(b.maximum_origin_candidates, usage_.origin_candidates_returned, kPerProjectionLimits.maximum_candidates),
      share(b.maximum_tree_entries, usage_.tree_entries_scanned, kPerProjectionLimits.maximum_tree_entries),
  };
}

Result<origin::OriginProjection> CurrentRangeBudget::project(const repository::Repository& repo,
                                                             const id::ObjectId& before, const id::ObjectId& after,
                                                             std::string path,
                                                             const origin::OriginSelector& selector) {
  const CurrentRangeProvenanceBounds& b = kCurrentRangeBounds;
  // Charged before the test, so the refusal reports 33 against a maximum of 32, and a projection
  // that fails later has still used up its slot.
  add(usage_.origin_projections, 1);
  if (usage_.origin_projections > b.maximum_origin_projections)
    return fail(error::Error::query_limit_exceeded("current_range_origin_projections", usage_.origin_projections,
                                              b.maximum_origin_projections));
  // The limits are worked out afresh on each call, so a projection gets less as earlier ones use
  // up the totals. If it fails, the function returns here and its usage is not added.
  origin::OriginProjection projection = QUORL_TRY(
      origin::project_range_origin_with_limits(repo, before, after, std::move(path), selector, remaining_limits(),
                                               &memo_));
  // All four totals are charged before any is tested, so when several are passed at once only the
  // order of the tests below decides which one the error names.
  add(usage_.tree_entries_scanned, projection.usage.tree_entries_scanned);
  add(usage_.source_bytes_scanned, projection.usage.source_bytes_scanned);
  add(usage_.comparison_cells, projection.usage.comparison_cells);
  add(usage_.origin_candidates_returned, projection.usage.candidates_returned);
  if (usage_.tree_entries_scanned > b.maximum_tree_entries)
    return fail(error::Error::query_limit_exceeded("current_range_tree_entries", usage_.tree_entries_scanned,
                                              b.maximum_tree_entries));
  if (usage_.source_bytes_scanned > b.maximum_source_bytes)
    return fail(error::Error::query_limit_exceeded("current_range_source_bytes", usage_.source_bytes_scanned,
                                              b.maximum_source_bytes));
  if (usage_.comparison_cells > b.maximum_comparison_cells)
    return fail(error::Error::query_limit_exceeded("current_range_comparison_cells", usage_.comparison_cells,
                                              b.maximum_comparison_cells));
  if (usage_.origin_candidates_returned > b.maximum_origin_candidates)
    return fail(error::Error::query_limit_exceeded("current_range_origin_candidates", usage_.origin_candidates_returned,
                                              b.maximum_origin_candidates));
  return projection;
}

Result<ExactResultEvidenceProjection> CurrentRangeBudget::evidence_for(
    const std::vector<ledger::EvidenceView>& evidence, const ledger::RunView& run,
    const std::optional<id::ObjectId>& result) {
  const CurrentRangeProvenanceBounds& b = kCurrentRangeBounds;
  if (!result) {
    return ExactResultEvidenceProjection{
        ExactResultEvidenceAvailability::ResultCheckpointUnavailable, std::nullopt, {},
        agent_query::ClaimClassification{agent_query::AuthorityClass::Missing, agent_query::EpistemicClass::Missing,
                                         {}, {},
                                         agent_query::DerivedAlgorithm{"result_checkpoint_not_retained",
                                                                       kEvidenceAlgorithmVersion}}};
  }
  std::vector<ledger::EvidenceView> matches;
  // Both Run and Checkpoint must match: Evidence from another Run that ended in the same
  // Checkpoint is left out.
  for (const ledger::EvidenceView& view : evidence)
    if (view.run_id == run.run_id && view.checkpoint_id == *result) matches.push_back(view);
  // Tested before the query-wide count is charged, so too many matches for one result are reported
  // under their own name and add nothing to the total.
  if (matches.size() > b.maximum_evidence_per_result)
    return fail(error::Error::query_limit_exceeded("current_range_evidence_per_result", matches.size(),
                                              b.maximum_evidence_per_result));
  add(usage_.evidence_returned, matches.size());
  if (usage_.evidence_returned > b.maximum_total_evidence)
    return fail(error::Error::query_limit_exceeded("current_range_total_evidence", usage_.evidence_returned,
                                              b.maximum_total_evidence));
  // Having no Evidence differs from having no result: the Checkpoint is known, so the label cites
  // it, along with the Run's terminal Event if there is one.
  if (matches.empty()) {
    std::vector<id::ObjectId> events;
    if (run.terminal_event_id) events.push_back(*run.terminal_event_id);
    return ExactResultEvidenceProjection{
        ExactResultEvidenceAvailability::NoneRecorded, result, {},
        agent_query::ClaimClassification::derived(agent_query::EpistemicClass::Missing, std::move(events), {*result},
                                                  "exact_result_evidence_projection_v1", kEvidenceAlgorithmVersion)};
  }
  // The IDs are gathered before `matches` is moved into the answer, in the same order as the
  // views.
  std::vector<id::ObjectId> events;
  std::vector<id::ObjectId> objects;
  for (const ledger::EvidenceView& view : matches) {
    events.push_back(view.attachment_event_id);
    objects.push_back(view.evidence_id.id());
  }
  agent_query::ClaimClassification classification = agent_query::ClaimClassification::authoritative(
      agent_query::EpistemicClass::Attested, std::move(events), std::move(objects));
  return ExactResultEvidenceProjection{ExactResultEvidenceAvailability::Recorded, result, std::move(matches),
                                       std::move(classification)};
}

// The shared projection cuts its list by the first constant, while the Evidence label in
// alternatives.cpp is cut by the second. If the two differed, label and list would cover different
// IDs, so the build stops instead.
static_assert(agent_query::kProjectedCandidateEvidence == kCurrentRangeBounds.maximum_candidate_evidence_ids);

// Too many IDs shorten the list rather than fail: a Candidate with 40 adds 40 to the total counter
// and 32 to the returned one.
agent_query::AgentCandidateProjection CurrentRangeBudget::project_candidate(const ledger::CandidateView& candidate) {
  // The shared projection keeps the same first 32 IDs; the counters say how
  // many there were and how many the answer carries.
  agent_query::AgentCandidateProjection projection = agent_query::project_candidate(candidate);
  add(usage_.candidate_evidence_ids_total, projection.evidence_ids.total);
  add(usage_.candidate_evidence_ids_returned, projection.evidence_ids.returned);
  return projection;
}

// Since the count begins at 1, a maximum of 4,096 lets 4,095 calls succeed; the next one reaches
// 4,097 and is refused.
Result<void> CurrentRangeBudget::examine_transition() {
  add(usage_.canonical_transitions_examined, 1);
  if (usage_.canonical_transitions_examined > kCurrentRangeBounds.maximum_canonical_transitions)
    return fail(error::Error::query_limit_exceeded("current_range_canonical_transitions",
                                              usage_.canonical_transitions_examined,
                                              kCurrentRangeBounds.maximum_canonical_transitions));
  return {};
}

// Overwrites instead of adding, so it can be called again once the returned count is known, but
// each call has to pass the considered count as well.
void CurrentRangeBudget::set_alternatives(std::uint64_t considered, std::uint64_t returned) {
  usage_.alternatives_considered = considered;
  usage_.alternatives_returned = returned;
}

}  // namespace quorl::current_range
