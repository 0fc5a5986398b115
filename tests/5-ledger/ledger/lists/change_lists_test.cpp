// Change lists and show over a repository written by the keyed mutations:
// the status filter, both orders, every page shape, and that every shape
// presents the same Changes in the same order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ledger/lists/changes.hpp"
#include "ledger/lists/list_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace change_lists_test {

using history::ChangeId;
using pagination::ListPageRequest;
using pagination::PageFacts;


// Runs the paged Change queries through a table of filters, orders and windows, then ties the
// other query shapes to those pages. Each table row goes through the full-view page and through
// the summary page with text off and on, and must give the same IDs and page facts. The second
// test checks that the complete lists, a page of 100 and a single show agree with one another, and
// the last covers an ID that names no Change. The tests take the lab from shared_lab() as const
// and only query it.
TEST(ChangeLists, FilterOrderAndPage) {
  const ListLab& f = shared_lab();
  // The order expected when newest_first is false. The newest-first row spells out its exact
  // reverse, so these IDs must stay in this sequence.
  const std::vector<ChangeId> all = {f.open, f.active, f.failed, f.rejected, f.successor, f.superseded};
  const struct {
    const char* name;
    std::optional<ChangeStatus> status;
    bool newest_first;
    // Offset, limit and whether to count. A row expects a number in facts.count only if its third
    // value is true, even when that number is 0.
    ListPageRequest request;
    std::vector<ChangeId> ids;
    PageFacts facts;  // count, next_offset, offset, returned, limit, truncated
  } cases[] = {
      {"everything", std::nullopt, false, {0, 100, false}, all, {std::nullopt, std::nullopt, 0, 6, 100, false}},
      {"everything newest first",
       std::nullopt,
       true,
       {0, 100, true},
       {f.superseded, f.successor, f.rejected, f.failed, f.active, f.open},
       {6, std::nullopt, 0, 6, 100, false}},
      // A Change whose only Run failed is still active.
      {"active", ChangeStatus::Active, false, {0, 100, true}, {f.active, f.failed, f.successor},
       {3, std::nullopt, 0, 3, 100, false}},
      {"active newest first, limit 1", ChangeStatus::Active, true, {0, 1, false}, {f.successor},
       {std::nullopt, 1, 0, 1, 1, true}},
      {"active newest first, second item counted", ChangeStatus::Active, true, {1, 1, true}, {f.failed},
       {3, 2, 1, 1, 1, true}},
      {"open", ChangeStatus::Open, false, {0, 100, false}, {f.open}, {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"rejected", ChangeStatus::Rejected, false, {0, 100, false}, {f.rejected},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"superseded", ChangeStatus::Superseded, false, {0, 100, false}, {f.superseded},
       {std::nullopt, std::nullopt, 0, 1, 100, false}},
      {"accepted: none", ChangeStatus::Accepted, false, {0, 100, true}, {}, {0, std::nullopt, 0, 0, 100, false}},
      {"window in the middle", std::nullopt, false, {3, 2, false}, {f.rejected, f.successor},
       {std::nullopt, 5, 3, 2, 2, true}},
      {"window ending exactly at the end", std::nullopt, false, {4, 2, false}, {f.successor, f.superseded},
       {std::nullopt, std::nullopt, 4, 2, 2, false}},
      {"offset at the end, counted", std::nullopt, false, {6, 5, true}, {}, {6, std::nullopt, 6, 0, 5, false}},
      {"offset far beyond the end", std::nullopt, false, {50, 5, false}, {},
       {std::nullopt, std::nullopt, 50, 0, 5, false}},
  };
  // For example, {3, 2} over six Changes takes positions 3 and 4 and reports next offset 5, while
  // {4, 2} ends at 6 and so has no next offset and is not truncated. An offset past the end comes
  // back unchanged in the facts, as with 50.
  for (const auto& c : cases) {
    const auto page = must(list_changes_page_ordered(f.repo(), c.status, c.request, c.newest_first));
    EXPECT_EQ(ids_of(page.items, &ChangeView::change_id), c.ids) << c.name;
    // The cast to the base compares the paging facts alone, as the items were compared by ID
    // above.
    EXPECT_EQ(static_cast<const PageFacts&>(page), c.facts) << c.name;
    // Expanding the text may change what a row carries, but not which rows are chosen or how the
    // page is cut.
    for (bool expand : {false, true}) {
      const auto summaries =
          must(list_change_summaries_page_ordered(f.repo(), c.status, c.request, {.text = expand}, c.newest_first));
      EXPECT_EQ(ids_of(summaries.items, &ChangeSummaryView::change_id), c.ids) << c.name;
      EXPECT_EQ(static_cast<const PageFacts&>(summaries), c.facts) << c.name;
    }
  }
}

// The complete lists hold every matching Change in the order of a page of
// 100, and a Change's view is the same in a list, on a page and shown.
TEST(ChangeLists, CompleteListsMatchThePagesAndTheShow) {
  const ListLab& f = shared_lab();
  // The empty optional means no filter. Accepted matches no Change here, so that round compares
  // empty lists and skips the show loop.
  for (const auto& status : {std::optional<ChangeStatus>(), std::optional(ChangeStatus::Active),
                             std::optional(ChangeStatus::Superseded), std::optional(ChangeStatus::Accepted)}) {
    const auto views = must(list_changes(f.repo(), status));
    const auto page = must(list_changes_page_ordered(f.repo(), status, {0, 100, false}, false));
    // Compares whole views, not just IDs. A limit of 100 holds all six Changes, so the page can
    // equal the complete list.
    EXPECT_EQ(views, page.items);
    const auto summaries = must(list_change_summaries(f.repo(), status, {}));
    EXPECT_EQ(ids_of(summaries, &ChangeSummaryView::change_id), ids_of(views, &ChangeView::change_id));
    for (const ChangeView& view : views) EXPECT_EQ(must(show_change(f.repo(), view.change_id)), view);
  }
  const ChangeView superseded = must(show_change(f.repo(), f.superseded));
  EXPECT_EQ(superseded.status, ChangeStatus::Superseded);
  EXPECT_EQ(superseded.successor_change_id, f.successor);
  EXPECT_EQ(superseded.created_by_actor_id, f.alice);
}

TEST(ChangeLists, ShowRefusesAChangeHistoryDoesNotHold) {
  const ListLab& f = shared_lab();
  // A well-formed Change ID whose digest was not made for a Change, so the query has to fail on
  // the lookup.
  const ChangeId unknown = ChangeId::from_digest(f.r1.digest());
  EXPECT_EQ(failure_of(show_change(f.repo(), unknown)),
            "CHANGE_NOT_FOUND: Change " + unknown.to_string() + " does not exist");
}

}  // namespace change_lists_test
}  // namespace
}  // namespace quorl::ledger::test
