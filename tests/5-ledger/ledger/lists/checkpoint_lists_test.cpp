// The Checkpoint lists over a stored history with Workspace captures: which
// Checkpoints each filter lists and in which order, the capture records
// joined to each (only the Run's under a Run filter), pages as slices of the
// complete list, summary rows bounded or expanded, and the gates and
// failures every shape shares.
#include "ledger/lists/checkpoints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "ledger/lists/checkpoint_capture_lab.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace checkpoint_lists_test {

using pagination::ListPageRequest;

// Checks the Checkpoint queries in four shapes, complete or paged and full or summary, against the
// history that CheckpointCaptureLab stores. The complete list is first checked against the lab's
// known IDs and capture Events, and then serves as the reference from which pages and summary rows
// are derived. The remaining tests cover refusals: an unknown Run, an old repository format, a
// limit out of range and a tree that cannot be read. Some of them change the repository, so any
// values they need from its earlier state are read first.
std::vector<id::ObjectId> ids_of(const std::vector<CheckpointListEntryView>& entries) {
  std::vector<id::ObjectId> out;
  for (const CheckpointListEntryView& entry : entries) out.push_back(entry.checkpoint_id);
  return out;
}

// Reduces the records to their Event IDs, so one comparison checks both which captures were joined
// and their order.
std::vector<id::ObjectId> capture_events(const std::vector<CheckpointCaptureView>& records) {
  std::vector<id::ObjectId> out;
  for (const CheckpointCaptureView& record : records) out.push_back(record.capture_event_id);
  return out;
}

// Uses EXPECT because the bare return in ASSERT does not compile in a function that returns a
// value. The error is read only when the check fails, since gtest evaluates the streamed message
// only then.
template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r) << r.error().message();
  return std::move(r).value();
}

// gtest builds a new fixture for each test, so removing an object or changing the format in one
// test does not reach the others.
class CheckpointLists : public ::testing::Test {
 protected:
  CheckpointCaptureLab l;

  std::vector<CheckpointListEntryView> complete(const std::optional<history::RunId>& run) {
    return must(list_checkpoints(l.repo(), run));
  }
};

TEST_F(CheckpointLists, WithoutARunEveryStoredCheckpointInIdOrderWithAllItsCaptures) {
  const std::vector<CheckpointListEntryView> entries = complete(std::nullopt);
  // An ASSERT, since the capture checks below mean little if the wrong Checkpoints are listed.
  ASSERT_EQ(ids_of(entries), l.stored());
  for (const CheckpointListEntryView& entry : entries) {
    const checkpoint::CheckpointInspection inspection = must(checkpoint::inspect_checkpoint(l.repo(), entry.checkpoint_id));
    EXPECT_EQ(entry.root_tree_id, inspection.root_tree_id);
    EXPECT_EQ(entry.parents, inspection.parents);
    EXPECT_EQ(entry.stats, inspection.stats);
    // Stays empty for `base` and `loose`, which no capture names. `early` expects two Events from
    // different Runs, in the order the lab emitted them.
    std::vector<id::ObjectId> expected;
    if (entry.checkpoint_id == l.early) expected = {l.first_capture, l.other_capture};
    if (entry.checkpoint_id == l.late) expected = {l.late_capture};
    EXPECT_EQ(capture_events(entry.capture_records), expected) << entry.checkpoint_id.to_string();
  }
}

TEST_F(CheckpointLists, ARunListsItsCapturesInCaptureOrderWithOnlyItsRecords) {
  const std::vector<CheckpointListEntryView> mine = complete(l.b.run);
  // `early` has the greater ID, so a list sorted by ID would give late, early and fail here.
  ASSERT_EQ(ids_of(mine), (std::vector<id::ObjectId>{l.early, l.late}));
  EXPECT_EQ(capture_events(mine[0].capture_records), std::vector<id::ObjectId>{l.first_capture});
  EXPECT_EQ(capture_events(mine[1].capture_records), std::vector<id::ObjectId>{l.late_capture});
  EXPECT_EQ(mine[0].capture_records[0].run_id, l.b.run);
  EXPECT_EQ(mine[0].capture_records[0].workspace_id, CheckpointCaptureLab::kWorkspaceOne);

  const std::vector<CheckpointListEntryView> theirs = complete(l.other_run);
  // `early` is in both Runs' lists, but each list joins only the capture made by its own Run.
  ASSERT_EQ(ids_of(theirs), std::vector<id::ObjectId>{l.early});
  EXPECT_EQ(capture_events(theirs[0].capture_records), std::vector<id::ObjectId>{l.other_capture});
}

