/*
 * Walks canonical main backwards from its current Selection Decision, keeping one byte range that
 * is always expressed in the content of the Checkpoint about to be examined. The local function
 * `examine` does one transition and either moves the range and the decision back, or fills `stop`,
 * or runs out of history. The first transition runs alone; later ones run with a read-ahead that
 * fills the budget's memo. After the walk, `stop` is turned into an attribution with its
 * Candidate, Change and Evidence, and the alternatives are projected from that. The decisions,
 * Runs and views are pointers into the loaded data, which has to outlive them all.
 */
#include "current_range/provenance.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "agent_query/load.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "current_range/alternatives.hpp"
#include "current_range/budget.hpp"
#include "current_range/read_ahead.hpp"
#include "diff/path.hpp"
#include "diff/targeted.hpp"
#include "error/error.hpp"

namespace quorl::current_range {

namespace {

constexpr std::string_view kPathLabel = "Explain path";

// The four reference lists of a decision, each at most 1,024 items; the
// criteria are not references and are not checked.
Result<void> check_references(const ledger::SelectionDecisionView& decision) {
  // A list of exactly 1,024 items passes and one of 1,025 fails. The lists are tested in the order
  // written, so when several are too long the error names the first.
  const std::uint64_t maximum = kCurrentRangeBounds.maximum_selection_references;
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"current_range_selection_observed_candidates", decision.observed_candidates.items.size()},
      {"current_range_selection_evaluated_candidates", decision.evaluated_candidates.items.size()},
      {"current_range_selection_evidence_references", decision.evidence.items.size()},
      {"current_range_selection_rationale_references", decision.rationales.items.size()},
  };
  for (const auto& [name, count] : counts)
    if (count > maximum) return fail(error::Error::query_limit_exceeded(name, count, maximum));
  return {};
}

// The range passed through the transition unchanged: every segment is an
// exact single source at the same path, the sources back to back. Returns
// the range in the before Checkpoint's content.
std::optional<origin::OriginByteRange> carried_range(const origin::OriginProjection& projection,
                                                     std::string_view path) {
  // A partial projection cannot show that the whole range came through, so it counts as not
  // carried, as does one without segments.
  if (projection.completeness != origin::QueryCompleteness::Complete || projection.segments.empty())
    return std::nullopt;
  std::optional<origin::OriginByteRange> range;
  for (const origin::OriginSegment& segment : projection.segments) {
    // One segment that is not exact, or that has several possible origins, is enough to reject the
    // whole range.
    if (segment.outcome != origin::OriginOutcome::Exact || segment.origins.size() != 1) return std::nullopt;
    const origin::OriginCandidate& candidate = segment.origins.front();
    if (candidate.relation != origin::OriginRelation::SamePath || candidate.anchor.path.bytes() != path)
      return std::nullopt;
    const origin::OriginByteRange& source = candidate.anchor.byte_range;
    // The first source sets the start; the later ones only push the end forward.
    if (!range) {
      range = source;
      continue;
    }
    // Sources [10, 20) and [20, 35) join into [10, 35). With [10, 20) and [22, 35) the bytes were
    // not contiguous before, and with [20, 35) first they were in another order; both give no
    // range, so the walk stops there.
    if (source.start != range->end) return std::nullopt;
    range->end = source.end;
  }
  return range;
}

// The path's object verified as diff::verify_targeted_entry does, through
// the query's memo: the projection that follows, and the next transition's
// lookup of the same Checkpoint, take it from there instead of reading it
// again.
diff::VerifyTargetedEntry verify_through(const repository::Repository& repo, origin::QueryMemo& memo) {
  // The returned function holds references to the repository and the memo, so it must not be used
  // after either is gone.
  return [&repo, &memo](const diff::EntryState& state) -> Result<void> {
    // The tree itself is not needed here; the read is made for its failure, if any, and for what
    // it leaves in the memo.
    if (state.kind == "directory") {
      QUORL_TRY(memo.tree(repo, state.object_id));
      return {};
    }
    if (state.kind == "file") {
      QUORL_TRY(memo.blob(repo, state.object_id));
      return {};
    }
    // A symlink's target is stored as a Blob, so it is read like a file and its bytes are then
    // checked as a target.
    if (state.kind == "symlink")
      return checkpoint::validate_symlink_target(*QUORL_TRY(memo.blob(repo, state.object_id)));
    // Kinds the memo does not handle go to the plain check.
    return diff::verify_targeted_entry(repo, state);
  };
}

