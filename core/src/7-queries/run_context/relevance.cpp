/*
 * Finds the Runs that share something with the subject, ranks them and builds two result shapes
 * from the same kind of selection. Both builders follow one path: select_relevant_runs picks and
 * sorts, evidence_buckets gathers Evidence for the kept Runs, and a loop builds the entries in
 * rank order while drawing on one Evidence budget. The intermediate structures hold pointers into
 * the AgentQueryData, which must stay alive and unchanged until the result is built. Matches are
 * counted before the attempt limit applies, Evidence only for the Runs that are kept.
 */
#include "run_context/relevance.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include "intent/intent.hpp"

namespace quorl::run_context {

using agent_query::AgentQueryData;
using agent_query::ClaimClassification;

namespace {

constexpr std::string_view kRelevanceAlgorithm = "run_context_relevance_bounded";

// The enumerator's value is its bit position, so a value of 2 gives 1 << 2 = 4. A value of 8 or
// more would be lost in the cast to eight bits.
constexpr std::uint8_t flag(AttemptRelevanceReason reason) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(reason));
}

// The reason flags one Intent Reservation earns against the anchors.
std::uint8_t intent_flags(const ledger::IntentReservationView& intent, const ContextAnchors& anchors) {
  // sorted_contains needs sorted anchor lists, which context_anchors provides by filling them from
  // std::set. The exact test shadows the normalized one for the same target, yet an Intent with
  // two targets can earn both flags. The operation anchor plays no part.
  std::uint8_t flags = 0;
  for (const ledger::IntentTargetView& target : intent.targets) {
    if (sorted_contains(anchors.targets, target.value))
      flags |= flag(AttemptRelevanceReason::ExactTarget);
    else if (sorted_contains(anchors.normalized_targets, target.normalized))
      flags |= flag(AttemptRelevanceReason::NormalizedTarget);
  }
  // Each pair is tested, since scopes can overlap without being equal and a lookup by value would
  // miss those.
  for (const lease::LeaseScope& scope : intent.path_scopes)
    for (const lease::LeaseScope& anchor : anchors.path_scopes)
      if (scope.overlaps(anchor)) flags |= flag(AttemptRelevanceReason::PathScopeOverlap);
  for (const std::string& tag : intent.tags)
    if (sorted_contains(anchors.tags, tag)) flags |= flag(AttemptRelevanceReason::SharedTag);
  return flags;
}

// The Evidence of one (Run, result Checkpoint): the earliest attached, at
// most kMaximumEvidencePerAttempt, and how many there are.
struct EvidenceBucket {
  // Pointers into the caller's Evidence, kept in order of attachment.
  std::vector<const ledger::EvidenceView*> items;
  // Also counts what was dropped from items or not collected at all.
  std::uint64_t total = 0;
};

using BucketKey = std::pair<history::RunId, id::ObjectId>;

// The first pass opens a bucket for each kept Run with a result Checkpoint, even if no Evidence
// turns up, and take_evidence relies on that when it calls at(). The second walks all Evidence
// once and skips what fits no bucket, such as Evidence for another Checkpoint of the same Run.
// Without collect only the totals are filled.
std::map<BucketKey, EvidenceBucket> evidence_buckets(const std::vector<ledger::EvidenceView>& evidence,
                                                     const RelevantSelection& selection, bool collect) {
  std::map<BucketKey, EvidenceBucket> buckets;
  for (std::size_t i = 0; i < selection.returned; ++i) {
    const ledger::RunView& run = *selection.matches[i].run;
    if (run.result_checkpoint_id) buckets.try_emplace(BucketKey{run.run_id, *run.result_checkpoint_id});
  }
  // The Evidence ID settles equal times, so what is kept does not hang on input order.
  const auto earlier = [](const ledger::EvidenceView* a, const ledger::EvidenceView* b) {
    return std::tie(a->attached_at, a->evidence_id) < std::tie(b->attached_at, b->evidence_id);
  };
  for (const ledger::EvidenceView& view : evidence) {
    const auto found = buckets.find(BucketKey{view.run_id, view.checkpoint_id});
    if (found == buckets.end()) continue;
    EvidenceBucket& bucket = found->second;
    ++bucket.total;
    if (!collect) continue;
    // Inserting in place and dropping the last entry keeps the earliest ones without sorting
    // everything. With a bound of 2 and attachment times 5, 3, 4 the bucket holds 5, then 3 and 5,
    // then 3, 4 and 5, of which the 5 is dropped; the total is 3.
    bucket.items.insert(std::upper_bound(bucket.items.begin(), bucket.items.end(), &view, earlier), &view);
    if (bucket.items.size() > kMaximumEvidencePerAttempt) bucket.items.pop_back();
  }
  return buckets;
}

