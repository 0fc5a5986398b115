// Selection lists and show over a stored history with a bare legacy
// acceptance, a recorded Selection and wrapped legacy acceptances stamped
// against causality: both orders, each filter and their combination, every
// page shape, the summaries, the show and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ledger/lists/decision_lab.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/lists/selections.hpp"
#include "ledger/load/load.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace selection_lists_test {

using pagination::ListPageRequest;
using pagination::PageFacts;

// Four acceptance Events of one history are listed, summarised, shown and filtered, and lists are
// compared by acceptance Event ID. The table test sends each row through both paged lists and,
// where the row asks for the whole causal order, through the complete lists too. The other tests
// pin what a summary row holds before and after expansion, what the show refuses, which queries
// create the index file and which check comes first. A test that changes a repository or a
// snapshot works on its own, since the rest share one lab.
std::vector<id::ObjectId> event_ids(const std::vector<SelectionDecisionView>& views) {
  std::vector<id::ObjectId> ids;
  for (const SelectionDecisionView& view : views) ids.push_back(view.acceptance_event_id);
  return ids;
}

// The two acceptances stamped alike, in descending Event ID order.
std::vector<id::ObjectId> tied_pair_descending(const DecisionLab& f) {
  std::vector<id::ObjectId> pair{f.wrapped_legacy, f.tied};
  // Sorting through reverse iterators leaves the larger ID first. The IDs are digests, so the
  // order of the pair cannot be written down in advance.
  std::sort(pair.rbegin(), pair.rend());
  return pair;
}

