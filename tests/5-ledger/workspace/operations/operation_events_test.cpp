// The captures and restores history records, as Workspace recovery reads
// them: from the Event namespace and from a loaded snapshot alike, wrapped
// or bare, ordered by Event ID, tagged with the operation ID of their Actor
// and key, and grouped by Workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/formats.hpp"
#include "capture_policy/capture_policy.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "operation/operation.hpp"
#include "support/result.hpp"
#include "workspace/operations/operation_events.hpp"

namespace quorl::workspace {
namespace {
namespace operation_events_test {

namespace h = quorl::history;
using ledger::test::Emit;
using ledger::test::HistoryLab;

// The two differ in the first byte, 0x01 against 0xf0, so kFirst sorts before kSecond. The
// grouping test relies on this when it looks at the first entry of the map.
const WorkspaceId kFirst{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const WorkspaceId kSecond{{0xf0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// A Run with a Capture Policy on two Workspaces, a capture of each and a
// restore of the first: every Event a replay accepts.
struct Lab {
  // Members are initialized in the order they are declared, and the later ones use the earlier: b
  // needs lab, captured needs b.base, and entry needs lab. Moving one up would read a member
  // before it is built.
  HistoryLab lab;
  HistoryLab::Basics b = lab.basics();
  capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();
  id::ObjectId captured = lab.checkpoint("captured", {b.base});
  id::ObjectId set_first, set_second, capture_first, capture_second, restore_first;
  h::RestoredPathEntry entry = h::RestoredPathEntry::make(object::EntryKind::File, false, lab.blob("base")).value();

  Lab() {
    // The policy object is stored before any Event that names its ID.
    lab.put(policy);
    // Each Workspace gets its policy before its capture, and the restore comes last, so that every
    // Event finds what it refers to in the Events before it.
    set_first = set_policy(kFirst);
    set_second = set_policy(kSecond);
    capture_first = capture(kFirst, "cap-1");
    capture_second = capture(kSecond, "cap-2");
    restore_first = lab.emit(h::WorkspacePathRestored{
        b.run, kFirst, b.base, policy.id(), "f", entry,
        lab.mutation(b.actor, operation::workspace_restore_request_digest(b.run, kFirst, b.base, policy.id(), "f"),
                     "restore-1")});
    lab.store_events();
  }

  // Sets the first policy of a Workspace: there is no earlier policy to replace, hence the two
  // absent values. The request digest covers the Run, the Workspace and the request itself.
  id::ObjectId set_policy(const WorkspaceId& workspace) {
    auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    const digest::Digest digest = operation::capture_policy_update_request_digest(b.run, workspace, request);
    return lab.emit(h::CapturePolicySet{b.run, workspace, std::nullopt, policy.id(), std::move(request),
                                        lab.mutation(b.actor, digest)});
  }
  // Kept apart from capture so that a test can build an Event from the same payload without
  // emitting it into the lab's history. The digest covers the base Checkpoint and the policy but
  // not the captured Checkpoint or the counts.
  h::WorkspaceCheckpointCaptured capture_payload(const WorkspaceId& workspace, const std::string& key) {
    return h::WorkspaceCheckpointCaptured{
        b.run, workspace, captured, b.base, policy.id(), {1, 1, 0, 8, 3, 2},
        lab.mutation(b.actor, operation::workspace_capture_request_digest(b.run, workspace, b.base, policy.id()), key)};
  }
  id::ObjectId capture(const WorkspaceId& workspace, const std::string& key) {
    return lab.emit(capture_payload(workspace, key));
  }

  ledger::LockedHistorySnapshot locked() const {
    // The lock is held in a local until the snapshot is loaded and is released on return, so the
    // caller gets a snapshot but no longer holds the lock.
    const ledger::HistoryLock lock = ledger::lock_repository_control_with(lab.repo(), false).value();
    auto loaded = ledger::locked_history_snapshot(lab.repo());
    if (!loaded) ADD_FAILURE() << loaded.error().message();
    return std::move(loaded).value();
  }
};

// Keeps the order of the list, so comparing the result checks the order as well as the members.
std::vector<id::ObjectId> event_ids(const std::vector<WorkspaceOperationEvent>& events) {
  std::vector<id::ObjectId> ids;
  for (const auto& event : events) ids.push_back(event.event_id);
  return ids;
}

// Event IDs follow from the content, so the expected order cannot be written down by hand and is
// sorted here. Comparing digests is enough because all the IDs passed in are of one kind.
std::vector<id::ObjectId> by_digest(std::vector<id::ObjectId> ids) {
  std::sort(ids.begin(), ids.end(),
            [](const id::ObjectId& a, const id::ObjectId& b) { return digest::compare(a.digest, b.digest) < 0; });
  return ids;
}

TEST(WorkspaceOperationEvents, HistoryWithoutWorkspaceEventsGivesNone) {
  HistoryLab lab;
  // The history is not empty, but none of its Events is a capture or a restore, so an empty list
  // here means they were filtered out.
  lab.basics();
  lab.store_events();
  EXPECT_EQ(workspace_operation_events(lab.repo()).value(), std::vector<WorkspaceOperationEvent>{});
  const ledger::HistoryLock lock = ledger::lock_repository_control_with(lab.repo(), false).value();
  EXPECT_EQ(workspace_operation_events_from_history(ledger::locked_history_snapshot(lab.repo()).value()),
            std::vector<WorkspaceOperationEvent>{});
}

TEST(WorkspaceOperationEvents, BothSourcesGiveCapturesAndRestoresByEventId) {
  Lab l;
  const std::vector<WorkspaceOperationEvent> stored = workspace_operation_events(l.lab.repo()).value();
  EXPECT_EQ(stored, workspace_operation_events_from_history(l.locked()));
  // Capture Policy updates are not among them.
  EXPECT_EQ(event_ids(stored), by_digest({l.capture_first, l.capture_second, l.restore_first}));

  for (const WorkspaceOperationEvent& event : stored) {
    EXPECT_EQ(event.run_id, l.b.run);
    EXPECT_EQ(event.actor_id, l.b.actor);
    // The operation ID is computed again from the Actor and the key alone; neither the Workspace
    // nor the kind of operation enters into it.
    EXPECT_EQ(event.operation_id, workspace_operation_id(l.b.actor, event.idempotency_key));
    if (event.event_id == l.restore_first) {
      EXPECT_EQ(event.kind, WorkspaceRecoveryKind::restore);
      EXPECT_EQ(event.workspace_id, kFirst);
      // For a restore this is the Checkpoint the path was taken from. For a capture, below, it is
      // the one the capture produced, not its base.
      EXPECT_EQ(event.checkpoint_id, l.b.base);
      EXPECT_EQ(event.capture_policy_id, l.policy.id());
      EXPECT_EQ(event.path, "f");
      EXPECT_EQ(event.idempotency_key, "restore-1");
      EXPECT_EQ(event.request_digest,
                operation::workspace_restore_request_digest(l.b.run, kFirst, l.b.base, l.policy.id(), "f"));
    } else {
      EXPECT_EQ(event.kind, WorkspaceRecoveryKind::capture_record);
      EXPECT_EQ(event.workspace_id, event.event_id == l.capture_first ? kFirst : kSecond);
      EXPECT_EQ(event.checkpoint_id, l.captured);
      // The payload of a capture does name a policy, but the reduced form leaves it out, as it
      // does the path. Both are filled for restores only.
      EXPECT_EQ(event.capture_policy_id, std::nullopt);
      EXPECT_EQ(event.path, std::nullopt);
      EXPECT_EQ(event.idempotency_key, event.event_id == l.capture_first ? "cap-1" : "cap-2");
    }
  }
  EXPECT_EQ(to_string(WorkspaceRecoveryKind::restore), "restore");
  EXPECT_EQ(to_string(WorkspaceRecoveryKind::capture_record), "capture_record");
}

// One Event read alone reduces as in the list, and put into a list that
// lacks it lands where the list holds it; an Event of another type reduces
// to none.
TEST(WorkspaceOperationEvents, OneEventReadAloneFindsItsPlaceInTheList) {
  Lab l;
  const std::vector<WorkspaceOperationEvent> stored = workspace_operation_events(l.lab.repo()).value();
  // Two captures and one restore. The loop below therefore takes out the first, the middle and the
  // last entry in turn, and insertion is tried at both ends and in between.
  ASSERT_EQ(stored.size(), 3u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::vector<WorkspaceOperationEvent> without = stored;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    const auto alone = workspace_operation_event(l.lab.repo(), stored[i].event_id);
    ASSERT_TRUE(alone) << alone.error().message();
    // The result has two layers: reading can fail, and an Event that was read can still be no
    // Workspace operation. Both are checked before the double dereference.
    ASSERT_TRUE(*alone);
    insert_workspace_operation_event(without, **alone);
    EXPECT_EQ(without, stored) << i;
  }
  std::size_t others = 0;
  const auto listed = l.lab.repo().objects.list_ids(id::ObjectKind::Event);
  ASSERT_TRUE(listed) << listed.error().message();
  for (const id::ObjectId& event : *listed) {
    // Skips the three Events already covered. What is left includes at least the two Capture
    // Policy updates, and each must give an empty answer and not an error.
    if (std::ranges::any_of(stored, [&](const auto& e) { return e.event_id == event; })) continue;
    const auto other = workspace_operation_event(l.lab.repo(), event);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(*other, std::nullopt) << event.to_string();
    ++others;
  }
  // Without this the loop could pass by never finding another Event to read.
  EXPECT_GT(others, 0u);
}

// Read from the store, a bare capture and a wrapped one with the same
// mutation differ only in their Event, and share one operation ID.
TEST(WorkspaceOperationEvents, BareAndWrappedCapturesReadAlike) {
  Lab l;
  // Both Events carry the same payload and so the same mutation. They are made but not emitted,
  // and are put into the store by hand below, each under the format that fits its form.
  const h::Event bare = l.lab.make_event(l.capture_payload(kSecond, "again"), Emit().bare());
  const h::Event wrapped = l.lab.make_event(l.capture_payload(kSecond, "again"));
  // A bare Event is what writers before the wrapper's format published.
  l.lab.set_format(formats::kOperationCommitted - 1);
  auto stored = l.lab.repo().objects.put(object::Object(bare));
  ASSERT_TRUE(stored) << stored.error().message();
  // Back at the current format, the marker has to name the bare Event as legacy, since it was
  // stored without a wrapper. The wrapped one is stored afterwards and needs no mention.
  l.lab.set_format(formats::kCurrent, {bare.id()});
  stored = l.lab.repo().objects.put(object::Object(wrapped));
  ASSERT_TRUE(stored) << stored.error().message();
  const auto events = workspace_operation_events(l.lab.repo());
  ASSERT_TRUE(events) << events.error().message();
  std::vector<WorkspaceOperationEvent> found;
  for (const WorkspaceOperationEvent& event : *events)
    if (event.event_id == bare.id() || event.event_id == wrapped.id()) found.push_back(event);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].event_id, found[1].event_id);
  // With the Event ID made equal, comparing the whole structs shows that no other field differs,
  // including fields added later if the comparison covers them.
  found[1].event_id = found[0].event_id;
  EXPECT_EQ(found[0], found[1]);
  EXPECT_EQ(found[0].operation_id, workspace_operation_id(l.b.actor, "again"));
}

TEST(WorkspaceOperationEvents, StoreFailuresAreReturnedUnchanged) {
  Lab l;
  // A Blob's frame filed under an Event's name.
  const id::ObjectId blob = l.lab.blob("not an event");
  // Combines the kind of an Event with the digest of a Blob, so the object's path is that of an
  // Event while the bytes copied there are a Blob's.
  const id::ObjectId posing{id::ObjectKind::Event, blob.digest};
  const std::string target = l.lab.repo().objects.object_path(posing);
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(l.lab.repo().objects.object_path(blob), target);
  // The expected error comes from reading the object directly. The listing must return the same
  // code and message without wrapping them.
  auto expected = l.lab.repo().objects.read(posing);
  ASSERT_FALSE(expected);
  EXPECT_EQ(quorl::test::coded(workspace_operation_events(l.lab.repo())), quorl::test::coded(expected));
}

TEST(WorkspaceOperationEvents, GroupingKeepsTheListOrderPerWorkspace) {
  Lab l;
  const std::vector<WorkspaceOperationEvent> events = workspace_operation_events(l.lab.repo()).value();
  const auto grouped = workspace_operations_by_workspace(events);
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped.begin()->first, kFirst);
  EXPECT_EQ(event_ids(grouped.at(kFirst)), by_digest({l.capture_first, l.restore_first}));
  EXPECT_EQ(event_ids(grouped.at(kSecond)), std::vector<id::ObjectId>{l.capture_second});
  // A Workspace without operations has no entry at all, not an empty list.
  EXPECT_FALSE(grouped.contains(WorkspaceId{}));
  // Input order is kept, whatever it is.
  std::vector<WorkspaceOperationEvent> reversed(events.rbegin(), events.rend());
  // The ascending pair is expected as second, then first. Grouping that sorted its input would
  // give the ascending order again and fail here.
  EXPECT_EQ(event_ids(workspace_operations_by_workspace(reversed).at(kFirst)),
            (std::vector<id::ObjectId>{by_digest({l.capture_first, l.restore_first})[1],
                                       by_digest({l.capture_first, l.restore_first})[0]}));
}

}  // namespace operation_events_test
}  // namespace
}  // namespace quorl::workspace