// The Checkpoints the walk from `decision` will meet, in its order, as far
// as the chain holds together (the walk itself reports where it does not):
// each decision's target, then the previous one's, down to the first
// decision's Run base.
std::vector<id::ObjectId> walked_checkpoints(
    const ledger::SelectionDecisionView* decision,
    const std::map<id::ObjectId, const ledger::SelectionDecisionView*>& decisions,
    const std::map<history::RunId, const ledger::RunView*>& runs) {
  std::vector<id::ObjectId> chain;
  // The cap also ends the loop if the decisions form a cycle. 4,097 Checkpoints are the ends of
  // 4,096 transitions; a Run base found on the last round can add one more.
  while (chain.size() <= kCurrentRangeBounds.maximum_canonical_transitions) {
    chain.push_back(decision->target_checkpoint_id);
    // Without a previous main Event this is the first decision, and the list ends with the base of
    // its selected Run. A missing Run just leaves the list shorter.
    if (!decision->previous_main_event_id) {
      if (auto run = runs.find(decision->selected_candidate_run_id); run != runs.end())
        chain.push_back(run->second->base_checkpoint_id);
      break;
    }
    auto previous = decisions.find(*decision->previous_main_event_id);
    if (previous == decisions.end()) break;
    decision = previous->second;
  }
  return chain;
}

// An incomplete projection counts as ambiguous even if no segment says so, and one ambiguous
// segment among many exact ones marks the whole range.
bool ambiguous(const origin::OriginProjection& projection) {
  if (projection.completeness != origin::QueryCompleteness::Complete) return true;
  for (const origin::OriginSegment& segment : projection.segments)
    if (segment.outcome == origin::OriginOutcome::Ambiguous) return true;
  return false;
}

// Where the walk stopped.
struct Stop {
  // Both pointers refer to records in the loaded query data and own nothing; the Checkpoint ids,
  // change and projection below are held by value.
  const ledger::SelectionDecisionView* decision = nullptr;
  const ledger::RunView* run = nullptr;
  CurrentRangeTransitionBasis basis = CurrentRangeTransitionBasis::PreviousMain;
  id::ObjectId before;
  id::ObjectId after;
  std::optional<diff::DiffEntry> change;
  std::optional<origin::OriginProjection> projection;
};

}  // namespace

Result<origin::OriginByteRange> projection_target_range(const std::vector<origin::OriginSegment>& segments) {
  if (segments.empty())
    return fail(error::Error::invalid_history(std::nullopt, "origin projection returned no target segments"));
  // Reads just the outer two segments, so it relies on them being in target order: targets [40,
  // 60) and [60, 90) give [40, 90).
  return origin::OriginByteRange{segments.front().target_byte_range.start, segments.back().target_byte_range.end};
}

