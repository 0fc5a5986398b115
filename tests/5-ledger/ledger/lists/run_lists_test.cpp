// Run lists and show over a repository written by the keyed mutations: each
// filter field and their combinations, both orders, every page shape.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ledger/lists/list_lab.hpp"
#include "ledger/lists/runs.hpp"

namespace quorl::ledger::test {
namespace {
namespace run_lists_test {

using history::RunId;
using history::RunMode;
using pagination::ListPageRequest;
using pagination::PageFacts;

// Four Runs, r1 to r4 in base order, are read through the paged lists of views and of summaries,
// the complete lists and the single show. The first test drives both paged forms from one table
// and holds them to the same identities and page facts. The second compares listed views with
// shown ones, and the third covers the refusal of an unknown Run. The lab is shared, so the tests
// only read from it.
TEST(RunLists, FilterOrderAndPage) {
  const ListLab& f = shared_lab();
  const struct {
    const char* name;
    // Fields left out do not restrict the list. The rows name the fields in their declared order
    // (mode, status, change, actor) and "all four" fills them by position, so reordering the
    // struct breaks the table.
    RunFilter filter;
    bool newest_first;
    // Offset, limit and whether to count the total: {0, 2, true} skips nothing, returns at most
    // two rows and fills in count.
    ListPageRequest request;
    std::vector<RunId> ids;
    // count stays empty unless the request asks for it, and next_offset is set only when rows
    // remain. Offset 0 with limit 2 over four Runs gives next_offset 2 and truncated; offset 2
    // with limit 2 ends exactly at the last Run and gives neither.
    PageFacts facts;  // count, next_offset, offset, returned, limit, truncated
  } cases[] = {
      {"everything", {}, false, {0, 100, false}, {f.r1, f.r2, f.r3, f.r4},
       {std::nullopt, std::nullopt, 0, 4, 100, false}},
      {"everything newest first, two counted", {}, true, {0, 2, true}, {f.r4, f.r3}, {4, 2, 0, 2, 2, true}},
      {"everything, last page", {}, false, {2, 2, false}, {f.r3, f.r4}, {std::nullopt, std::nullopt, 2, 2, 2, false}},
      {"everything, beyond the end", {}, false, {4, 1, true}, {}, {4, std::nullopt, 4, 0, 1, false}},
      {"speculative", {.mode = RunMode::Speculative}, false, {0, 100, false}, {f.r2},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"normal newest first", {.mode = RunMode::Normal}, true, {0, 100, true}, {f.r4, f.r3, f.r1},
       {3, std::nullopt, 0, 3, 100, false}},
      {"active", {.status = RunStatus::Active}, false, {0, 100, false}, {f.r1},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      // A completion as a Candidate is a completion.
      {"completed", {.status = RunStatus::Completed}, false, {0, 100, false}, {f.r2, f.r4},
       {std::nullopt, std::nullopt, 0, 2, 100, false}},
      {"failed", {.status = RunStatus::Failed}, false, {0, 100, false}, {f.r3},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"of a Change", {.change = f.active}, false, {0, 1, false}, {f.r1}, {std::nullopt, 1, 0, 1, 1, true}},
      {"of a Change, newest first", {.change = f.active}, true, {0, 100, false}, {f.r2, f.r1},
       {std::nullopt, std::nullopt, 0, 2, 100, false}},
      {"by an Actor", {.actor = f.bob}, false, {0, 100, false}, {f.r2, f.r3},
       {std::nullopt, std::nullopt, 0, 2, 100, false}},
      {"Change and Actor", {.change = f.active, .actor = f.bob}, false, {0, 100, false}, {f.r2},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"status and mode", {.mode = RunMode::Normal, .status = RunStatus::Completed}, false, {0, 100, false}, {f.r4},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"all four", {RunMode::Speculative, RunStatus::Completed, f.active, f.bob}, false, {0, 100, true}, {f.r2},
       {1, std::nullopt, 0, 1, 100, false}},
      {"contradicting fields", {.status = RunStatus::Completed, .change = f.failed}, false, {0, 100, true}, {},
       {0, std::nullopt, 0, 0, 100, false}},
      {"a Change without Runs", {.change = f.open}, false, {0, 100, false}, {},
       {std::nullopt, std::nullopt, 0, 0, 100, false}},
  };
  for (const auto& c : cases) {
    const auto page = must(list_runs_page_ordered(f.repo(), c.filter, c.request, c.newest_first));
    EXPECT_EQ(ids_of(page.items, &RunView::run_id), c.ids) << c.name;
    // The cast leaves the items out, so the comparison covers the page's numbers alone.
    EXPECT_EQ(static_cast<const PageFacts&>(page), c.facts) << c.name;
    const auto summaries = must(list_run_summaries_page_ordered(f.repo(), c.filter, c.request, c.newest_first));
    EXPECT_EQ(ids_of(summaries.items, &RunSummaryView::run_id), c.ids) << c.name;
    EXPECT_EQ(static_cast<const PageFacts&>(summaries), c.facts) << c.name;
    // The complete list in the base order, reversed by the caller.
    if (c.request.offset == 0 && c.request.limit == 100) {
      // Four Runs fit in a page of 100, so such a page is the whole list and full views can be
      // compared, not just their identities.
      auto views = must(list_runs(f.repo(), c.filter));
      if (c.newest_first) std::reverse(views.begin(), views.end());
      EXPECT_EQ(views, page.items) << c.name;
      const auto all_summaries = must(list_run_summaries(f.repo(), c.filter));
      // The size is enough here, since the paged summaries above were already checked for which
      // Runs they hold and in what order.
      EXPECT_EQ(all_summaries.size(), views.size()) << c.name;
    }
  }
}

TEST(RunLists, ViewsAreTheSameListedAndShown) {
  const ListLab& f = shared_lab();
  // The whole view is compared, so a field that only one of the two queries fills in would show.
  for (const RunView& view : must(list_runs(f.repo(), {}))) EXPECT_EQ(must(show_run(f.repo(), view.run_id)), view);
  const RunView failed = must(show_run(f.repo(), f.r3));
  EXPECT_EQ(failed.status, RunStatus::Failed);
  EXPECT_EQ(failed.reason, "tests failed");
  const RunView candidate = must(show_run(f.repo(), f.r2));
  // The Completed filter takes r2 in like any other completion; the view must still tell that it
  // completed as a Candidate, and with which result.
  EXPECT_TRUE(candidate.candidate);
  EXPECT_EQ(candidate.result_checkpoint_id, f.r2_result);
  // A summary never carries the whole reason.
  const auto summaries = must(list_run_summaries(f.repo(), {.status = RunStatus::Failed}));
  // An assertion that stops the test, since the next check indexes the first row.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].run, std::nullopt);
}

TEST(RunLists, ShowRefusesARunNoEventStarts) {
  const ListLab& f = shared_lab();
  // A Change's digest under the Run type: a well-formed identity that no Run has, so the lookup
  // itself must refuse it.
  const RunId unknown = RunId::from_digest(f.active.digest());
  EXPECT_EQ(failure_of(show_run(f.repo(), unknown)), "RUN_NOT_FOUND: Run " + unknown.to_string() + " does not exist");
}

}  // namespace run_lists_test
}  // namespace
}  // namespace quorl::ledger::test
