// Candidate lists and the Candidate comparison over a stored history whose
// Candidates ended accepted, unselected, rejected, superseded and proposed:
// each filter and their combination, every page shape, the bounded Evidence
// of summary rows, the refusals, and the diffs laid side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ledger/lists/candidates.hpp"
#include "ledger/lists/decision_lab.hpp"
#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace candidate_lists_test {

using pagination::ListPageRequest;
using pagination::PageFacts;

// Keeps the order of the views, so comparing the result with an expected vector checks order as
// well as membership. It is a template so that full and summary rows can be held against the same
// list.
template <class View>
std::vector<history::RunId> run_ids(const std::vector<View>& views) {
  std::vector<history::RunId> ids;
  for (const View& view : views) ids.push_back(view.run_id);
  return ids;
}

// Each row runs through the paged full list and the paged summary list, which must agree on IDs,
// page facts and Evidence. Rows that ask for a whole list are also held against the unpaged calls.
TEST(CandidateLists, FiltersAndPages) {
  const DecisionLab& f = shared_decision_lab();
  using S = CandidateStatus;
  const struct {
    const char* name;
    CandidateFilter filter;
    ListPageRequest request;
    std::vector<history::RunId> ids;
    // The count is set only when the request's third field asks for it, and next_offset only when
    // rows remain. The middle page starts at 4 with limit 3, returns r5 to r7 (indexes 4 to 6) and
    // gives 7 as the next offset, truncated since r8 and r9 follow. Offset 9 of nine rows is an
    // empty page, not an error, and its count is still 9.
    PageFacts facts;  // count, next_offset, offset, returned, limit, truncated
  } cases[] = {
      // Failed and active Runs are no Candidates.
      {"everything", {}, {0, 100, false}, {f.r1, f.r2, f.r3, f.r4, f.r5, f.r6, f.r7, f.r8, f.r9},
       {std::nullopt, std::nullopt, 0, 9, 100, false}},
      {"limit 2, counted", {}, {0, 2, true}, {f.r1, f.r2}, {9, 2, 0, 2, 2, true}},
      {"middle page", {}, {4, 3, false}, {f.r5, f.r6, f.r7}, {std::nullopt, 7, 4, 3, 3, true}},
      {"past the end", {}, {9, 100, true}, {}, {9, std::nullopt, 9, 0, 100, false}},
      {"accepted", {.status = S::Accepted}, {0, 100, false}, {f.r1, f.r2, f.r5, f.r6},
       {std::nullopt, std::nullopt, 0, 4, 100, false}},
      // The other Candidates of a Change accepted with another Run.
      {"unselected", {.status = S::Unselected}, {0, 100, true}, {f.r3, f.r4}, {2, std::nullopt, 0, 2, 100, false}},
      {"rejected", {.status = S::Rejected}, {0, 100, false}, {f.r7}, {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"superseded", {.status = S::Superseded}, {0, 100, false}, {f.r8},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"proposed", {.status = S::Proposed}, {0, 100, false}, {f.r9}, {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"of a Change", {.change_id = f.c2}, {0, 100, false}, {f.r2, f.r3, f.r4},
       {std::nullopt, std::nullopt, 0, 3, 100, false}},
      {"of a Change without Candidates", {.change_id = f.c8}, {0, 100, true}, {}, {0, std::nullopt, 0, 0, 100, false}},
      {"of an Actor", {.actor_id = f.bob}, {0, 100, false}, {f.r3, f.r5, f.r7, f.r9},
       {std::nullopt, std::nullopt, 0, 4, 100, false}},
      {"Change, Actor and status together", {.status = S::Unselected, .change_id = f.c2, .actor_id = f.alice},
       {0, 100, false}, {f.r4}, {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"Actor and status that never meet", {.status = S::Rejected, .actor_id = f.alice}, {0, 100, true}, {},
       {0, std::nullopt, 0, 0, 100, false}},
  };
  // One replay serves every row, as the source of the views expected below.
  const LedgerSnapshot snapshot = f.replayed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = list_candidates_page(f.repo(), c.filter, c.request);
    // The page is dereferenced from here on, so a failed call has to stop the test with its
    // message.
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(run_ids(page->items), c.ids);
    // The cast to the base part compares the paging fields alone; the items were compared by ID
    // just above.
    EXPECT_EQ(static_cast<const PageFacts&>(*page), c.facts);
    // IDs alone would miss a wrong status or decision, so each whole view must equal the one built
    // for its Run from the replayed history.
    for (const CandidateView& view : page->items)
      EXPECT_EQ(view, candidate_view(snapshot, view.run_id).value().value());

    // The last argument asks for the Evidence IDs themselves to be listed, which the comparison
    // with the full views below needs.
    const auto summaries = list_candidate_summaries_page(f.repo(), c.filter, c.request, true).value();
    EXPECT_EQ(run_ids(summaries.items), c.ids);
    EXPECT_EQ(static_cast<const PageFacts&>(summaries), c.facts);
    for (std::size_t i = 0; i < summaries.items.size(); ++i)
      EXPECT_EQ(summaries.items[i].evidence_ids.items, page->items[i].evidence_ids);

    // The unpaged calls take no offset or limit, so they can match only a page that holds every
    // result. The "limit 2" row, for one, has two of nine items and would differ.
    if (c.request.offset == 0 && c.request.limit == 100) {
      EXPECT_EQ(list_candidates(f.repo(), c.filter).value().candidates, page->items);
      EXPECT_EQ(list_candidate_summaries(f.repo(), c.filter, true).value(), summaries.items);
    }
  }
}

TEST(CandidateLists, StatusesDecisionsAndExactResultEvidence) {
  const DecisionLab& f = shared_decision_lab();
  const std::vector<CandidateView> all = list_candidates(f.repo(), {}).value().candidates;
  // Positions follow the unfiltered order r1 to r9, so index 2 is r3, 5 is r6 and 8 is r9. The
  // assertion on the ID stops the test if that order shifts.
  const CandidateView& r3 = all.at(2);
  ASSERT_EQ(r3.run_id, f.r3);
  EXPECT_EQ(r3.status, CandidateStatus::Unselected);
  // An unselected Candidate still carries a decision: the Event that settled its Change in favour
  // of another Run. A proposed one, as r9 below, has none.
  EXPECT_EQ(r3.decision_event_id, f.selected);
  EXPECT_FALSE(r3.canonical);
  // Evidence about its base is not about its result.
  EXPECT_EQ(r3.evidence_ids, std::vector{f.about_r3_result});
  EXPECT_EQ(all.at(8).status, CandidateStatus::Proposed);
  EXPECT_EQ(all.at(8).decision_event_id, std::nullopt);
  // `main` last moved to r6's result.
  EXPECT_TRUE(all.at(5).canonical);
  // r2 is accepted yet not canonical, so being accepted does not by itself make a result the
  // current `main`.
  EXPECT_FALSE(all.at(1).canonical);

  // The Change has r2, r3 and r4, and Bob has r3, r5, r7 and r9; they meet in r3 alone, so index 0
  // below is r3.
  const CandidateFilter of_r3{.change_id = f.c2, .actor_id = f.bob};
  const CandidateSummaryView counted = list_candidate_summaries(f.repo(), of_r3, false).value().at(0);
  // Without listing, the row still tells that one Evidence exists, that none was returned and that
  // the collection is therefore truncated.
  EXPECT_EQ(counted.evidence_ids, (SummaryCollection<evidence::EvidenceId>{1, 0, true, {}}));
  EXPECT_EQ(counted.status, CandidateStatus::Unselected);
  EXPECT_EQ(counted.result_checkpoint_id, f.r3_result);
  const CandidateSummaryView listed = list_candidate_summaries_page(f.repo(), of_r3, {0, 1, false}, true).value().items.at(0);
  EXPECT_EQ(listed.evidence_ids, (SummaryCollection<evidence::EvidenceId>{1, 1, false, {f.about_r3_result}}));
  const CandidateSummaryView none =
      list_candidate_summaries(f.repo(), {.change_id = f.c7}, false).value().at(0);
  // With no Evidence at all nothing is held back, so the collection is not truncated even though
  // listing was not asked for.
  EXPECT_EQ(none.evidence_ids, (SummaryCollection<evidence::EvidenceId>{0, 0, false, {}}));
}

TEST(CandidateLists, EqualCompletionTimesOrderByRunId) {
  HistoryLab lab;
  const HistoryLab::Basics b = lab.basics();
  const history::RunId second = lab.run(b.change, b.actor, b.base);
  lab.emit(history::RunStarted{second});
  // Read once, before either completion, and given to both Events, so that time cannot decide
  // their order.
  const history::Timestamp same = lab.peek_time();
  lab.emit(history::RunCompletedCandidate{second, lab.checkpoint("x", {b.base})}, Emit().when(same));
  lab.emit(history::RunCompletedCandidate{b.run, lab.checkpoint("y", {b.base})}, Emit().when(same));
  // The expected order is sorted here because nothing in the setup tells which of the two Run IDs
  // is the lower.
  std::vector<history::RunId> ascending{b.run, second};
  std::sort(ascending.begin(), ascending.end());
  EXPECT_EQ(ordered_candidate_ids(lab.replay().value(), {}).value(), ascending);
}

TEST(CandidateLists, AnInconsistentCandidateFailsTheListWhateverTheFilter) {
  const DecisionLab& f = shared_decision_lab();
  // A local copy, damaged in memory only; the shared lab stays whole for the other tests.
  LedgerSnapshot snapshot = f.replayed();
  // r7 stays among the Runs while its Change is gone, which leaves a reference that leads nowhere.
  snapshot.changes.erase(f.c5);
  // The filter names another Change: r7's Change is still looked up.
  EXPECT_EQ(reason_of(ordered_candidate_ids(snapshot, {.change_id = f.c2})),
            "Candidate Run " + f.r7.to_string() + " Change disappeared from projection");
  EXPECT_EQ(reason_of(candidate_summaries_for_ids(snapshot, {f.r7}, false)),
            "Candidate Run " + f.r7.to_string() + " Change disappeared from projection");

  // A fresh replay, since the snapshot above has lost a Change.
  const LedgerSnapshot whole = f.replayed();
  // r10 and r11 exist as Runs but are not Candidates, while the third ID is a Change's digest
  // rewrapped as a Run ID and so names no Run. The two situations give different reasons.
  const struct {
    history::RunId run;
    std::string reason;
  } refused[] = {
      {f.r10, "Candidate Run " + f.r10.to_string() + " lost Candidate state"},
      {f.r11, "Candidate Run " + f.r11.to_string() + " lost Candidate state"},
      {history::RunId::from_digest(f.c8.digest()), "Candidate Run " +
                                                       history::RunId::from_digest(f.c8.digest()).to_string() +
                                                       " disappeared from projection"},
  };
  // r2 is valid and comes first, so the refusal shows that one bad ID fails the whole call instead
  // of yielding a partial list.
  for (const auto& c : refused) EXPECT_EQ(reason_of(candidate_summaries_for_ids(whole, {f.r2, c.run}, true)), c.reason);
}

TEST(CandidateLists, FormatGateComesBeforeTheLimit) {
  HistoryLab lab;
  lab.set_format(5);
  const std::string refusal = kBeforeDecisionsRefusal;
  // A limit of 0 is itself out of range, so getting the format refusal for it proves which check
  // runs first.
  const ListPageRequest zero{0, 0, false};
  EXPECT_EQ(failure_of(list_candidates(lab.repo(), {})), refusal);
  EXPECT_EQ(failure_of(list_candidate_summaries(lab.repo(), {}, true)), refusal);
  EXPECT_EQ(failure_of(list_candidates_page(lab.repo(), {}, zero)), refusal);
  EXPECT_EQ(failure_of(list_candidate_summaries_page(lab.repo(), {}, zero, false)), refusal);
  // No ChangeCreated Event was emitted for this Change, yet the answer is the format refusal, not
  // a missing Change.
  EXPECT_EQ(failure_of(compare_candidates(lab.repo(), lab.change(lab.actor()))), refusal);
  // At this format the gate lets the call through, and 101, one above the highest limit, reaches
  // the range check.
  lab.set_format(14);
  EXPECT_EQ(failure_of(list_candidate_summaries_page(lab.repo(), {}, {0, 101, false}, false)),
            "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
}

TEST(CandidateLists, OnlyTheCompleteListRebuildsTheIndex) {
  // A lab of its own, because other tests call the complete list on the shared one and would
  // already have created the index file.
  const DecisionLab f;
  const std::string index = f.repo().control_path + "/index.db";
  ASSERT_TRUE(list_candidate_summaries(f.repo(), {}, false));
  ASSERT_TRUE(list_candidates_page(f.repo(), {}, {0, 5, true}));
  ASSERT_TRUE(list_candidate_summaries_page(f.repo(), {}, {0, 5, true}, true));
  // This has to be checked before the complete list is called below, which creates the file.
  EXPECT_FALSE(std::filesystem::exists(index));
  ASSERT_TRUE(list_candidates(f.repo(), {}));
  EXPECT_TRUE(std::filesystem::exists(index));
}

// Also expects a patch on each entry. That check does not stop the loop, so the caller still gets
// every path to compare.
std::vector<std::string> changed_paths(const diff::DiffReport& report) {
  std::vector<std::string> paths;
  for (const diff::DetailedDiffEntry& entry : report.changes) {
    EXPECT_TRUE(entry.patch) << entry.path;
    paths.push_back(entry.path);
  }
  return paths;
}

TEST(CandidateComparison, LaysEveryCandidateOfTheChangeSideBySide) {
  const DecisionLab& f = shared_decision_lab();
  const CandidateComparisonView view = compare_candidates(f.repo(), f.c2).value();
  EXPECT_EQ(view.change.change_id, f.c2);
  ASSERT_EQ(view.candidates.size(), 3u);
  EXPECT_EQ(view.candidates[0].candidate.run_id, f.r2);
  EXPECT_EQ(view.candidates[0].candidate.status, CandidateStatus::Accepted);
  EXPECT_EQ(view.candidates[1].candidate.status, CandidateStatus::Unselected);
  // Exact result Evidence only: r3's Evidence about its base is left out.
  const LedgerSnapshot snapshot = f.replayed();
  EXPECT_EQ(view.candidates[1].exact_result_evidence,
            std::vector{evidence_view(snapshot, f.about_r3_result).value().value()});
  EXPECT_EQ(view.candidates[2].exact_result_evidence, std::vector<EvidenceView>{});
  for (const CandidateComparisonEntryView& entry : view.candidates) {
    EXPECT_EQ(entry.base_to_result.before_checkpoint_id, entry.candidate.base_checkpoint_id);
    EXPECT_EQ(entry.base_to_result.after_checkpoint_id, entry.candidate.result_checkpoint_id);
    EXPECT_TRUE(entry.base_to_result.patches_included);
    EXPECT_EQ(changed_paths(entry.base_to_result), std::vector<std::string>{"f"});
  }

  // Three Candidates give three pairs, each with the earlier Candidate first. r2 and r3 have no
  // difference between their bases, while r4's base differs from each of theirs in one entry.
  const struct {
    history::RunId first, second;
    std::size_t base_skew, result_changes;
  } pairs[] = {{f.r2, f.r3, 0, 1}, {f.r2, f.r4, 1, 1}, {f.r3, f.r4, 1, 1}};
  ASSERT_EQ(view.pairwise.size(), std::size(pairs));
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    SCOPED_TRACE(i);
    const CandidatePairComparisonView& pair = view.pairwise[i];
    EXPECT_EQ(pair.first_run_id, pairs[i].first);
    EXPECT_EQ(pair.second_run_id, pairs[i].second);
    EXPECT_EQ(pair.base_skew.changes.size(), pairs[i].base_skew);
    EXPECT_EQ(pair.result_diff.changes.size(), pairs[i].result_changes);
    // The skew is read from the first Run's base: pairs 0 and 1 start with r2 (index 0), pair 2
    // with r3 (index 1).
    EXPECT_EQ(pair.base_skew.before_checkpoint_id, view.candidates[i < 2 ? 0 : 1].candidate.base_checkpoint_id);
  }
  // The result diff carries the exact patch between the two results.
  const diff::DetailedDiffEntry& entry = view.pairwise[0].result_diff.changes.at(0);
  // Direction matters: before is r2's content and after is r3's.
  EXPECT_EQ(entry.before->object_id, f.lab.blob("second"));
  EXPECT_EQ(entry.after->object_id, f.lab.blob("third"));

  const CandidateComparisonView one = compare_candidates(f.repo(), f.c7).value();
  EXPECT_EQ(one.candidates.size(), 1u);
  EXPECT_TRUE(one.pairwise.empty());
  // A Change that exists but has no Candidates is a successful, empty comparison, unlike the
  // unknown Change below, which is refused.
  const CandidateComparisonView none = compare_candidates(f.repo(), f.c8).value();
  EXPECT_EQ(none.change.change_id, f.c8);
  EXPECT_TRUE(none.candidates.empty());
  EXPECT_TRUE(none.pairwise.empty());
  // A Run's digest rewrapped as a Change ID is well formed but names no Change.
  const history::ChangeId unknown = history::ChangeId::from_digest(f.r2.digest());
  EXPECT_EQ(failure_of(compare_candidates(f.repo(), unknown)),
            "CHANGE_NOT_FOUND: Change " + unknown.to_string() + " does not exist");
}

}  // namespace candidate_lists_test
}  // namespace
}  // namespace quorl::ledger::test
