// The operation log and operation show over stored histories: how each
// Event carries its idempotency facts, the log's filters and cursor, and the
// before and after states of one Operation, which must be exactly what
// replaying each cut on its own gives.
#include "ledger/lists/operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ledger/full_history.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/replay/replay.hpp"
#include "operation/operation.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace operations_test {

namespace h = quorl::history;

std::string not_found(const id::ObjectId& id) {
  return "OPERATION_NOT_FOUND: Operation " + id.to_string() + " does not exist";
}

std::vector<id::ObjectId> ids_of(const std::vector<OperationSummaryView>& operations) {
  std::vector<id::ObjectId> out;
  for (const OperationSummaryView& s : operations) out.push_back(s.operation_id);
  return out;
}

// A stored full history: every family the views project.
class StoredHistory : public ::testing::Test {
 protected:
  StoredHistory() : f(build_full_history(lab)) {
    lab.store_events();
    snapshot = lab.replay().value();
  }
  const repository::Repository& repo() const { return lab.repo(); }

  // Every summary in causal order, built one by one.
  std::vector<OperationSummaryView> all() const {
    std::vector<OperationSummaryView> out;
    for (const id::ObjectId& event_id : snapshot.order) out.push_back(must(operation_summary(snapshot, event_id)));
    return out;
  }

  HistoryLab lab;
  FullHistory f;
  LedgerSnapshot snapshot;
};

TEST_F(StoredHistory, EveryPageFollowsTheCursorAndTheFiltersExactly) {
  struct Filter {
    std::string name;
    OperationLogQuery query;
    std::function<bool(const OperationSummaryView&)> keeps;
  };
  const std::vector<Filter> filters = {
      {"none", {}, [](const auto&) { return true; }},
      {"bob", {.actor = f.bob}, [&](const auto& s) { return s.actor_id == f.bob; }},
      {"lease acquisitions",
       {.event_type = h::EventType::LeaseAcquired},
       [](const auto& s) { return s.semantic_event_type == h::EventType::LeaseAcquired; }},
      {"alice's Change creations, native",
       {.event_type = h::EventType::ChangeCreated, .actor = f.b.actor, .generation = OperationGeneration::Native},
       [&](const auto& s) {
         return s.semantic_event_type == h::EventType::ChangeCreated && s.actor_id == f.b.actor &&
                s.generation == OperationGeneration::Native;
       }},
      {"legacy keyed", {.generation = OperationGeneration::LegacyKeyed}, [](const auto&) { return false; }},
  };
  const std::vector<OperationSummaryView> every = all();
  for (const Filter& filter : filters) {
    std::vector<OperationSummaryView> expected;
    for (const OperationSummaryView& s : every)
      if (filter.keeps(s)) expected.push_back(s);
    for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{7}, std::uint16_t{1000}}) {
      OperationLogQuery query = filter.query;
      query.limit = limit;
      std::vector<OperationSummaryView> walked;
      for (int pages = 0;; ++pages) {
        ASSERT_LT(pages, 100) << filter.name;
        const OperationListView page = must(list_operations(repo(), query));
        ASSERT_LE(page.operations.size(), limit);
        walked.insert(walked.end(), page.operations.begin(), page.operations.end());
        if (!page.next_cursor) break;
        // The cursor names the last Operation the page returned.
        ASSERT_EQ(*page.next_cursor, page.operations.back().operation_id) << filter.name;
        query.after = page.next_cursor;
      }
      EXPECT_EQ(walked, expected) << filter.name << " limit " << limit;
    }
  }
}

TEST_F(StoredHistory, ACursorIsSetOnlyWhenAFurtherOperationMatches) {
  const std::vector<id::ObjectId> order = snapshot.order.to_vector();
  const std::uint16_t rest = static_cast<std::uint16_t>(order.size() - 3);
  // Exactly `limit` Operations after the cursor: all of them, and no cursor.
  const OperationListView exact = must(list_operations(repo(), {.limit = rest, .after = order[2]}));
  EXPECT_EQ(ids_of(exact.operations), std::vector(order.begin() + 3, order.end()));
  EXPECT_FALSE(exact.next_cursor);
  // One more: `limit` of them, and the cursor on the last one returned.
  const OperationListView more = must(list_operations(repo(), {.limit = rest, .after = order[1]}));
  EXPECT_EQ(ids_of(more.operations), std::vector(order.begin() + 2, order.end() - 1));
  EXPECT_EQ(more.next_cursor, order[order.size() - 2]);
  // After the last Event: nothing.
  const OperationListView past = must(list_operations(repo(), {.after = order.back()}));
  EXPECT_TRUE(past.operations.empty());
  EXPECT_FALSE(past.next_cursor);
}