TEST_F(CheckpointLists, EveryPageIsTheSliceOfTheCompleteList) {
  for (const std::optional<history::RunId>& run : {std::optional<history::RunId>(), std::optional(l.b.run)}) {
    const std::vector<CheckpointListEntryView> whole = complete(run);
    // Runs one past the size to cover the last item, the exact end and an offset beyond it: 0 to 5
    // for the four stored Checkpoints, 0 to 3 for the Run's two.
    for (std::uint64_t offset = 0; offset <= whole.size() + 1; ++offset)
      for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{100}}) {
        const auto page = must(list_checkpoints_page(l.repo(), run, ListPageRequest{offset, limit, true}));
        // Both ends are clamped so that the iterators stay inside the list. With four entries,
        // offset 1 and limit 2 give the slice 1 to 3, truncated with next offset 3; offset 5 gives
        // 4 to 4, an empty page with no next offset.
        const std::size_t begin = std::min<std::size_t>(offset, whole.size());
        const std::size_t end = std::min<std::size_t>(begin + limit, whole.size());
        EXPECT_EQ(page.items, std::vector<CheckpointListEntryView>(whole.begin() + begin, whole.begin() + end))
            << offset << " " << limit;
        // The count is that of the complete list, even on a page that holds nothing.
        EXPECT_EQ(page.count, std::optional<std::uint64_t>(whole.size()));
        EXPECT_EQ(page.truncated, end < whole.size());
        EXPECT_EQ(page.next_offset, end < whole.size() ? std::optional<std::uint64_t>(end) : std::nullopt);
      }
  }
}

TEST_F(CheckpointLists, SummaryRowsCountCapturesAndCarryThemOnlyWhenExpanded) {
  for (const std::optional<history::RunId>& run : {std::optional<history::RunId>(), std::optional(l.b.run)}) {
    const std::vector<CheckpointListEntryView> whole = complete(run);
    const std::vector<CheckpointSummaryView> bounded = must(list_checkpoint_summaries(l.repo(), run, false));
    const std::vector<CheckpointSummaryView> expanded = must(list_checkpoint_summaries(l.repo(), run, true));
    ASSERT_EQ(bounded.size(), whole.size());
    ASSERT_EQ(expanded.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const CheckpointListEntryView& entry = whole[i];
      const std::uint64_t total = entry.capture_records.size();
      // The collection reads total, returned, truncated, items. Without a filter `early` gives {2,
      // 0, true, {}}, while `loose` gives {0, 0, false, {}}: with no captures nothing was left
      // out, so it is not truncated.
      EXPECT_EQ(bounded[i], (CheckpointSummaryView{entry.checkpoint_id, entry.root_tree_id, entry.parents, entry.stats,
                                                   {total, 0, total != 0, {}}}));
      EXPECT_EQ(expanded[i], (CheckpointSummaryView{entry.checkpoint_id, entry.root_tree_id, entry.parents,
                                                    entry.stats, {total, total, false, entry.capture_records}}));
    }
    // Position 1 exists in both lists, which hold four and two entries. The request does not ask
    // for a count, so none may be returned.
    const auto page = must(list_checkpoint_summaries_page(l.repo(), run, ListPageRequest{1, 1, false}, true));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0], expanded[1]);
    EXPECT_EQ(page.count, std::nullopt);
  }
  // The Checkpoint of two captures, counted under no filter.
  const auto rows = must(list_checkpoint_summaries(l.repo(), std::nullopt, false));
  for (const CheckpointSummaryView& row : rows)
    if (row.checkpoint_id == l.early) {
      EXPECT_EQ(row.capture_records.total, 2u);
      EXPECT_TRUE(row.capture_records.truncated);
    }
}

TEST_F(CheckpointLists, AnUnknownRunIsRefusedInEveryShapeAndARunWithoutCapturesListsNothing) {
  const history::RunId unknown = l.lab.run(l.b.change, l.b.actor, l.b.base);  // stored, never started
  const std::string refusal = "RUN_NOT_FOUND: Run " + unknown.to_string() + " does not exist";
  const ListPageRequest request{0, 10, true};
  EXPECT_EQ(quorl::test::coded(list_checkpoints(l.repo(), unknown)), refusal);
  EXPECT_EQ(quorl::test::coded(list_checkpoints_page(l.repo(), unknown, request)), refusal);
  EXPECT_EQ(quorl::test::coded(list_checkpoint_summaries(l.repo(), unknown, true)), refusal);
  EXPECT_EQ(quorl::test::coded(list_checkpoint_summaries_page(l.repo(), unknown, request, false)), refusal);

  // Unlike the Run above, this one gets a RunStarted Event. That Event makes the difference
  // between a refusal and an empty list.
  const history::RunId idle = l.lab.run(l.b.change, l.b.actor, l.b.base);
  const id::ObjectId started = l.lab.emit(history::RunStarted{idle});
  // The lab's constructor has already stored its own Events, so the one just emitted needs another
  // call before the lists are queried.
  l.lab.store_events();
  EXPECT_TRUE(complete(idle).empty()) << started.to_string();
  const auto page = must(list_checkpoints_page(l.repo(), idle, request));
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.count, std::optional<std::uint64_t>(0));
}

