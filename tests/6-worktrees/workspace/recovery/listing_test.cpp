// The read side of Workspace recovery over several Workspaces: status in
// any state, lists and pages holding only what is pending (state filter,
// paging, exact counts, ascending Workspace ID, an unfinished removal among
// them), show by operation ID (a pending view, or the Event-built view of a
// finished operation), the candidate bound, and a stray entry in
// `workspaces` refused by every listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {
namespace {
namespace listing_test {

using error::Error;
using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

// The IDs rise from 0x51 to 0x53, so the order of declaration is also the order the lists must
// keep. Tests use 0x50 for a Workspace that sorts before these three and 0x54 for one that does
// not exist.
const WorkspaceId kClean = workspace_of(0x51);    // nothing pending
const WorkspaceId kLagging = workspace_of(0x52);  // published_cleanup
const WorkspaceId kForeign = workspace_of(0x53);  // blocked: record on an unknown Checkpoint

// One lab holding a Workspace in each of three conditions: finished, lagging and blocked. Two
// operation IDs are kept, one that is still pending and one that is done, so show can be tried on
// both.
struct Three {
  BaselineLab l;
  WorkspaceRecoveryOperationId lagging_operation;
  WorkspaceRecoveryOperationId finished_operation;

  Three() {
    l.write_container(l.record(kClean));
    const id::ObjectId finished = l.checkpoint("finished", l.road.base);
    l.capture(kClean, finished, l.road.base, 8);
    // The record is brought up to the capture by hand. Without this, kClean would lag like
    // kLagging and appear in the lists.
    quorl::test::write_file(l.record_path(kClean), l.record(kClean, finished).encode(), 0600);
    // Has to follow the capture, because operation_of reads the latest one from history.
    finished_operation = operation_of(kClean);

    l.write_container(l.record(kLagging));
    // The record is left on the base while history moves on, which is a lag that recovery can
    // settle.
    l.capture(kLagging, l.checkpoint("lagging", l.road.base), l.road.base, 7);
    lagging_operation = operation_of(kLagging);

    // No capture ever names this Checkpoint, so once the next line records a real capture, the
    // record cannot be explained.
    l.write_container(l.record(kForeign, l.checkpoint("foreign", l.road.base)));
    l.capture(kForeign, l.checkpoint("captured", l.road.base), l.road.base, 8);
  }

  // Derives the ID from the capture's Actor and idempotency key, as recovery views do. The
  // Workspace must have a capture already, since the optional is dereferenced unchecked.
  WorkspaceRecoveryOperationId operation_of(const WorkspaceId& workspace) const {
    const auto history = l.snapshot();
    const auto capture =
        *history.latest_workspace_capture_state(l.repo(), l.road.run, workspace).value().latest_capture;
    return workspace_operation_id(capture.mutation.actor(), capture.mutation.idempotency_key());
  }

  // Takes the value directly, so it suits Workspaces that are known to exist; tests that expect a
  // refusal call workspace_recovery_status themselves.
  WorkspaceRecoveryView status(const WorkspaceId& workspace) const {
    return workspace_recovery_status(l.repo(), workspace).value();
  }