TEST_F(StoredHistory, RefusalsOfTheLog) {
  const id::ObjectId change_id = f.b.change.id();
  const id::ObjectId unknown = quorl::test::oid(id::ObjectKind::Event, 0x5a);
  const std::string limit_refusal = "INVALID_ARGUMENT: invalid argument: Operation log limit must be between 1 and 1000";
  EXPECT_EQ(failure_of(list_operations(repo(), {.after = change_id})), not_found(change_id));
  EXPECT_EQ(failure_of(list_operations(repo(), {.after = unknown})), not_found(unknown));
  EXPECT_EQ(failure_of(list_operations(repo(), {.limit = 1000})), "ok");

  // A refused limit takes no lock: with the lock held here, any attempt
  // would fail at once instead.
  const HistoryLock held = lock_repository_control_with(repo(), true).value();
  EXPECT_EQ(failure_of(list_operations(repo(), {.limit = 0})), limit_refusal);
  EXPECT_EQ(failure_of(list_operations(repo(), {.limit = 1001})), limit_refusal);
  // An identifier of another kind is no Operation, found without a lock.
  EXPECT_EQ(failure_of(show_operation(repo(), change_id)), not_found(change_id));
  EXPECT_NE(failure_of(show_operation(repo(), f.tag_event)), "ok");
}

TEST_F(StoredHistory, ShowRefusesEventsHistoryLacks) {
  const id::ObjectId unknown = quorl::test::oid(id::ObjectKind::Event, 0x5a);
  EXPECT_EQ(failure_of(show_operation(repo(), unknown)), not_found(unknown));
}

TEST(OperationFormats, AFormatOneRepositoryHasNoOperations) {
  HistoryLab lab;
  lab.set_format(1);
  const id::ObjectId event = quorl::test::oid(id::ObjectKind::Event, 0x01);
  const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
  const OperationListView empty = must(list_operations(lab.repo(), {}));
  EXPECT_TRUE(empty.operations.empty());
  EXPECT_FALSE(empty.next_cursor);
  EXPECT_EQ(failure_of(list_operations(lab.repo(), {.after = event})), not_found(event));
  EXPECT_EQ(failure_of(show_operation(lab.repo(), event)), not_found(event));
}

// How each Event carries its idempotency facts.
TEST(OperationSummaries, GenerationsAndTheirFacts) {
  HistoryLab lab;
  lab.set_format(10);
  const Basics b = lab.basics(true);
  const provenance::Rationale r = rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change));
  const h::RationaleAttached attached = attach(lab, r, "rationale-key");
  const id::ObjectId keyed = lab.emit(attached, Emit().bare());
  const LedgerSnapshot legacy = lab.replay().value();

  const OperationSummaryView unkeyed = must(operation_summary(legacy, b.creation));
  EXPECT_EQ(unkeyed.generation, OperationGeneration::LegacyUnkeyed);
  EXPECT_EQ(unkeyed.wire_event_type, "change_created");
  EXPECT_EQ(unkeyed.semantic_event_type, h::EventType::ChangeCreated);
  EXPECT_FALSE(unkeyed.retry_safe);
  EXPECT_FALSE(unkeyed.idempotency_key);
  EXPECT_FALSE(unkeyed.request_digest_hex);
  EXPECT_EQ(unkeyed.actor_id, b.actor);
  EXPECT_EQ(unkeyed.change_id, b.change);
  EXPECT_FALSE(unkeyed.run_id);
  EXPECT_TRUE(must(operation_summary(legacy, b.registration)).parents.empty());

  const OperationSummaryView mutation = must(operation_summary(legacy, keyed));
  EXPECT_EQ(mutation.generation, OperationGeneration::LegacyKeyed);
  EXPECT_EQ(mutation.wire_event_type, "rationale_attached");
  EXPECT_TRUE(mutation.retry_safe);
  EXPECT_EQ(mutation.idempotency_key, "rationale-key");
  EXPECT_EQ(mutation.request_digest_hex, id::encode_hex(attached.mutation.request_digest()));
  EXPECT_FALSE(mutation.compensates_operation_id);
  EXPECT_EQ(mutation.parents, std::vector{b.start});

  HistoryLab wrapped;
  const Basics w = wrapped.basics();
  const lease::LeaseId l =
      wrapped.lease(w.actor, w.run, lease::LeaseMode::Advisory, "a", at(wrapped.peek_time().seconds + 30));
  wrapped.emit(h::LeaseAcquired{l});
  const id::ObjectId renewed = wrapped.emit(h::LeaseRenewed{l, at(wrapped.peek_time().seconds + 60)});
  const id::ObjectId release = wrapped.emit(h::LeaseReleased{l}, Emit().key("release-key").compensates(renewed));
  const LedgerSnapshot native = wrapped.replay().value();
  const OperationSummaryView compensation = must(operation_summary(native, release));
  EXPECT_EQ(compensation.generation, OperationGeneration::Native);
  EXPECT_EQ(compensation.wire_event_type, "operation_committed");
  EXPECT_EQ(compensation.semantic_event_type, h::EventType::LeaseReleased);
  EXPECT_TRUE(compensation.retry_safe);
  EXPECT_EQ(compensation.idempotency_key, "release-key");
  EXPECT_EQ(compensation.compensates_operation_id, renewed);
  EXPECT_EQ(compensation.run_id, w.run);
  ASSERT_TRUE(compensation.request_digest_hex);
  EXPECT_EQ(compensation.request_digest_hex->size(), 64u);
  EXPECT_EQ(compensation.request_digest_hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(must(operation_summary(native, renewed)).compensates_operation_id);
  EXPECT_EQ(failure_of(operation_summary(native, w.change.id())), not_found(w.change.id()));
}