TEST_F(CheckpointLists, OldRepositoriesAreRefusedBeforeTheLimit) {
  l.lab.set_format(5);
  const std::string refusal =
      "REPOSITORY_UPGRADE_REQUIRED: repository format 5 must be upgraded to format 6 before history operations can "
      "be used";
  // A limit of 0 is itself refused, so getting the upgrade message from the paged shapes shows
  // that the format is checked first.
  const ListPageRequest zero{0, 0, false};
  EXPECT_EQ(quorl::test::coded(list_checkpoints(l.repo(), std::nullopt)), refusal);
  EXPECT_EQ(quorl::test::coded(list_checkpoints_page(l.repo(), std::nullopt, zero)), refusal);
  EXPECT_EQ(quorl::test::coded(list_checkpoint_summaries(l.repo(), std::nullopt, false)), refusal);
  EXPECT_EQ(quorl::test::coded(list_checkpoint_summaries_page(l.repo(), std::nullopt, zero, false)), refusal);
}

TEST_F(CheckpointLists, TheLimitIsCheckedBeforeHistoryIsRead) {
  const std::string refusal = "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100";
  // The nearest values outside the accepted range of 1 to 100, one on each side.
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{101}}) {
    EXPECT_EQ(quorl::test::coded(list_checkpoints_page(l.repo(), std::nullopt, {0, limit, false})), refusal);
    EXPECT_EQ(quorl::test::coded(list_checkpoint_summaries_page(l.repo(), l.b.run, {0, limit, false}, true)),
              refusal);
  }
}

// A listed Checkpoint whose tree cannot be read ends the list with its
// inspection's error; a list that does not reach it is unaffected, and so is
// a page that does not hold it.
TEST_F(CheckpointLists, AnUnreadableListedCheckpointEndsTheListThatReachesIt) {
  // Must run before the removal, because it supplies the ID of the tree to remove.
  const checkpoint::CheckpointInspection inspection = must(checkpoint::inspect_checkpoint(l.repo(), l.loose));
  // The text `coded` gives for a success, kept for comparison with the lists that should still
  // work.
  const std::string expected = quorl::test::coded(checkpoint::inspect_checkpoint(l.repo(), l.loose));
  // Only the tree goes. The Checkpoint itself is still listed, and the error appears when its
  // inspection needs the tree.
  l.lab.remove(inspection.root_tree_id);
  const std::string broken = quorl::test::coded(checkpoint::inspect_checkpoint(l.repo(), l.loose));
  // Confirms that the removal really broke the inspection; otherwise the comparisons below would
  // prove nothing.
  ASSERT_NE(broken, "ok");
  EXPECT_EQ(quorl::test::coded(list_checkpoints(l.repo(), std::nullopt)), broken);
  EXPECT_EQ(quorl::test::coded(list_checkpoint_summaries(l.repo(), std::nullopt, false)), broken);
  // The Run's list holds only `early` and `late`, so it never has to inspect `loose`.
  EXPECT_EQ(quorl::test::coded(list_checkpoints(l.repo(), l.b.run)), expected);
  const std::vector<id::ObjectId> order = l.stored();
  // The test does not choose the IDs, so the place of `loose` in ID order has to be looked up.
  const std::uint64_t at = static_cast<std::uint64_t>(std::find(order.begin(), order.end(), l.loose) - order.begin());
  EXPECT_EQ(quorl::test::coded(list_checkpoints_page(l.repo(), std::nullopt, {at, 1, false})), broken);
  // The page of the first `at` entries stops just before `loose`. If `at` is 2, {2, 1} fails and
  // {0, 2} succeeds. If `at` is 0 there is nothing before it, and a limit of 0 would be refused
  // for another reason.
  if (at > 0) {
    EXPECT_EQ(quorl::test::coded(
                  list_checkpoints_page(l.repo(), std::nullopt, {0, static_cast<std::uint16_t>(at), false})),
              expected);
  }
}

}  // namespace checkpoint_lists_test
}  // namespace
}  // namespace quorl::ledger::test
