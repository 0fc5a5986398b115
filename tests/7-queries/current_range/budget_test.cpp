// The query's work account: Evidence of a result, Candidates projected, the
// transitions walked and the target range of a projection, each with its
// limit crossed by one.
#include "current_range/budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "current_range/provenance.hpp"

namespace quorl::current_range {
namespace {
namespace budget_test {

using agent_query::test::failure_of;
using agent_query::test::must;
namespace h = history;

// The ID follows from kind and name alone, so separate calls with the same arguments yield equal
// IDs. The views and the expected values rely on that.
id::ObjectId object(id::ObjectKind kind, const std::string& name) { return id::ObjectId::for_payload(kind, name); }

// The views below share these IDs. Evidence counts when both its Run and its Checkpoint match,
// here `kRun` and `kResult`; `kTerminal` reappears as a cited source in a classification.
const h::RunId kRun = h::RunId::for_payload("run");
const h::ChangeId kChange = h::ChangeId::for_payload("change");
const h::ActorId kActor = h::ActorId::for_payload("actor");
const id::ObjectId kResult = object(id::ObjectKind::Checkpoint, "result");
const id::ObjectId kTerminal = object(id::ObjectKind::Event, "terminal");

// A completed Run that kept its result. The fields are given by position, so a change in the
// member order of RunView has to be followed here.
ledger::RunView run_view() {
  return ledger::RunView{kRun,    object(id::ObjectKind::Event, "started"),
                         {},      kTerminal,
                         {},      kChange,
                         kActor,  object(id::ObjectKind::Checkpoint, "base"),
                         h::RunMode::Normal, ledger::RunStatus::Completed,
                         kResult, std::nullopt,
                         true};
}

// `n` feeds both the Evidence ID and the attachment Event ID, so different numbers give records
// that differ in both.
ledger::EvidenceView evidence_view(int n, const h::RunId& run, const id::ObjectId& checkpoint) {
  return ledger::EvidenceView{evidence::EvidenceId::for_payload("evidence " + std::to_string(n)),
                              kActor,
                              kChange,
                              run,
                              checkpoint,
                              "test",
                              "pass",
                              std::nullopt,
                              std::nullopt,
                              {},
                              object(id::ObjectKind::Event, "attached " + std::to_string(n))};
}

// `n` Evidence about the Run's result, between others about another
// Checkpoint and by another Run, which never count.
std::vector<ledger::EvidenceView> evidence_about_result(int n) {
  std::vector<ledger::EvidenceView> out;
  // Each pass adds three records and the first one matches: for n = 2 the matches sit at indices 0
  // and 3 of six. The offsets keep the IDs distinct as long as n is at most 1,000; the tests go up
  // to 65.
  for (int i = 0; i < n; ++i) {
    out.push_back(evidence_view(i, kRun, kResult));
    out.push_back(evidence_view(1'000 + i, kRun, object(id::ObjectKind::Checkpoint, "other")));
    out.push_back(evidence_view(2'000 + i, h::RunId::for_payload("other run"), kResult));
  }
  return out;
}

TEST(CurrentRangeBudget, EvidenceOfAResultIsBoundedPerResultAndInTotal) {
  struct Row {
    std::string name;
    std::vector<int> calls;  // Evidence about the result at each call
    std::string failure;     // of the last call
    std::uint64_t returned;  // evidence_returned after the last call
  };
  // The two limits charge differently. A result with 65 is refused before anything is added, so
  // usage stays at 0. The total is added first and then checked, so after 8 x 64 = 512 one more
  // leaves usage at 513, although the call failed.
  const std::vector<Row> rows{
      {"none", {0}, "ok", 0},
      {"64 at once", {64}, "ok", 64},
      {"65 at once", {65}, "QUERY_LIMIT_EXCEEDED: query bound `current_range_evidence_per_result` is 65, maximum 64",
       0},
      {"512 over eight results", {64, 64, 64, 64, 64, 64, 64, 64}, "ok", 512},
      {"513 over nine results", {64, 64, 64, 64, 64, 64, 64, 64, 1},
       "QUERY_LIMIT_EXCEEDED: query bound `current_range_total_evidence` is 513, maximum 512", 513},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh budget because usage accumulates across calls. The 7 is the number of
    // loaded history Events, which Evidence charges must leave alone.
    CurrentRangeBudget budget(7);
    std::string failure;
    // Every call numbers its Evidence from 0 again, so the total counts returned entries, not
    // distinct IDs: the same 64 handed over eight times count as 512.
    for (int count : row.calls) failure = failure_of(budget.evidence_for(evidence_about_result(count), run_view(), kResult));
    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(budget.usage().evidence_returned, row.returned);
    EXPECT_EQ(budget.usage().history_events_loaded, 7u);
  }
}

TEST(CurrentRangeBudget, EvidenceProjectionsSayWhatWasRecorded) {
  CurrentRangeBudget budget(0);
  // The view names a result and three records match it, but the Checkpoint passed as argument
  // decides. With none, nothing is looked up or charged.
  const ExactResultEvidenceProjection none_kept = must(budget.evidence_for(evidence_about_result(3), run_view(), std::nullopt));
  EXPECT_EQ(none_kept.availability, ExactResultEvidenceAvailability::ResultCheckpointUnavailable);
  EXPECT_EQ(none_kept.checkpoint_id, std::nullopt);
  // Both source lists are empty, since without a Checkpoint there is nothing to cite.
  EXPECT_EQ(none_kept.classification,
            (agent_query::ClaimClassification{agent_query::AuthorityClass::Missing,
                                              agent_query::EpistemicClass::Missing,
                                              {},
                                              {},
                                              agent_query::DerivedAlgorithm{"result_checkpoint_not_retained", 1}}));
  EXPECT_EQ(budget.usage().evidence_returned, 0u);

  // Here the result is known but has no Evidence. The claim is still Missing, yet it is derived
  // and cites the terminal Event and the result, which sets it apart from the case above.
  const ExactResultEvidenceProjection none = must(budget.evidence_for({}, run_view(), kResult));
  EXPECT_EQ(none.availability, ExactResultEvidenceAvailability::NoneRecorded);
  EXPECT_EQ(none.checkpoint_id, kResult);
  EXPECT_EQ(none.classification,
            agent_query::ClaimClassification::derived(agent_query::EpistemicClass::Missing, {kTerminal}, {kResult},
                                                      "exact_result_evidence_projection_v1", 1));

  const std::vector<ledger::EvidenceView> all = evidence_about_result(2);
  const ExactResultEvidenceProjection two = must(budget.evidence_for(all, run_view(), kResult));
  EXPECT_EQ(two.availability, ExactResultEvidenceAvailability::Recorded);
  // Indices 0 and 3 are the matches among six records, returned in input order; the four about
  // another Checkpoint or Run are dropped.
  EXPECT_EQ(two.evidence, (std::vector<ledger::EvidenceView>{all[0], all[3]}));
  // Recorded Evidence makes the claim authoritative and attested, citing both the attachment
  // Events and the Evidence IDs of the two matches.
  EXPECT_EQ(two.classification, agent_query::ClaimClassification::authoritative(
                                    agent_query::EpistemicClass::Attested,
                                    {all[3].attachment_event_id, all[0].attachment_event_id},
                                    {all[0].evidence_id.id(), all[3].evidence_id.id()}));
  // The two earlier projections returned no Evidence, so the count comes from this call alone.
  EXPECT_EQ(budget.usage().evidence_returned, 2u);
}

TEST(CurrentRangeBudget, CandidatesKeepThirtyTwoEvidenceIdsAndCountThemAll) {
  struct Row {
    int ids;
    std::uint64_t returned;
    bool truncated;
  };
  // One budget serves all rows on purpose, so its usage has to match the running sums: totals of
  // 0, 32 and 72 against 0, 32 and 64 returned.
  CurrentRangeBudget budget(0);
  std::uint64_t total = 0, returned = 0;
  for (const Row& row : std::vector<Row>{{0, 0, false}, {32, 32, false}, {40, 32, true}}) {
    SCOPED_TRACE(row.ids);
    std::vector<evidence::EvidenceId> ids;
    for (int i = 0; i < row.ids; ++i) ids.push_back(evidence::EvidenceId::for_payload(std::to_string(i)));
    const ledger::CandidateView candidate{kRun,    object(id::ObjectKind::Event, "candidate"), {}, kChange, kActor,
                                          kResult, kResult, h::RunMode::Normal, ledger::CandidateStatus::Proposed,
                                          std::nullopt, false, ids};
    // Too many IDs shorten the list instead of failing the query, unlike too much Evidence in
    // evidence_for.
    const agent_query::AgentCandidateProjection p = budget.project_candidate(candidate);
    EXPECT_EQ(p.evidence_ids.total, static_cast<std::uint64_t>(row.ids));
    EXPECT_EQ(p.evidence_ids.returned, row.returned);
    EXPECT_EQ(p.evidence_ids.truncated, row.truncated);
    // The IDs kept are the first ones in the Candidate's own order, so for 40 IDs the last eight
    // are left out.
    EXPECT_EQ(p.evidence_ids.items, std::vector<evidence::EvidenceId>(ids.begin(), ids.begin() + row.returned));
    total += row.ids;
    returned += row.returned;
    EXPECT_EQ(budget.usage().candidate_evidence_ids_total, total);
    EXPECT_EQ(budget.usage().candidate_evidence_ids_returned, returned);
  }
}

TEST(CurrentRangeBudget, AtMost4096TransitionsAreWalked) {
  CurrentRangeBudget budget(0);
  // Counting starts at 2 because a new budget already includes the first transition: 4,095 calls
  // bring usage to 4,096.
  for (int i = 2; i <= 4'096; ++i) ASSERT_EQ(failure_of(budget.examine_transition()), "ok") << i;
  EXPECT_EQ(budget.usage().canonical_transitions_examined, 4'096u);
  // Reaching the maximum is allowed; the next step, the 4,097th transition, is refused.
  EXPECT_EQ(failure_of(budget.examine_transition()),
            "QUERY_LIMIT_EXCEEDED: query bound `current_range_canonical_transitions` is 4097, maximum 4096");
}

TEST(CurrentRangeBudget, AFreshBudgetGivesEachProjectionItsCap) {
  // Nothing has been spent yet, so these are the full caps. Changing a cap in the budget means
  // changing it here too.
  EXPECT_EQ(CurrentRangeBudget(0).remaining_limits(), (origin::OriginLimits{67'108'864, 4'000'000, 64, 100'000}));
}

TEST(CurrentRangeBudget, TheTargetRangeSpansTheSegments) {
  // A projection without segments is an error, not an empty range, so callers cannot mistake it
  // for an empty selection.
  EXPECT_EQ(failure_of(projection_target_range({})),
            "INVALID_HISTORY: invalid authoritative history: origin projection returned no target segments");
  // The segments adjoin at byte 7, so the span runs from the start of the first to the end of the
  // last: {3, 12}.
  std::vector<origin::OriginSegment> segments(2);
  segments[0].target_byte_range = {3, 7};
  segments[1].target_byte_range = {7, 12};
  EXPECT_EQ(must(projection_target_range(segments)), (origin::OriginByteRange{3, 12}));
}

}  // namespace budget_test
}  // namespace
}  // namespace quorl::current_range