// The written form: each cut replayed on its own.
OperationView replayed_per_cut(const repository::Repository& repo, const LedgerSnapshot& whole,
                               const id::ObjectId& event_id) {
  const std::vector<id::ObjectId> parents = whole.events.at(event_id).parents();
  const EventView view = must(event_view(whole, event_id));
  const LedgerSnapshot before = must(snapshot_at_cut(repo, whole.events, parents));
  const LedgerSnapshot after = must(snapshot_at_cut(repo, whole.events, {event_id}));
  return OperationView{must(operation_summary(whole, event_id)), view.payload,
                       must(operation_logical_view(before, view, event_id, parents)),
                       must(operation_logical_view(after, view, event_id, {event_id}))};
}

// One replay observed before and after the Event gives what two replays
// give, for every Event of a history holding every family the labs write,
// concurrent branches, a merge, and an Event whose parents are not the
// frontier of their own closure.
TEST(OperationShow, OneObservedReplayEqualsReplayingEachCut) {
  HistoryLab lab;
  const FullHistory f = build_full_history(lab);
  auto [carol, root] = concurrent_actor(lab, "carol", false);
  const h::ChangeId left = lab.change(carol, "left");
  const id::ObjectId left_event = lab.emit(h::ChangeCreated{left}, Emit().parents({root}));
  const h::ChangeId right = lab.change(f.bob, "right");
  const id::ObjectId right_event = lab.emit(h::ChangeCreated{right}, Emit().parents({f.tag_event}));
  const h::ChangeId merged = lab.change(f.bob, "merged");
  lab.emit(h::ChangeCreated{merged}, Emit().parents({left_event, right_event}));
  lab.store_events();
  const LedgerSnapshot whole = must(lab.replay());
  for (const id::ObjectId& event_id : whole.order) {
    const OperationView shown = must(operation_view(lab.repo(), whole, event_id));
    EXPECT_EQ(shown, replayed_per_cut(lab.repo(), whole, event_id))
        << h::as_str(classify_operation(whole.events.at(event_id)).semantic_event_type);
  }
  EXPECT_EQ(must(show_operation(lab.repo(), f.tag_event)), replayed_per_cut(lab.repo(), whole, f.tag_event));

  // A legacy Event whose parents are no antichain (one is an ancestor of the
  // other) is not appended to its parents' frontier.
  HistoryLab legacy;
  legacy.set_format(10);
  const Basics b = legacy.basics(true);
  const id::ObjectId late =
      legacy.emit(h::ChangeCreated{legacy.change(b.actor)}, Emit().parents({b.registration, b.start}).bare());
  legacy.store_events();
  const LedgerSnapshot old = must(legacy.replay());
  ASSERT_NE(must(snapshot_at_cut(legacy.repo(), old.events, old.events.at(late).parents())).frontier,
            old.events.at(late).parents());
  for (const id::ObjectId& event_id : old.order)
    EXPECT_EQ(must(operation_view(legacy.repo(), old, event_id)), replayed_per_cut(legacy.repo(), old, event_id));
}