// The Evidence shown for one Run, drawing on the call's shared budget.
RunContextBoundedList<ledger::EvidenceView> take_evidence(const std::map<BucketKey, EvidenceBucket>& buckets,
                                                          const ledger::RunView& run, std::uint64_t& budget,
                                                          RelevanceCounters& counters) {
  RunContextBoundedList<ledger::EvidenceView> out;
  // No bucket was opened for such a Run, so at() would throw. The list stays empty and no counter
  // moves.
  if (!run.result_checkpoint_id) return out;
  const EvidenceBucket& bucket = buckets.at(BucketKey{run.run_id, *run.result_checkpoint_id});
  // The budget is reduced for the caller too, so the order of calls decides who is served. If 32
  // remain and three Runs have 16 collected items each out of 20, they get 16, 16 and 0; the third
  // reports total 20, returned 0 and truncated.
  const std::uint64_t n = std::min<std::uint64_t>(budget, bucket.items.size());
  budget -= n;
  for (std::uint64_t i = 0; i < n; ++i) out.items.push_back(*bucket.items[i]);
  out.total = bucket.total;
  out.returned = static_cast<std::uint16_t>(n);
  out.truncated = n < bucket.total;
  counters.evidence_matches += bucket.total;
  counters.evidence_returned += n;
  return out;
}

// Candidates by Run: the later view of a repeated Run wins.
std::map<history::RunId, const ledger::CandidateView*> candidates_by_run(const AgentQueryData& data) {
  std::map<history::RunId, const ledger::CandidateView*> out;
  // insert_or_assign lets the later view replace the earlier one; emplace would keep the first.
  for (const ledger::CandidateView& candidate : data.candidates) out.insert_or_assign(candidate.run_id, &candidate);
  return out;
}

// Collects the Events that justify a match. The flags in the match are already merged over all
// reservations and no longer tell which one earned what, so they are worked out again for each
// Intent. SameChange is handled apart, with the Run's start Event, because intent_flags does not
// set it.
ClaimClassification match_classification(const AttemptMatch& match, const RunContextSubject& subject,
                                          const ContextAnchors& anchors, const IntentsByRun& intents_by_run) {
  const ledger::RunView& run = *match.run;
  std::vector<id::ObjectId> events;
  if (run.change_id == subject.change.change_id) events.push_back(run.started_event_id);
  // For each of the other reasons, the smallest reservation Event that earns it.
  std::map<AttemptRelevanceReason, id::ObjectId> smallest;
  if (const auto found = intents_by_run.find(run.run_id); found != intents_by_run.end())
    for (const ledger::IntentReservationView* intent : found->second) {
      const std::uint8_t flags = intent_flags(*intent, anchors);
      for (const AttemptRelevanceReason reason : attempt_relevance_reasons(flags)) {
        // The first reservation seen for a reason is taken as it is, and a later one replaces it
        // only with a smaller Event ID. Event IDs 7 and then 4 for the same reason leave 4, as
        // would the reverse order.
        auto [it, inserted] = smallest.emplace(reason, intent->reservation_event_id);
        if (!inserted && intent->reservation_event_id < it->second) it->second = intent->reservation_event_id;
      }
    }
  // The map iterates by enumerator value, which fixes the order of the Events. A reservation that
  // is the smallest for two reasons is pushed twice.
  for (const auto& [reason, event] : smallest) events.push_back(event);
  return ClaimClassification::derived(agent_query::EpistemicClass::Derived, std::move(events), {run.run_id.id()},
                                      std::string(kRelevanceAlgorithm), 1);
}

