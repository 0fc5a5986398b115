// The retention listing in the core: an empty page without `workspaces`;
// rows in ascending Workspace ID, paged; an active Run retained whatever
// else holds; ended Runs retained while the working copy does not apply
// main, a pending capture record named first among the reasons; the source
// state and the size reported only when asked; a limit out of range refused
// first; one broken Workspace on the page failing the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ledger/mutations/runs.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/retention/retention.hpp"

namespace quorl::workspace {
namespace {
namespace retention_test {

using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

// The three IDs are declared in the order the listing must return them. The tests below index the
// page by that order: item 0 is kFirst, item 2 is kThird.
const WorkspaceId kFirst = workspace_of(0x21);
const WorkspaceId kSecond = workspace_of(0x42);
const WorkspaceId kThird = workspace_of(0x63);

class RetentionLab : public BaselineLab {
 public:
  // Each Workspace gets a container with its record and a root holding one file "f" with "base".
  // That content matches the baseline, so an untouched Workspace inspects as Clean.
  RetentionLab() {
    for (const WorkspaceId& id : {kFirst, kSecond, kThird}) {
      write_container(record(id));
      quorl::test::write_file(root_path(id) + "/f", "base", 0644);
    }
  }

  // Without arguments neither the source nor the size is looked at, so a test has to ask for each
  // one it wants to check.
  Result<pagination::ListPage<WorkspaceRetentionView>> list(bool inspect = false, bool measure = false,
                                                            pagination::ListPageRequest request = {}) const {
    return list_workspace_retention_page(repo(), inspect, measure, request);
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
  // calling test records the failure but runs on.
  void complete() {
    ASSERT_TRUE(ledger::complete_run_idempotent(repo(), road.run, road.base, "complete", lab.installer));
  }
};

// Keeps the order of the page, so comparing the result checks the sorting as well as the
// membership.
std::vector<WorkspaceId> ids_of(const pagination::ListPage<WorkspaceRetentionView>& page) {
  std::vector<WorkspaceId> ids;
  for (const WorkspaceRetentionView& view : page.items) ids.push_back(view.workspace_id);
  return ids;
}

TEST(WorkspaceRetention, WithoutWorkspacesThePageIsEmpty) {
  BaselineLab l;
  std::filesystem::remove_all(l.workspaces_path());
  // Inspection and measurement are both asked for, which shows that neither needs the directory to
  // exist when there is nothing to list.
  auto page = list_workspace_retention_page(l.repo(), true, true, {.offset = 0, .limit = 100, .count = true});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_TRUE(page->items.empty());
  EXPECT_EQ(page->count, 0u);
  EXPECT_FALSE(page->truncated);
}

TEST(WorkspaceRetention, ALimitOutOfRangeIsRefusedFirst) {
  RetentionLab l;
  // The nearest values on either side of the accepted range of 1 to 100.
  for (std::uint16_t limit : {0, 101}) {
    EXPECT_EQ(coded(l.list(false, false, {.offset = 0, .limit = limit, .count = false})),
              "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
  }
}

TEST(WorkspaceRetention, AnActiveRunIsRetainedWhateverElseHolds) {
  RetentionLab l;
  // Makes only the second Workspace dirty. Its disposition and reasons must still equal those of
  // its clean neighbours, because the active Run decides alone.
  quorl::test::write_file(l.root_path(kSecond) + "/untracked", "mine", 0644);
  auto page = l.list(true, true);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(ids_of(*page), (std::vector<WorkspaceId>{kFirst, kSecond, kThird}));
  for (const WorkspaceRetentionView& view : page->items) {
    SCOPED_TRACE(view.workspace_id.to_string());
    EXPECT_EQ(view.run_id, l.road.run);
    EXPECT_EQ(view.run_status, ledger::RunStatus::Active);
    EXPECT_EQ(view.candidate_status, std::nullopt);
    EXPECT_EQ(view.recovery_state, WorkspaceRecoveryState::none);
    EXPECT_EQ(view.baseline_checkpoint_id, l.road.base);
    EXPECT_EQ(view.disposition, WorkspaceRetentionDisposition::Retain);
    EXPECT_EQ(view.reasons, std::vector<std::string>{"run_active"});
    EXPECT_EQ(view.cleanup_argv, std::nullopt);
    EXPECT_FALSE(view.working_copy_handoff_safe);
    EXPECT_FALSE(view.current_candidate);
    // ASSERT rather than EXPECT, because the next line dereferences the size.
    ASSERT_TRUE(view.size.has_value());
    // The three are the record, the root and the file "f"; the container itself is not counted as
    // an entry.
    EXPECT_GE(view.size->filesystem_entries, 3u);
  }
  EXPECT_EQ(page->items[0].source_state, WorkspaceRetentionSourceState::Clean);
  EXPECT_EQ(page->items[1].source_state, WorkspaceRetentionSourceState::Dirty);
  // The one entry more is the file "untracked" written above.
  EXPECT_EQ(page->items[1].size->filesystem_entries, page->items[0].size->filesystem_entries + 1);

  // The same Workspaces listed without either option: even the dirty one now reads NotInspected,
  // and no size is given.
  auto plain = l.list();
  ASSERT_TRUE(plain) << plain.error().message();
  for (const WorkspaceRetentionView& view : plain->items) {
    EXPECT_EQ(view.source_state, WorkspaceRetentionSourceState::NotInspected);
    EXPECT_EQ(view.size, std::nullopt);
  }
}

TEST(WorkspaceRetention, EndedRunsStayWhileTheWorkingCopyIsNotAtMainAndAPendingRecordComesFirst) {
  RetentionLab l;
  // The Run has to end first. While it is active, "run_active" would be the only reason and the
  // ones checked below would not appear.
  l.complete();
  // A capture of the third Workspace recorded after the Run's end (it
  // descends from the result), its record still behind it.
  l.capture(kThird, l.checkpoint("captured", l.road.base), l.road.base, 8);
  auto page = l.list(true);
  ASSERT_TRUE(page) << page.error().message();
  // Guards the indexing of items 0 and 2 below.
  ASSERT_EQ(page->items.size(), 3u);
  for (const WorkspaceRetentionView& view : page->items) {
    EXPECT_EQ(view.run_status, ledger::RunStatus::Completed);
    EXPECT_EQ(view.disposition, WorkspaceRetentionDisposition::Retain);
    EXPECT_EQ(view.cleanup_argv, std::nullopt);
  }
  EXPECT_EQ(page->items[0].reasons, std::vector<std::string>{"working_copy_handoff_not_safe"});
  // The third Workspace sorts last, so it is item 2. It alone has the capture recorded above.
  const WorkspaceRetentionView& pending = page->items[2];
  // The capture is in history while the Workspace's record still lags, so what remains is cleanup
  // of a published operation and not a capture to redo.
  EXPECT_EQ(pending.recovery_state, WorkspaceRecoveryState::published_cleanup);
  EXPECT_EQ(pending.recovery_kind, WorkspaceRecoveryKind::capture_record);
  EXPECT_TRUE(pending.recovery_operation_id.has_value());
  // Both reasons are reported, not just the first: the pending record does not hide the unsafe
  // handoff, it only goes before it.
  EXPECT_EQ(pending.reasons, (std::vector<std::string>{"recovery_not_none", "working_copy_handoff_not_safe"}));
}

TEST(WorkspaceRetention, PagesFollowAscendingWorkspaceIds) {
  RetentionLab l;
  // Three Workspaces at two a page: the first page holds items 0 and 1, the count is the full 3
  // and not the 2 returned, and the next offset is 0 + 2 = 2. The second request starts there,
  // gets the one item left and is not truncated, although its limit was 2.
  auto first = l.list(false, false, {.offset = 0, .limit = 2, .count = true});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(ids_of(*first), (std::vector<WorkspaceId>{kFirst, kSecond}));
  EXPECT_EQ(first->count, 3u);
  EXPECT_EQ(first->next_offset, 2u);
  auto rest = l.list(false, false, {.offset = 2, .limit = 2, .count = false});
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(ids_of(*rest), (std::vector<WorkspaceId>{kThird}));
  EXPECT_FALSE(rest->truncated);
}

TEST(WorkspaceRetention, ABrokenWorkspaceOnThePageFailsItAndOneBeyondIsNotSeen) {
  RetentionLab l;
  // Changing the mode of the record is enough to make the Workspace invalid; its content stays as
  // it was.
  ASSERT_EQ(::chmod(l.record_path(kThird).c_str(), 0644), 0);
  auto broken = l.list();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "INVALID_WORKSPACE") << broken.error().message();
  // The broken Workspace is third in order, so a page of two ends before it and succeeds. Without
  // the limit, the same listing fails as a whole and does not skip the bad row.
  auto before = l.list(false, false, {.offset = 0, .limit = 2, .count = false});
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(ids_of(*before), (std::vector<WorkspaceId>{kFirst, kSecond}));
}

}  // namespace retention_test
}  // namespace
}  // namespace quorl::workspace