  std::vector<WorkspaceId> ids(const std::vector<WorkspaceRecoveryView>& views) const {
    std::vector<WorkspaceId> out;
    for (const auto& view : views) out.push_back(view.workspace_id);
    return out;
  }
};

// Checks that the lists leave out what is finished, keep to ID order, and that filter, count and
// paging work together.
TEST(WorkspaceRecoveryListing, ListsHoldOnlyWhatIsPendingInWorkspaceOrder) {
  Three s;
  EXPECT_EQ(s.status(kClean).state, WorkspaceRecoveryState::none);
  EXPECT_EQ(s.status(kLagging).state, WorkspaceRecoveryState::published_cleanup);
  EXPECT_EQ(s.status(kForeign).state, WorkspaceRecoveryState::blocked);

  const std::vector<WorkspaceRecoveryView> all = list_workspace_recoveries(s.l.repo()).value();
  // Each listed view must equal the one that status gives for that Workspace, so the two ways of
  // reading cannot drift apart.
  EXPECT_EQ(all, (std::vector<WorkspaceRecoveryView>{s.status(kLagging), s.status(kForeign)}));

  // The count is nullopt when the request does not ask for it. Truncated says whether matching
  // items remain after the page.
  struct Row {
    std::optional<WorkspaceRecoveryState> state;
    pagination::ListPageRequest request;
    std::vector<WorkspaceId> items;
    std::optional<std::uint64_t> count;
    bool truncated;
  };
  // Two items are pending. Offset 0 with limit 1 returns kLagging and leaves one over, so it is
  // truncated; offset 1 with limit 1 returns kForeign and reaches the end, though the count is
  // still 2. With the blocked filter the count is 1, so counting comes after filtering and ignores
  // paging.
  const Row rows[] = {
      {std::nullopt, {.offset = 0, .limit = 100, .count = true}, {kLagging, kForeign}, 2, false},
      {std::nullopt, {.offset = 0, .limit = 1, .count = false}, {kLagging}, std::nullopt, true},
      {std::nullopt, {.offset = 1, .limit = 1, .count = true}, {kForeign}, 2, false},
      {WorkspaceRecoveryState::blocked, {.offset = 0, .limit = 100, .count = true}, {kForeign}, 1, false},
      {WorkspaceRecoveryState::required, {.offset = 0, .limit = 100, .count = true}, {}, 0, false},
  };
  for (const Row& row : rows) {
    // The trace omits the state filter, so three of the rows appear as "0/100"; the compared items
    // tell them apart.
    SCOPED_TRACE(std::to_string(row.request.offset) + "/" + std::to_string(row.request.limit));
    const auto page = list_workspace_recoveries_page(s.l.repo(), row.state, row.request).value();
    EXPECT_EQ(s.ids(page.items), row.items);
    EXPECT_EQ(page.count, row.count);
    EXPECT_EQ(page.truncated, row.truncated);
  }
  // Both values lie just outside the accepted range of 1 to 100 and must be refused, not adjusted
  // to the nearest limit.
  for (std::uint16_t limit : {0, 101})
    EXPECT_EQ(coded(list_workspace_recoveries_page(s.l.repo(), std::nullopt, {.offset = 0, .limit = limit})),
              "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100");
}

// A Workspace an unfinished removal took out of `workspaces` (staged,
// deleting, or purged with only the marker left) is required, kind
// removal, with the key and request digest of its receipt, before every
// Workspace after it; a removal name with no pending receipt of that
// Workspace behind it lists nothing.
TEST(WorkspaceRecoveryListing, AnUnfinishedRemovalIsListedWithTheKeyThatFinishesIt) {
  // No container is written for this ID, so it can be known only through a name in the temporary
  // directory and a receipt. It sorts before the other three, which fixes its place in the lists.
  const WorkspaceId removed = workspace_of(0x50);
  // Device and inode are arbitrary here. The request matters as bytes: the same encoding goes into
  // the receipt and into the expected digest.
  const WorkspaceRemovalRequest request{.workspace_id = removed,
                                        .device = 1,
                                        .inode = 2,
                                        .kind = object::EntryKind::Directory,
                                        .origin = WorkspaceRemovalOrigin::Container,
                                        .force = true,
                                        .abandon = false};
  // Made from the key "gone", under which the receipt is prepared below. That shared key is what
  // connects a directory name to its receipt.
  const local_operation::LocalOperationId operation = local_operation::LocalOperationId::for_key("gone").value();
  enum class Receipt { Pending, Completed, None };
  struct Row {
    const char* what;
    std::string name;  // made in `tmp`
    Receipt receipt;
    bool listed;
  };
  // The staged and deleting names carry both Workspace and operation, but the marker's name is
  // built from the operation alone, so its Workspace has to come from the receipt. In the last row
  // the name says 0x5f while the receipt is for 0x50, and a pending receipt is not enough to list
  // it.
  const Row rows[] = {
      {"staged", workspace_removal_pending_name(removed, operation.bytes()), Receipt::Pending, true},
      {"deleting", workspace_removal_deleting_name(removed, operation.bytes()), Receipt::Pending, true},
      {"only the marker left", workspace_removal_committed_name(operation.bytes()), Receipt::Pending, true},
      {"deleting, the receipt completed", workspace_removal_deleting_name(removed, operation.bytes()),
       Receipt::Completed, false},
      {"deleting, no receipt", workspace_removal_deleting_name(removed, operation.bytes()), Receipt::None, false},
      {"another Workspace's deleting name under the operation",
       workspace_removal_deleting_name(workspace_of(0x5f), operation.bytes()), Receipt::Pending, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new lab for each row, so a receipt or directory from one cannot make the next one appear
    // pending.
    Three s;
    const auto control = local_commands::control_directory(s.l.repo());
    if (row.receipt != Receipt::None) {
      // Prepared but not completed, the receipt stays pending, which is the state an interrupted
      // removal leaves.
      const auto prepared = local_operation::prepare_local_operation(control, kWorkspaceRemoveFamily, "gone",
                                                                     encode_workspace_removal_request(request));
      ASSERT_TRUE(prepared) << prepared.error().message();
      // Completing it keeps the receipt but ends its pending state, so the directory left beside
      // it no longer counts as an unfinished removal.
      if (row.receipt == Receipt::Completed) {
        ASSERT_TRUE(local_operation::complete_local_operation(
            control, std::get<local_operation::Started>(*prepared).pending, encode_workspace_removal_result(request)));
      }
    }
    // An empty directory will do for each case, the marker included: the rows differ in name and
    // receipt, not in contents.
    quorl::test::make_dir(s.l.tmp_path() + "/" + row.name, 0700);

    const std::vector<WorkspaceRecoveryView> all = list_workspace_recoveries(s.l.repo()).value();
    std::vector<WorkspaceRecoveryView> expected = {s.status(kLagging), s.status(kForeign)};
    const auto required =
        list_workspace_recoveries_page(s.l.repo(), WorkspaceRecoveryState::required, {.offset = 0, .limit = 100})
            .value();
    if (!row.listed) {
      EXPECT_EQ(all, expected);
      EXPECT_TRUE(required.items.empty());
      // With no pending removal behind it, the ID belongs to no known Workspace, so status refuses
      // it instead of reporting state none.
      EXPECT_EQ(coded(workspace_recovery_status(s.l.repo(), removed)),
                "WORKSPACE_NOT_FOUND: " + Error::workspace_not_found(removed).message());
      continue;
    }
    // The view gives the key and digest but no Run or operation ID. The digest is computed from
    // the family and the encoded request, so it matches only if the receipt holds this very
    // request.
    const WorkspaceRecoveryView view{
        .workspace_id = removed,
        .state = WorkspaceRecoveryState::required,
        .kind = WorkspaceRecoveryKind::removal,
        .idempotency_key = "gone",
        .request_digest = local_operation::LocalOperationRequestDigest::for_request(
                              kWorkspaceRemoveFamily, encode_workspace_removal_request(request))
                              .value()
                              .bytes()};
    // Goes in front because 0x50 sorts before 0x52.
    expected.insert(expected.begin(), view);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(required.items, std::vector<WorkspaceRecoveryView>{view});
    // Status finds the removal even though the Workspace has no container left to load.
    EXPECT_EQ(s.status(removed), view);

    // The bounded listing counts it as a candidate like any other.
    const ledger::HistoryLock held = ledger::lock_repository_control_with(s.l.repo(), true).value();
    const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(s.l.repo()).value();
    // Three containers and one removal make 4 candidates against a bound of 3. If the removal were
    // left out of the count, this call would succeed.
    EXPECT_EQ(coded(list_workspace_recoveries_with_limit_locked(s.l.repo(), held, history,
                                                                WorkspaceCandidateBound{3, "bound"})),
              "QUERY_LIMIT_EXCEEDED: " + Error::query_limit_exceeded("bound", 4, 3).message());
  }
}

// A pending operation must give the same view as status. A finished one is in no list, so its view
// has to be built from its Event.
TEST(WorkspaceRecoveryListing, ShowFindsAPendingViewOrBuildsOneFromTheEvent) {
  Three s;
  EXPECT_EQ(show_workspace_recovery(s.l.repo(), s.lagging_operation).value(), s.status(kLagging));

  const WorkspaceRecoveryView finished = show_workspace_recovery(s.l.repo(), s.finished_operation).value();
  EXPECT_EQ(finished.workspace_id, kClean);
  EXPECT_EQ(finished.state, WorkspaceRecoveryState::none);
  // The kind is still reported beside state none, so the answer says what the operation was as
  // well as that nothing is left to do.
  EXPECT_EQ(finished.kind, WorkspaceRecoveryKind::capture_record);
  EXPECT_EQ(finished.operation_id, s.finished_operation);
  EXPECT_TRUE(finished.authoritative_event_id);
  EXPECT_EQ(finished.path, std::nullopt);

  // A well-formed ID from the real Actor under a key that was never used, so it is refused for not
  // existing and not for its form.
  const WorkspaceRecoveryOperationId unknown = workspace_operation_id(s.l.road.actor, "unknown");
  EXPECT_EQ(coded(show_workspace_recovery(s.l.repo(), unknown)),
            "INVALID_ARGUMENT: invalid argument: Workspace operation " + unknown.to_string() + " does not exist");
  EXPECT_EQ(coded(workspace_recovery_status(s.l.repo(), workspace_of(0x54))),
            "WORKSPACE_NOT_FOUND: " + Error::workspace_not_found(workspace_of(0x54)).message());
}

// The bound applies to the Workspaces examined, not to those returned, so a finished one uses up a
// place too.
TEST(WorkspaceRecoveryListing, TheCandidateBoundCountsEveryWorkspaceOnce) {
  Three s;
  const ledger::HistoryLock held = ledger::lock_repository_control_with(s.l.repo(), true).value();
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(s.l.repo()).value();
  const auto within =
      list_workspace_recoveries_with_limit_locked(s.l.repo(), held, history, WorkspaceCandidateBound{3, "bound"});
  ASSERT_TRUE(within) << within.error().message();
  EXPECT_EQ(s.ids(within->first), (std::vector<WorkspaceId>{kLagging, kForeign}));
  // Three were examined although two are listed, the third being kClean.
  EXPECT_EQ(within->second, 3u);
  // With the bound one lower, the whole call is refused instead of returning a shortened list. The
  // name in the bound is repeated in the message, so callers can tell their limits apart.
  EXPECT_EQ(coded(list_workspace_recoveries_with_limit_locked(s.l.repo(), held, history,
                                                              WorkspaceCandidateBound{2, "run_context_candidates"})),
            "QUERY_LIMIT_EXCEEDED: " + Error::query_limit_exceeded("run_context_candidates", 3, 2).message());
}

// An entry that is not a Workspace makes listings fail as a whole; it is not skipped in favour of
// the valid ones beside it.
TEST(WorkspaceRecoveryListing, AStrayEntryInTheWorkspacesDirectoryIsRefused) {
  Three s;
  quorl::test::make_dir(s.l.workspaces_path() + "/stray", 0700);
  const std::string expected = "INVALID_WORKSPACE: invalid Workspace state: unrecognized entry `stray` in " +
                               s.l.workspaces_path();
  EXPECT_EQ(coded(list_workspace_recoveries(s.l.repo())), expected);
  EXPECT_EQ(coded(list_workspace_recoveries_page(s.l.repo(), std::nullopt, {})), expected);
  // Even a finished operation, whose own Workspace is in order, cannot be shown while the stray
  // entry is there.
  EXPECT_EQ(coded(show_workspace_recovery(s.l.repo(), s.finished_operation)), expected);
}

}  // namespace listing_test
}  // namespace
}  // namespace quorl::workspace