agent_query::DerivedAlgorithm relevance_algorithm() { return {std::string(kRelevanceAlgorithm), 1}; }

}  // namespace

// The order comes from the list written here, not from the bits, so a new reason must be added to
// it or it will not be reported.
std::vector<AttemptRelevanceReason> attempt_relevance_reasons(std::uint8_t flags) {
  std::vector<AttemptRelevanceReason> out;
  for (const AttemptRelevanceReason reason :
       {AttemptRelevanceReason::SameChange, AttemptRelevanceReason::ExactTarget,
        AttemptRelevanceReason::NormalizedTarget, AttemptRelevanceReason::PathScopeOverlap,
        AttemptRelevanceReason::SharedTag})
    if ((flags & flag(reason)) != 0) out.push_back(reason);
  return out;
}

// Intents are grouped by Run up front, so each Run is judged with one lookup and
// match_classification can use the same groups afterwards.
RelevantSelection select_relevant_runs(const AgentQueryData& data, const RunContextSubject& subject,
                                       const ContextAnchors& anchors, std::uint16_t limit) {
  RelevantSelection out;
  for (const ledger::IntentReservationView& intent : data.intents) out.intents_by_run[intent.run_id].push_back(&intent);
  // Includes the subject's own Run, although the loop skips it.
  out.runs_examined = data.runs.size();
  for (const ledger::RunView& run : data.runs) {
    if (subject.run && subject.run->run_id == run.run_id) continue;
    std::uint8_t flags = 0;
    if (run.change_id == subject.change.change_id) flags |= flag(AttemptRelevanceReason::SameChange);
    // Flags are joined over all reservations of the Run. A Run of the same Change matches even
    // without any Intent.
    if (const auto found = out.intents_by_run.find(run.run_id); found != out.intents_by_run.end())
      for (const ledger::IntentReservationView* intent : found->second) flags |= intent_flags(*intent, anchors);
    if (flags != 0) out.matches.push_back(AttemptMatch{&run, flags});
  }
  // With b on the left of the comparison the order becomes descending: start times 10, 30, 20 come
  // out as 30, 20, 10.
  std::sort(out.matches.begin(), out.matches.end(), [](const AttemptMatch& a, const AttemptMatch& b) {
    return std::tie(b.run->started_at, b.run->run_id) < std::tie(a.run->started_at, a.run->run_id);
  });
  // The full list stays in matches, and returned only marks how far the builders go: 7 matches
  // under a limit of 5 give total 7 and returned 5.
  out.total_matches = out.matches.size();
  out.returned = std::min<std::size_t>(limit, out.matches.size());
  return out;
}

// Full detail replaces only the run field; the rest stays as run_list_summary made it.
ledger::RunSummaryView run_context_run_summary(const ledger::RunView& run, bool full_detail) {
  ledger::RunSummaryView summary = ledger::run_list_summary(run);
  if (full_detail) summary.run = run;
  return summary;
}