TEST(SelectionLists, OrdersFiltersAndPages) {
  const DecisionLab& f = shared_decision_lab();
  const std::vector<id::ObjectId> tied = tied_pair_descending(f);
  // Timestamps play no part here: `selected` stands second although it carries the latest stamp.
  const std::vector<id::ObjectId> causal{f.legacy_bare, f.selected, f.wrapped_legacy, f.tied};
  // Newest-first is by Timestamp, not the reverse of causality: `selected`
  // is stamped last although two acceptances descend from it.
  const std::vector<id::ObjectId> newest{f.selected, tied[0], tied[1], f.legacy_bare};
  const struct {
    const char* name;
    // The fields that are set must all match. Change c3 with bob gives wrapped_legacy; c3 with
    // alice gives nothing, though each of the two matches acceptances by itself.
    SelectionFilter filter;
    bool newest_first;
    ListPageRequest request;
    std::vector<id::ObjectId> ids;
    // count is the number of rows the filter lets through, not of all acceptances: alice decided
    // three, so limit 2 gives count 3 and next_offset 2. An offset past the end is no error:
    // offset 9 returns 0 rows and still counts 4.
    PageFacts facts;  // count, next_offset, offset, returned, limit, truncated
  } cases[] = {
      {"everything", {}, false, {0, 100, false}, causal, {std::nullopt, std::nullopt, 0, 4, 100, false}},
      {"everything newest first", {}, true, {0, 100, true}, newest, {4, std::nullopt, 0, 4, 100, false}},
      {"limit 1 of four", {}, false, {0, 1, false}, {f.legacy_bare}, {std::nullopt, 1, 0, 1, 1, true}},
      {"limit 1 of four, counted", {}, false, {0, 1, true}, {f.legacy_bare}, {4, 1, 0, 1, 1, true}},
      {"second page newest first", {}, true, {1, 2, true}, {tied[0], tied[1]}, {4, 3, 1, 2, 2, true}},
      {"last page", {}, false, {3, 2, false}, {f.tied}, {std::nullopt, std::nullopt, 3, 1, 2, false}},
      {"past the end", {}, true, {9, 100, true}, {}, {4, std::nullopt, 9, 0, 100, false}},
      {"by Change", {.change_id = f.c2}, false, {0, 100, false}, {f.selected},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"by selected Candidate", {.candidate_run_id = f.r5}, false, {0, 100, true}, {f.wrapped_legacy},
       {1, std::nullopt, 0, 1, 100, false}},
      // An unselected Candidate names no Selection.
      {"by unselected Candidate", {.candidate_run_id = f.r3}, false, {0, 100, true}, {},
       {0, std::nullopt, 0, 0, 100, false}},
      {"by deciding Actor", {.decision_actor_id = f.alice}, false, {0, 100, false},
       {f.legacy_bare, f.selected, f.tied}, {std::nullopt, std::nullopt, 0, 3, 100, false}},
      {"by deciding Actor newest first, limit 2", {.decision_actor_id = f.alice}, true, {0, 2, true},
       {f.selected, f.tied}, {3, 2, 0, 2, 2, true}},
      {"Actor and Change agree", {.change_id = f.c3, .decision_actor_id = f.bob}, false, {0, 100, false},
       {f.wrapped_legacy}, {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"Actor and Change disagree", {.change_id = f.c3, .decision_actor_id = f.alice}, false, {0, 100, true}, {},
       {0, std::nullopt, 0, 0, 100, false}},
      {"Change and its selected Candidate", {.change_id = f.c1, .candidate_run_id = f.r1}, false, {0, 100, false},
       {f.legacy_bare}, {std::nullopt, std::nullopt, 0, 1, 100, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is dereferenced below, so a failed query has to end the test here.
    const auto page = list_selections_page_ordered(f.repo(), c.filter, c.request, c.newest_first);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(event_ids(page->items), c.ids);
    EXPECT_EQ(static_cast<const PageFacts&>(*page), c.facts);

    const auto summaries =
        list_selection_summaries_page_ordered(f.repo(), c.filter, c.request, {}, c.newest_first).value();
    EXPECT_EQ(static_cast<const PageFacts&>(summaries), c.facts);
    // The expected rows are made from the full views of the same page with no expansion, which
    // holds the two queries to each other without a second table.
    std::vector<SelectionSummaryView> expected;
    for (const SelectionDecisionView& view : page->items) expected.push_back(selection_summary_of(view, {}));
    EXPECT_EQ(summaries.items, expected);

    // The complete lists hold the whole filtered causal order.
    if (c.request.offset == 0 && c.request.limit == 100 && !c.newest_first) {
      // The complete lists take neither page nor order, so only rows that start at 0, allow 100
      // and run in causal order can be compared. `expected` then already holds each filtered row.
      EXPECT_EQ(event_ids(list_selections(f.repo(), c.filter).value().selections), c.ids);
      const auto rows = list_selection_summaries(f.repo(), c.filter, {}).value();
      EXPECT_EQ(rows, expected);
    }
  }
}

TEST(SelectionLists, SummaryRowsCountUntilExpanded) {
  const DecisionLab& f = shared_decision_lab();
  const SelectionFilter of_c2{.change_id = f.c2};
  const SelectionSummaryView bare = list_selection_summaries(f.repo(), of_c2, {}).value().at(0);
  // Without expansion a list gives its total and no items, and so counts as truncated: three
  // Candidates observed, none listed.
  EXPECT_EQ(bare.observed_candidates.total, 3u);
  EXPECT_EQ(bare.observed_candidates.items, std::vector<history::RunId>{});
  EXPECT_TRUE(bare.observed_candidates.truncated);
  EXPECT_EQ(bare.criteria.total, 2u);
  // Nothing was recorded for this field, so nothing is held back and it is not truncated, unlike
  // the counted lists above.
  EXPECT_EQ(bare.rationales.state, SelectionFieldState::NotRecorded);
  EXPECT_FALSE(bare.rationales.truncated);
  EXPECT_EQ(bare.mutation, std::nullopt);

  // Just two of the expansions are switched on, so that one row shows an expanded list beside one
  // that is still only counted.
  const SelectionExpansions criteria_and_mutation{.criteria = true, .mutation = true};
  const SelectionSummaryView some =
      list_selection_summaries_page_ordered(f.repo(), of_c2, {0, 10, false}, criteria_and_mutation, false)
          .value()
          .items.at(0);
  EXPECT_EQ(some.criteria.items, f.criteria);
  // Both of the two criteria are returned, which is what clears truncated.
  EXPECT_EQ(some.criteria.returned, 2u);
  EXPECT_FALSE(some.criteria.truncated);
  EXPECT_EQ(some.evaluated_candidates.items, std::vector<history::RunId>{});
  EXPECT_TRUE(some.evaluated_candidates.truncated);
  ASSERT_TRUE(some.mutation);
  EXPECT_EQ(some.mutation->actor(), f.alice);

  // A legacy acceptance has no envelope, expanded or not.
  const SelectionFilter of_c3{.change_id = f.c3};
  EXPECT_EQ(list_selection_summaries(f.repo(), of_c3, criteria_and_mutation).value().at(0).mutation, std::nullopt);
}

TEST(SelectionShow, ShowsEveryKindOfAcceptanceAndRefusesTheRest) {
  const DecisionLab& f = shared_decision_lab();
  const SelectionDecisionView modern = show_selection(f.repo(), f.selected).value();
  EXPECT_EQ(modern.selected_candidate_run_id, f.r2);
  EXPECT_EQ(modern.previous_main_event_id, f.legacy_bare);
  // The selected r2 is itself among the observed Candidates; these are the three that the
  // unexpanded summary counts.
  EXPECT_EQ(modern.observed_candidates.items, (std::vector{f.r2, f.r3, f.r4}));
  EXPECT_EQ(modern.criteria.items, f.criteria);

  for (const id::ObjectId& legacy : {f.legacy_bare, f.wrapped_legacy}) {
    const SelectionDecisionView view = show_selection(f.repo(), legacy).value();
    EXPECT_EQ(view.acceptance_event_id, legacy);
    EXPECT_EQ(view.selection_decision_id, std::nullopt);
    // Unavailable comes with a reason and differs from NotRecorded, which the recorded Selection
    // of c2 gives for its rationales.
    EXPECT_EQ(view.observed_candidates.state, SelectionFieldState::Unavailable);
    EXPECT_EQ(view.evidence.reason, std::optional<std::string>(kLegacyFieldReason));
    EXPECT_EQ(view.mutation, std::nullopt);
  }
  EXPECT_EQ(show_selection(f.repo(), f.wrapped_legacy).value().accepted_at,
            f.time_of(f.wrapped_legacy));

  // A non-acceptance Event and an Event history does not hold are alike.
  const LedgerSnapshot snapshot = f.replayed();
  // This Event is in the history but creates a Change, so it tests the kind of Event, not its
  // presence.
  const id::ObjectId creation = snapshot.changes.at(f.c2).created_event_id;
  id::ObjectId absent = creation;
  // Flipping one byte keeps the Event kind and gives an identity that the history does not hold.
  absent.digest[0] ^= 0xff;
  for (const id::ObjectId& missing : {creation, absent})
    EXPECT_EQ(failure_of(show_selection(f.repo(), missing)),
              "SELECTION_DECISION_NOT_FOUND: Selection Decision acceptance Event " + missing.to_string() +
                  " does not exist");
  // An ID of another object kind is an invalid argument, even for a Run that exists; "not found"
  // is kept for Event IDs.
  for (const id::ObjectId& other : {id::ObjectId{id::ObjectKind::Run, f.r2.digest()}, f.base})
    EXPECT_EQ(failure_of(show_selection(f.repo(), other)),
              "INVALID_ARGUMENT: invalid argument: Selection identity must be an acceptance Event ID");
}

// The show and the complete list verify and rebuild the query index; the
// summary list and the pages never read or write it.
TEST(SelectionLists, OnlyTheShowAndTheCompleteListRebuildTheIndex) {
  // A lab of its own, because the shared one may already have an index from another test's show or
  // complete list.
  const DecisionLab f;
  const std::string index = f.repo().control_path + "/index.db";
  ASSERT_FALSE(std::filesystem::exists(index));
  ASSERT_TRUE(list_selection_summaries(f.repo(), {}, {}));
  ASSERT_TRUE(list_selections_page_ordered(f.repo(), {}, {0, 1, true}, true));
  ASSERT_TRUE(list_selection_summaries_page_ordered(f.repo(), {}, {0, 1, true}, {}, false));
  // Checked after all three queries, so it speaks for each of them.
  EXPECT_FALSE(std::filesystem::exists(index));
  ASSERT_TRUE(list_selections(f.repo(), {}));
  EXPECT_TRUE(std::filesystem::exists(index));
  // Removed so that the show has to make the file itself and cannot pass on the one the complete
  // list left.
  std::filesystem::remove(index);
  ASSERT_TRUE(show_selection(f.repo(), f.tied));
  EXPECT_TRUE(std::filesystem::exists(index));
}

TEST(SelectionLists, FormatGateComesBeforeTheLimitAndTheIdentity) {
  HistoryLab lab;
  lab.set_format(5);
  const std::string refusal = kBeforeDecisionsRefusal;
  // Zero lies outside the accepted 1 to 100, so each paged call at format 5 has two grounds for
  // refusal, and the answer tells which check ran first.
  const ListPageRequest zero{0, 0, false};
  // The same for the show: a Checkpoint ID would be an invalid argument if the format were not
  // looked at first.
  EXPECT_EQ(failure_of(show_selection(lab.repo(), lab.checkpoint("x"))), refusal);
  EXPECT_EQ(failure_of(list_selections(lab.repo(), {})), refusal);
  EXPECT_EQ(failure_of(list_selection_summaries(lab.repo(), {}, {})), refusal);
  EXPECT_EQ(failure_of(list_selections_page_ordered(lab.repo(), {}, zero, false)), refusal);
  EXPECT_EQ(failure_of(list_selection_summaries_page_ordered(lab.repo(), {}, zero, {}, true)), refusal);

  // With the format raised, the same request gets as far as the limit check, which proves that the
  // zero limit is refused in its own right.
  lab.set_format(14);
  EXPECT_EQ(failure_of(list_selections_page_ordered(lab.repo(), {}, zero, false)),
            "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
}

TEST(SelectionFilterIdentity, ComesFromTheRecordOrThePayloadAndReportsAnInconsistentSnapshot) {
  const DecisionLab& f = shared_decision_lab();
  const LedgerSnapshot snapshot = f.replayed();
  EXPECT_EQ(selection_filter_identity(snapshot, f.selected).value(),
            (SelectionFilterIdentity{f.alice, f.c2, f.r2}));
  EXPECT_EQ(selection_filter_identity(snapshot, f.wrapped_legacy).value(),
            (SelectionFilterIdentity{f.bob, f.c3, f.r5}));
  // An Event that is no acceptance gives a successful but empty answer, so a filter can pass over
  // it without failing.
  EXPECT_EQ(selection_filter_identity(snapshot, snapshot.changes.at(f.c2).created_event_id).value(), std::nullopt);

  LedgerSnapshot no_record = f.replayed();
  // Only the record goes; the acceptance Event stays and still points to a Selection, so the
  // mismatch must be an error and not an empty answer.
  no_record.selections.clear();
  EXPECT_EQ(reason_of(selection_filter_identity(no_record, f.selected)), "Selection disappeared from projection");
  LedgerSnapshot no_event = f.replayed();
  // An Event missing from the map is an error too, unlike a present Event that accepts nothing.
  no_event.events.erase(f.legacy_bare);
  EXPECT_EQ(reason_of(selection_filter_identity(no_event, f.legacy_bare)),
            "Selection Event disappeared while filtering its query view");
}

}  // namespace selection_lists_test
}  // namespace
}  // namespace quorl::ledger::test
