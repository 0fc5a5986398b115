// The other attempts that bear on a subject: which Runs match and why,
// their order and cut, the classification's supporting Events, and the
// shared Evidence budget and Candidate projections of both shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_context/relevance.hpp"
#include "run_context/run_context_lab.hpp"
#include "run_context/subject.hpp"

namespace quorl::run_context {
namespace {
namespace relevance_test {

using test::Lab;
using R = AttemptRelevanceReason;

// Fills a Lab with Runs, Intents, Evidence and Candidates and checks which attempts
// relevant_attempts and relevant_runs pick, in what order and with how much detail. The helper
// turns strings into anchors for the subject it is given, so a test builds its Lab first, then the
// subject, then the anchors, and passes all three on. Both functions report totals next to what
// they return, and the tests compare the two to tell a cut from an absence. EvidenceLab is the
// common data set for the Evidence and Candidate checks.
ContextAnchors anchors_of(const Lab& lab, const RunContextSubject& subject, std::vector<std::string> targets,
                          std::vector<std::string> scopes = {}, std::vector<std::string> tags = {}) {
  RunContextRequest request = test::request(test::run_id(1));
  request.targets = std::move(targets);
  for (const std::string& s : scopes) request.path_scopes.push_back(test::scope(s));
  request.tags = std::move(tags);
  return context_anchors(lab.data, subject, request).value();
}

TEST(RunContextRelevance, ReasonsAndTheirSupportingEvents) {
  Lab lab;
  // Runs 3 to 5 belong to this second Change, so they can match only through what their Intents
  // declare, not through the subject's Change.
  lab.add_change(2);
  lab.add_run(1, 1, 10);  // the subject
  lab.add_run(2, 1, 20);  // same Change, nothing declared
  lab.add_run(3, 2, 30);  // another Change: exact and normalized target, tag
  lab.add_run(4, 2, 40);  // another Change: a path scope only
  lab.add_run(5, 2, 50);  // another Change: nothing in common
  // One Intent earns three reasons: api is equal to an anchor, the capital and trailing space of
  // the second target vanish when normalized, and the tag is shared.
  lab.add_intent(1, 3, {"api", "Parser "}, {}, {"perf"});
  lab.add_intent(2, 3, {"api"}).status = ledger::IntentReservationStatus::Released;  // any status counts
  lab.add_intent(3, 4, {}, {"src/a.c"});
  lab.add_intent(4, 5, {"other"});
  const RunContextSubject subject = lab.subject(1);
  const ContextAnchors anchors = anchors_of(lab, subject, {"api", "parser"}, {"src/**"}, {"perf"});

  const RelevantAttemptList list = relevant_attempts(lab.data, subject, anchors, 100);
  // Run 5 started last and would lead the list, but its target matches no anchor. The others
  // follow by start time: Run 4 at 40, Run 3 at 30, Run 2 at 20.
  ASSERT_EQ(list.attempts.size(), 3u);
  EXPECT_EQ(list.attempts[0].attempt.run.run_id, test::run_id(4));  // most recently started first
  EXPECT_EQ(list.attempts[0].reasons, std::vector<R>{R::PathScopeOverlap});
  EXPECT_EQ(list.attempts[1].attempt.run.run_id, test::run_id(3));
  EXPECT_EQ(list.attempts[1].reasons, (std::vector<R>{R::ExactTarget, R::NormalizedTarget, R::SharedTag}));
  // One Event per reason: the smallest reservation Event that earns it.
  EXPECT_EQ(list.attempts[1].classification.supporting_event_ids, std::vector<id::ObjectId>{test::event(301)});
  EXPECT_EQ(list.attempts[1].classification.supporting_object_ids, std::vector<id::ObjectId>{test::run_id(3).id()});
  EXPECT_EQ(list.attempts[2].attempt.run.run_id, test::run_id(2));
  EXPECT_EQ(list.attempts[2].reasons, std::vector<R>{R::SameChange});
  // Sharing a Change needs no Intent, so the support is an Event of the Run itself.
  EXPECT_EQ(list.attempts[2].classification.supporting_event_ids, std::vector<id::ObjectId>{test::event(202)});
  EXPECT_EQ(list.algorithm.name, "run_context_relevance_bounded");
  // The subject is counted as examined although it can't be a match for itself.
  EXPECT_EQ(list.counters.attempts_examined, 5u);

  // A prospective subject excludes no Run.
  const RelevantAttemptList prospective = relevant_attempts(lab.data, lab.subject(std::nullopt), anchors, 100);
  // Run 1 now joins the three from before, because it belongs to the prospective subject's Change.
  EXPECT_EQ(prospective.total_matches, 4u);
}

TEST(RunContextRelevance, OrderTiesAndTheLimit) {
  Lab lab;
  lab.add_run(1, 1, 0);
  for (std::uint32_t n = 2; n <= 151; ++n) lab.add_run(n, 1, n == 151 ? 150 : n);  // 150 and 151 tie
  const RunContextSubject subject = lab.subject(1);
  // The anchors are empty, so the 150 Runs from 2 to 151 match through the shared Change alone.
  const RelevantAttemptList list = relevant_attempts(lab.data, subject, anchors_of(lab, subject, {}), 100);
  EXPECT_EQ(list.total_matches, 150u);
  EXPECT_EQ(list.returned, 100u);
  EXPECT_TRUE(list.truncated);
  ASSERT_EQ(list.attempts.size(), 100u);
  EXPECT_EQ(list.attempts[0].attempt.run.run_id, test::run_id(151));  // the larger Run ID of the tie
  EXPECT_EQ(list.attempts[1].attempt.run.run_id, test::run_id(150));
  // From index 1 on, the Run at index k is 151 - k, so the last of the 100 kept is Run 52 and Runs
  // 51 to 2 are cut.
  EXPECT_EQ(list.attempts[99].attempt.run.run_id, test::run_id(52));
  EXPECT_EQ(list.counters.attempts_returned, 100u);
}

// Three Runs of the subject's Change, each completed with twenty Evidence
// records on its result, the first also a Candidate with forty Evidence IDs.
struct EvidenceLab {
  Lab lab;
  EvidenceLab() {
    lab.add_run(1, 1, 0);
    for (std::uint32_t n = 2; n <= 4; ++n) {
      // Start times fall as n rises, 98, 97 and 96, so Runs 2, 3 and 4 appear in that order in the
      // results. The tests rely on this when they expect the Candidate's Run first.
      ledger::RunView& run = lab.add_run(n, 1, 100 - n);
      // Gives Runs 2 to 4 the results 12, 13 and 14. The Evidence below names the same Checkpoint,
      // which ties it to the exact result of its Run.
      run.result_checkpoint_id = test::checkpoint(10 + n);
      // Multiplying n by 100 keeps the Evidence IDs of the Runs apart, 200 to 219 for Run 2 and
      // 300 to 319 for Run 3. The times run backwards from 40 to 21, so insertion order is the
      // reverse of the expected order.
      for (std::uint32_t e = 0; e < 20; ++e)
        lab.data.evidence.push_back(ledger::EvidenceView{
            .evidence_id = test::typed<evidence::EvidenceId>(id::ObjectKind::Evidence, n * 100 + e),
            .producer_actor_id = test::actor_id(1),
            .change_id = test::change_id(1),
            .run_id = test::run_id(n),
            .checkpoint_id = test::checkpoint(10 + n),
            .type = "test",
            .result = "pass",
            .command = std::nullopt,
            .artifact_id = std::nullopt,
            .attached_at = history::Timestamp{40 - static_cast<std::int64_t>(e), 0},  // later records first
            .attachment_event_id = test::event(800 + e)});
    }
    // IDs 0 to 39 match none of the Evidence records above, which start at 200. The Candidate's
    // own list is therefore counted and cut apart from the records on the result.
    std::vector<evidence::EvidenceId> ids;
    for (std::uint32_t e = 0; e < 40; ++e) ids.push_back(test::typed<evidence::EvidenceId>(id::ObjectKind::Evidence, e));
    lab.data.candidates.push_back(ledger::CandidateView{.run_id = test::run_id(2),
                                                        .candidate_event_id = test::event(900),
                                                        .completed_at = {},
                                                        .change_id = test::change_id(1),
                                                        .actor_id = test::actor_id(1),
                                                        .base_checkpoint_id = test::checkpoint(1),
                                                        .result_checkpoint_id = test::checkpoint(12),
                                                        .mode = history::RunMode::Normal,
                                                        .status = ledger::CandidateStatus::Proposed,
                                                        .decision_event_id = std::nullopt,
                                                        .canonical = false,
                                                        .evidence_ids = ids});
  }
};

TEST(RunContextRelevance, AttemptsShareOneEvidenceBudget) {
  EvidenceLab e;
  const RunContextSubject subject = e.lab.subject(1);
  const RelevantAttemptList list = relevant_attempts(e.lab.data, subject, anchors_of(e.lab, subject, {}), 100);
  ASSERT_EQ(list.attempts.size(), 3u);
  // One attempt shows at most 16 records and all attempts together 32. The first two take 16 each
  // of their 20, which leaves nothing for the third; it still reports a total of 20 and counts as
  // truncated.
  const std::vector<std::uint16_t> returned = {16, 16, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& evidence = list.attempts[i].attempt.exact_result_evidence;
    EXPECT_EQ(evidence.total, 20u);
    EXPECT_EQ(evidence.returned, returned[i]);
    EXPECT_TRUE(evidence.truncated);
  }
  // The earliest attached first: attached_at 21 .. 36.
  EXPECT_EQ(list.attempts[0].attempt.exact_result_evidence.items.front().attached_at.seconds, 21);
  // The records attached at 37 to 40 are the four left out, though they were inserted first, so
  // sorting has to come before the cut.
  EXPECT_EQ(list.attempts[0].attempt.exact_result_evidence.items.back().attached_at.seconds, 36);
  const auto& candidate = list.attempts[0].attempt.candidate;
  ASSERT_TRUE(candidate.has_value());
  EXPECT_EQ(candidate->evidence_ids.total, 40u);
  EXPECT_EQ(candidate->evidence_ids.returned, 32u);
  EXPECT_FALSE(list.attempts[1].attempt.candidate.has_value());
  // Four Runs are examined, the subject included, and three match. Their 3 times 20 records make
  // 60 matches, of which 32 are returned. The Candidate's IDs have a count of their own, 32 of 40,
  // and don't use up the Evidence budget.
  EXPECT_EQ(list.counters, (RelevanceCounters{.attempts_examined = 4,
                                              .attempt_matches = 3,
                                              .attempts_returned = 3,
                                              .evidence_matches = 60,
                                              .evidence_returned = 32,
                                              .candidate_evidence_id_matches = 40,
                                              .candidate_evidence_ids_returned = 32}));
}

TEST(RunContextRelevance, RunsShowOnlyWhatWasExpanded) {
  EvidenceLab e;
  const RunContextSubject subject = e.lab.subject(1);
  const ContextAnchors anchors = anchors_of(e.lab, subject, {});
  struct Case {
    ProjectionOptions options;
    std::uint16_t first_evidence;
    std::uint64_t candidate_returned;
    bool candidate_truncated;
    bool full_run;
  };
  // The first two flags are switched on together, so the middle row ties the pair to the full Run
  // and the Candidate. The third flag alone brings the Evidence, again at most 16 for one Run.
  const std::vector<Case> cases = {
      {{false, false, false}, 0, 0, true, false},
      {{true, true, false}, 0, 1, false, true},
      {{false, false, true}, 16, 0, true, false},
  };
  for (const Case& c : cases) {
    const RelevantRunList list = relevant_runs(e.lab.data, subject, anchors, 100, c.options);
    ASSERT_EQ(list.runs.size(), 3u);
    const RelevantRun& first = list.runs.front();
    EXPECT_EQ(first.exact_result_evidence.total, 20u);  // counted whether shown or not
    EXPECT_EQ(first.exact_result_evidence.returned, c.first_evidence);
    EXPECT_EQ(first.candidate.total, 1u);
    // A Candidate that exists but wasn't expanded reads as total 1, returned 0 and truncated,
    // which sets it apart from a Run that has none.
    EXPECT_EQ(first.candidate.returned, c.candidate_returned);
    EXPECT_EQ(first.candidate.truncated, c.candidate_truncated);
    EXPECT_EQ(first.run.run.has_value(), c.full_run);
    // A Run without a Candidate: nothing to show, nothing left out.
    EXPECT_EQ(list.runs[1].candidate, (RunContextBoundedList<agent_query::AgentCandidateProjection>{}));
    // The Candidate's IDs are counted in all three rows, including those where the Candidate
    // itself is not shown.
    EXPECT_EQ(list.counters.candidate_evidence_id_matches, 40u);
  }
}

TEST(RunContextRelevance, RunWithoutResultHasNoEvidence) {
  Lab lab;
  lab.add_run(1, 1, 0);
  lab.add_run(2, 1, 1);
  const RunContextSubject subject = lab.subject(1);
  const RelevantAttemptList list = relevant_attempts(lab.data, subject, anchors_of(lab, subject, {}), 10);
  ASSERT_EQ(list.attempts.size(), 1u);
  // Neither Run has been given a result Checkpoint. The list then equals a default one, so a
  // missing result reads as nothing found and not as something cut.
  EXPECT_EQ(list.attempts[0].attempt.exact_result_evidence, (RunContextBoundedList<ledger::EvidenceView>{}));
}

TEST(RunContextRelevance, SummaryPreviewsTheReason) {
  Lab lab;
  ledger::RunView& run = lab.add_run(2, 1);
  run.reason = std::string(300, 'r');
  const ledger::RunSummaryView summary = run_context_run_summary(run, false);
  ASSERT_TRUE(summary.reason.has_value());
  // The length is that of the whole reason, while the preview stops at 256, so a reader can tell
  // that 44 bytes are left out.
  EXPECT_EQ(summary.reason->byte_length, 300u);
  EXPECT_EQ(summary.reason->preview.size(), 256u);
  EXPECT_TRUE(summary.reason->preview_truncated);
  // Passing false leaves out both the full text and the Run. With true, as in the last check, the
  // summary carries the complete Run, long reason included.
  EXPECT_FALSE(summary.reason->full_text.has_value());
  EXPECT_FALSE(summary.run.has_value());
  EXPECT_EQ(run_context_run_summary(run, true).run, run);
}

}  // namespace relevance_test
}  // namespace
}  // namespace quorl::run_context