// This shape has no expansion options, so Evidence is always collected and the budget starts full.
RelevantAttemptList relevant_attempts(const AgentQueryData& data, const RunContextSubject& subject,
                                      const ContextAnchors& anchors, std::uint16_t attempt_limit) {
  const RelevantSelection selection = select_relevant_runs(data, subject, anchors, attempt_limit);
  const auto buckets = evidence_buckets(data.evidence, selection, true);
  const auto candidates = candidates_by_run(data);
  RelevantAttemptList out;
  out.algorithm = relevance_algorithm();
  RelevanceCounters& counters = out.counters;
  std::uint64_t budget = kMaximumTotalEvidence;
  for (std::size_t i = 0; i < selection.returned; ++i) {
    const AttemptMatch& match = selection.matches[i];
    RunContextBoundedList<ledger::EvidenceView> evidence = take_evidence(buckets, *match.run, budget, counters);
    std::optional<agent_query::AgentCandidateProjection> candidate;
    if (const auto found = candidates.find(match.run->run_id); found != candidates.end()) {
      candidate = agent_query::project_candidate(*found->second);
      // Counts the Candidate's whole ID list, while the next counter takes what the projection
      // kept; the difference is what was cut.
      counters.candidate_evidence_id_matches += found->second->evidence_ids.size();
      counters.candidate_evidence_ids_returned += candidate->evidence_ids.returned;
    }
    RelevantAttempt attempt{
        .attempt = RunContextAttemptView{*match.run, std::move(candidate), std::move(evidence)},
        .reasons = attempt_relevance_reasons(match.flags),
        .classification = match_classification(match, subject, anchors, selection.intents_by_run)};
    out.attempts.push_back(std::move(attempt));
  }
  out.total_matches = selection.total_matches;
  // The narrowing loses nothing, because returned is at most attempt_limit, itself a 16-bit value.
  out.returned = static_cast<std::uint16_t>(selection.returned);
  out.truncated = out.total_matches > selection.returned;
  counters.attempts_examined = selection.runs_examined;
  counters.attempt_matches = selection.total_matches;
  counters.attempts_returned = selection.returned;
  return out;
}

// Differs from relevant_attempts in what each entry carries, not in which Runs are chosen or how
// they are ordered.
RelevantRunList relevant_runs(const AgentQueryData& data, const RunContextSubject& subject,
                              const ContextAnchors& anchors, std::uint16_t attempt_limit,
                              const ProjectionOptions& options) {
  const RelevantSelection selection = select_relevant_runs(data, subject, anchors, attempt_limit);
  const auto buckets = evidence_buckets(data.evidence, selection, options.expand_evidence);
  const auto candidates = candidates_by_run(data);
  RelevantRunList out;
  out.algorithm = relevance_algorithm();
  RelevanceCounters& counters = out.counters;
  // Without expansion the buckets hold no items and the budget is 0, so each Run with a result
  // Checkpoint reports its Evidence total with returned 0, truncated unless that total is 0.
  std::uint64_t budget = options.expand_evidence ? kMaximumTotalEvidence : 0;
  for (std::size_t i = 0; i < selection.returned; ++i) {
    const AttemptMatch& match = selection.matches[i];
    RunContextBoundedList<ledger::EvidenceView> evidence = take_evidence(buckets, *match.run, budget, counters);
    RunContextBoundedList<agent_query::AgentCandidateProjection> candidate;
    if (const auto found = candidates.find(match.run->run_id); found != candidates.end()) {
      counters.candidate_evidence_id_matches += found->second->evidence_ids.size();
      // At most one Candidate is described. When it is not expanded, a total of 1 with no item and
      // truncated set tells the reader that one exists.
      candidate.total = 1;
      if (options.expand_candidate) {
        candidate.items.push_back(agent_query::project_candidate(*found->second));
        candidate.returned = 1;
        counters.candidate_evidence_ids_returned += candidate.items.front().evidence_ids.returned;
      } else {
        candidate.truncated = true;
      }
    }
    RelevantRun relevant{.run = run_context_run_summary(*match.run, options.full_detail),
                         .candidate = std::move(candidate),
                         .exact_result_evidence = std::move(evidence),
                         .reasons = attempt_relevance_reasons(match.flags),
                         .classification = match_classification(match, subject, anchors, selection.intents_by_run)};
    out.runs.push_back(std::move(relevant));
  }
  out.total_matches = selection.total_matches;
  out.returned = static_cast<std::uint16_t>(selection.returned);
  out.truncated = out.total_matches > selection.returned;
  counters.attempts_examined = selection.runs_examined;
  counters.attempt_matches = selection.total_matches;
  counters.attempts_returned = selection.returned;
  return out;
}

}  // namespace quorl::run_context