Result<CurrentRangeProvenance> project_current_range_provenance(const repository::Repository& repo,
                                                                CurrentRangeRequest request) {
  const CurrentRangeProvenanceBounds& bounds = kCurrentRangeBounds;
  // The version, path and limit are checked before the history is loaded, so a malformed request
  // costs no reads.
  if (request.version != kQueryVersion) return fail(error::Error::unsupported_query_version(request.version, kQueryVersion));
  QUORL_TRY(diff::validate_repository_path(request.path, kPathLabel));
  // Both 0 and 17 are refused; the limit is not clamped into range.
  if (request.alternative_limit < 1 || request.alternative_limit > bounds.maximum_alternatives)
    return fail(error::Error::query_limit_exceeded("current_range_alternatives", request.alternative_limit,
                                              bounds.maximum_alternatives));
  // The backtrace reads no Event view.
  const agent_query::AgentQueryData data = QUORL_TRY(
      agent_query::load_agent_query_data(repo, std::nullopt, {}, {}, agent_query::EventViews::Checked));
  if (data.snapshot.causal_cut.size() > bounds.maximum_causal_tips)
    return fail(error::Error::query_limit_exceeded("current_range_causal_tips", data.snapshot.causal_cut.size(),
                                              bounds.maximum_causal_tips));
  if (!data.main_ref) return fail(error::Error::canonical_ref_not_found());
  const ledger::CanonicalRefView& main = *data.main_ref;

  // Index by acceptance Event, since that is what both main and each decision's previous main link
  // hold. The pointers stay good because `data` is const and lives to the end of the function. On
  // a duplicate key, emplace keeps the first record.
  std::map<id::ObjectId, const ledger::SelectionDecisionView*> decisions;
  for (const ledger::SelectionDecisionView& decision : data.selections)
    decisions.emplace(decision.acceptance_event_id, &decision);
  std::map<history::RunId, const ledger::RunView*> runs;
  for (const ledger::RunView& run : data.runs) runs.emplace(run.run_id, &run);

  auto start = decisions.find(main.update_event_id);
  if (start == decisions.end())
    return fail(error::Error::invalid_history(main.update_event_id,
                                         "current canonical main has no retained Selection Decision"));
  const ledger::SelectionDecisionView* decision = start->second;
  // The starting decision is checked here and later ones just before the walk moves to them, so no
  // transition is examined with an unchecked decision.
  QUORL_TRY(check_references(*decision));
  // The budget also owns the memo that `verify` and the read-ahead refer to, so it has to be
  // declared before them and outlive them.
  CurrentRangeBudget budget(data.retained_event_count);
  const diff::VerifyTargetedEntry verify = verify_through(repo, budget.memo());
  // Empty until the first transition has been projected, which is how `examine` tells the first
  // step from later ones. `range` has no meaning before then.
  std::optional<origin::ResolvedOriginSelector> current_selector;
  origin::OriginByteRange range;
  // Stays empty if the walk reaches the bottom of history without finding the range's transition.
  std::optional<Stop> stop;
  // One transition of the walk; false once the walk is over.
  const auto examine = [&]() -> Result<bool> {
    const id::ObjectId& acceptance = decision->acceptance_event_id;
    auto run = runs.find(decision->selected_candidate_run_id);
    if (run == runs.end())
      return fail(error::Error::invalid_history(acceptance, "Selection Decision references missing Run " +
                                                                decision->selected_candidate_run_id.to_string()));
    // Start from the selected Run's base, which stands only when no main came before. Otherwise
    // the before side is what main held at that time, even where the Run started from another
    // Checkpoint.
    id::ObjectId before = run->second->base_checkpoint_id;
    CurrentRangeTransitionBasis basis = CurrentRangeTransitionBasis::InitialRunBase;
    if (decision->previous_main_event_id) {
      auto previous = decisions.find(*decision->previous_main_event_id);
      if (previous == decisions.end())
        return fail(error::Error::invalid_history(
            acceptance,
            "Selection Decision references missing previous main Event " + decision->previous_main_event_id->to_string()));
      before = previous->second->target_checkpoint_id;
      basis = CurrentRangeTransitionBasis::PreviousMain;
    }
    const id::ObjectId& after = decision->target_checkpoint_id;
    std::optional<diff::DiffEntry> change =
        QUORL_TRY(diff::diff_checkpoint_path_targeted(repo, before, after, request.path, verify));

    std::optional<origin::OriginProjection> projection;
    if (!current_selector) {
      // The first transition is projected even when the path did not change, because the caller's
      // selector must be resolved to bytes before anything can be carried. The resolved selector
      // is also reported in every answer.
      projection = QUORL_TRY(budget.project(repo, before, after, request.path, request.selector));
      current_selector = projection->selector;
      range = QUORL_TRY(projection_target_range(projection->segments));
    } else if (change) {
      // Later transitions are projected only when the path changed, and with the tracked bytes
      // instead of the caller's selector, whose line or hunk numbers belong to current main.
      projection = QUORL_TRY(budget.project(repo, before, after, request.path,
                                            origin::ByteSelector{range.start, range.end,
                                                                 origin::ByteRangeSource::Attributed}));
    }
    // With no change the path is the same on both sides, so the range is kept as it is.
    if (change) {
      std::optional<origin::OriginByteRange> carried = carried_range(*projection, request.path);
      if (!carried) {
        stop = Stop{decision, run->second, basis, before, after, std::move(change), std::move(projection)};
        return false;
      }
      // From here on the range counts in the before content. If the transition put 30 bytes above
      // it, [100, 140) becomes [70, 110).
      range = *carried;
    }

    // The Run base has now been compared as well, so there is nothing older to examine; `stop`
    // remains empty.
    if (!decision->previous_main_event_id) return false;
    auto previous = decisions.find(*decision->previous_main_event_id);
    if (previous == decisions.end())
      return fail(error::Error::invalid_history(*decision->previous_main_event_id,
                                           "canonical main chain references a missing Selection Decision"));
    QUORL_TRY(check_references(*previous->second));
    QUORL_TRY(budget.examine_transition());
    decision = previous->second;
    return true;
  };
  // The first transition is examined alone: many ranges are attributed
  // there, and reading ahead would only cost threads. Past it a crew reads
  // ahead of the walk, its threads started once.
  bool going = QUORL_TRY(examine());
  if (going) {
    // The crew's callback returns nothing, so the walk's result is carried out through this
    // variable and checked once the crew is done.
    Result<void> walked;
    thread_pool::with_crew(0, [&](thread_pool::Crew& crew) {
      BacktraceReadAhead ahead(repo, request.path, walked_checkpoints(decision, decisions, runs), budget.memo(),
                               crew);
      walked = [&]() -> Result<void> {
        // Step 0 is the second transition of the whole walk: `examine` has already moved
        // `decision` back once, and the read-ahead's list starts from there.
        for (std::size_t step = 0; going; ++step) {
          ahead.before_transition(step);
          going = QUORL_TRY(examine());
        }
        return {};
      }();
    });
    QUORL_CHECK(walked);
  }

  // Everything the answer reports besides the attribution and alternatives.
  auto assemble = [&](CurrentRangeAttributionStatus status,
                      std::optional<CurrentRangeAttributionUnavailableReason> reason,
                      std::optional<CurrentRangeAcceptedAttribution> attribution,
                      CurrentRangeAlternatives alternatives) {
    // Made before the return below, which moves the attribution these labels are read from.
    std::vector<agent_query::FieldClassification> labels =
        classifications(main, attribution ? &*attribution : nullptr);
    return CurrentRangeProvenance{1,
                                  data.snapshot,
                                  main,
                                  origin::QueryPath::from_bytes(request.path),
                                  request.selector,
                                  *current_selector,
                                  status,
                                  reason,
                                  std::move(attribution),
                                  std::move(alternatives),
                                  kCurrentRangeBounds,
                                  budget.usage(),
                                  std::move(labels)};
  };
  if (!stop)
    return assemble(CurrentRangeAttributionStatus::Unavailable,
                    CurrentRangeAttributionUnavailableReason::PredatesFirstAcceptedTransition, std::nullopt, {});

  const ledger::SelectionDecisionView& d = *stop->decision;
  const id::ObjectId& acceptance = d.acceptance_event_id;
  // `examine` sets `stop` only after a change and a projection, so these two checks guard the
  // dereferences further down.
  if (!stop->change)
    return fail(error::Error::invalid_history(acceptance, "range backtrace stopped at a transition with no raw-path change"));
  if (!stop->projection)
    return fail(error::Error::invalid_history(acceptance, "range backtrace stopped without an origin projection"));
  // Found by the selected Run's id; the first match is taken.
  const ledger::CandidateView* candidate = nullptr;
  for (const ledger::CandidateView& view : data.candidates)
    if (view.run_id == d.selected_candidate_run_id) {
      candidate = &view;
      break;
    }
  if (!candidate)
    return fail(error::Error::invalid_history(acceptance, "Selection Decision references a missing Candidate projection"));
  const ledger::ChangeView* change = nullptr;
  for (const ledger::ChangeView& view : data.changes)
    if (view.change_id == d.change_id) {
      change = &view;
      break;
    }
  if (!change)
    return fail(error::Error::invalid_history(acceptance, "Selection Decision references a missing Change projection"));
  const ledger::RunView& run = *stop->run;
  // Evidence is asked for the Run's own result Checkpoint, not for the transition's after
  // Checkpoint.
  ExactResultEvidenceProjection evidence =
      QUORL_TRY(budget.evidence_for(data.evidence, run, run.result_checkpoint_id));
  // The labels, the target range and the status all read values that are moved into the
  // attribution below, so they have to be worked out first.
  std::vector<agent_query::FieldClassification> labels =
      accepted_attribution_classifications(data, d, *change, run, *candidate, evidence);
  agent_query::AgentCandidateProjection selected = budget.project_candidate(*candidate);
  const origin::OriginByteRange target = QUORL_TRY(projection_target_range(stop->projection->segments));
  const CurrentRangeAttributionStatus status = ambiguous(*stop->projection)
                                                   ? CurrentRangeAttributionStatus::AmbiguousLatestTransition
                                                   : CurrentRangeAttributionStatus::LatestAcceptedTransition;
  CurrentRangeAcceptedAttribution attribution{d,
                                              *change,
                                              std::move(selected),
                                              run,
                                              std::move(evidence),
                                              stop->basis,
                                              stop->before,
                                              stop->after,
                                              target,
                                              std::move(*stop->change),
                                              std::move(*stop->projection),
                                              std::move(labels)};
  // Needs the finished attribution, so it comes before that is moved into the answer. It also
  // spends from the same budget, and `assemble` reads the usage afterwards so that this work is
  // counted.
  CurrentRangeAlternatives alternatives =
      QUORL_TRY(project_alternatives(repo, data, attribution, request.alternative_limit, request.path, budget));
  return assemble(status, std::nullopt, std::move(attribution), std::move(alternatives));
}

}  // namespace quorl::current_range