// A Workspace of the Run: its Capture Policy, a capture and a restored path.
// The capture and the restore are each found at their own Event only.
TEST(OperationShow, WorkspaceOperationsShowTheirRecords) {
  HistoryLab lab;
  const Basics b = lab.basics();
  const workspace::WorkspaceId ws{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();
  lab.put(policy);
  auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
  const digest::Digest policy_digest = operation::capture_policy_update_request_digest(b.run, ws, request);
  const id::ObjectId set = lab.emit(h::CapturePolicySet{b.run, ws, std::nullopt, policy.id(), std::move(request),
                                                        lab.mutation(b.actor, policy_digest)});
  const id::ObjectId captured_checkpoint = lab.checkpoint("w", {b.base});
  const id::ObjectId captured = lab.emit(h::WorkspaceCheckpointCaptured{
      b.run, ws, captured_checkpoint, b.base, policy.id(), {1, 1, 0, 1, 0, 0},
      lab.mutation(b.actor, operation::workspace_capture_request_digest(b.run, ws, b.base, policy.id()))});
  const auto entry = h::RestoredPathEntry::make(object::EntryKind::File, false, lab.blob("base")).value();
  const id::ObjectId restored = lab.emit(h::WorkspacePathRestored{
      b.run, ws, b.base, policy.id(), "f", entry,
      lab.mutation(b.actor, operation::workspace_restore_request_digest(b.run, ws, b.base, policy.id(), "f"))});
  lab.store_events();
  const LedgerSnapshot whole = must(lab.replay());

  for (const id::ObjectId& event_id : whole.order)
    EXPECT_EQ(must(operation_view(lab.repo(), whole, event_id)), replayed_per_cut(lab.repo(), whole, event_id));
  const OperationView capture = must(show_operation(lab.repo(), captured));
  EXPECT_FALSE(capture.before.checkpoint_capture);
  ASSERT_TRUE(capture.after.checkpoint_capture);
  EXPECT_EQ(capture.after.checkpoint_capture->checkpoint_id, captured_checkpoint);
  EXPECT_FALSE(capture.after.workspace_restore);
  EXPECT_EQ(capture.summary.generation, OperationGeneration::Native);
  const OperationView restore = must(show_operation(lab.repo(), restored));
  ASSERT_TRUE(restore.after.workspace_restore);
  EXPECT_EQ(restore.after.workspace_restore->path, "f");
  // The capture recorded earlier is not this Event's.
  EXPECT_FALSE(restore.after.checkpoint_capture);
  EXPECT_FALSE(must(show_operation(lab.repo(), set)).after.checkpoint_capture);
}

TEST_F(StoredHistory, BeforeAndAfterOfTypicalOperations) {
  // The first Event: nothing before it.
  const OperationView first = must(show_operation(repo(), f.b.registration));
  EXPECT_TRUE(first.before.causal_cut.empty());
  EXPECT_EQ(first.before.event_count, 0u);
  EXPECT_EQ(first.before, (OperationLogicalView{}));
  EXPECT_EQ(first.after.causal_cut, std::vector{f.b.registration});
  EXPECT_EQ(first.after.event_count, 1u);
  ASSERT_TRUE(first.after.actor);
  EXPECT_EQ(first.after.actor->actor_id, f.b.actor);
  EXPECT_EQ(first.effect, EventPayloadView(h::ActorRegistered{f.b.actor}));

  // The first acceptance: `main` is born by it.
  const OperationView accepted = must(show_operation(repo(), f.selection));
  EXPECT_FALSE(accepted.before.canonical_main);
  EXPECT_FALSE(accepted.before.selection);
  ASSERT_TRUE(accepted.after.canonical_main);
  EXPECT_EQ(accepted.after.canonical_main->update_event_id, f.selection);
  ASSERT_TRUE(accepted.after.selection);
  EXPECT_EQ(accepted.after.selection->acceptance_event_id, f.selection);
  EXPECT_EQ(accepted.before.causal_cut, snapshot.events.at(f.selection).parents());
  EXPECT_EQ(accepted.after.event_count, accepted.before.event_count + 1);

  // A Tag: absent before, present after; `main` the same at both cuts.
  const OperationView tagged = must(show_operation(repo(), f.tag_event));
  EXPECT_FALSE(tagged.before.tag);
  ASSERT_TRUE(tagged.after.tag);
  EXPECT_EQ(tagged.after.tag->name, "v1");
  EXPECT_TRUE(tagged.before.canonical_main);
  EXPECT_EQ(tagged.before.canonical_main, tagged.after.canonical_main);
  EXPECT_FALSE(tagged.after.change);
  EXPECT_FALSE(tagged.after.run);

  // A Lease acquisition long since expired is shown as it was at its Event.
  const OperationView held = must(show_operation(repo(), snapshot.leases.at(f.held_lease).acquired_event_id));
  EXPECT_FALSE(held.before.lease);
  ASSERT_TRUE(held.after.lease);
  EXPECT_EQ(held.after.lease->status, LeaseStatus::Active);
  EXPECT_EQ(held.after.lease->lease_id, f.held_lease);
  EXPECT_FALSE(held.after.integration);

  // Evidence and its Run: the Run exists on both sides, the Evidence after.
  const OperationView attached = must(show_operation(repo(), f.about_result_attachment));
  EXPECT_FALSE(attached.before.evidence);
  ASSERT_TRUE(attached.after.evidence);
  EXPECT_EQ(attached.before.run, attached.after.run);
  EXPECT_TRUE(attached.before.run);
  EXPECT_FALSE(attached.after.lease);
  EXPECT_FALSE(attached.after.selection);
}

}  // namespace operations_test
}  // namespace
}  // namespace quorl::ledger::test
