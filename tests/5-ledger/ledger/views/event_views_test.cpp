// Event views see the semantic effect of every Event and file it under the
// Actor, Change and Run of the records it names; summaries count parents
// and read the payload only when it is expanded.
#include "ledger/views/event_views.hpp"

#include <gtest/gtest.h>

#include "ledger/full_history.hpp"
#include "ledger/replay/rules.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace event_views_test {

namespace h = quorl::history;

// Checks event views, filter identities, headings and summaries against one full history, which
// the fixture builds and replays anew for each test. Tests may therefore erase records from
// `snapshot` without touching one another. The Events themselves stay in place during those
// erasures, which leaves an Event whose lease, run, evidence or selection can no longer be found.
// The same Event is then read by several functions, to compare both their results and their
// failures.
class EventViews : public ::testing::Test {
 protected:
  EventViews() : f(build_full_history(lab)), snapshot(lab.replay().value()) {}

  // The Events of one semantic type in causal order.
  std::vector<id::ObjectId> of_type(h::EventType type) const {
    std::vector<id::ObjectId> out;
    for (const id::ObjectId& event_id : snapshot.order)
      if (snapshot.events.at(event_id).event_type() == type) out.push_back(event_id);
    return out;
  }
  // For a type that occurs exactly once in the history. At least one such Event must exist, since
  // front() needs an element.
  id::ObjectId only(h::EventType type) const {
    const std::vector<id::ObjectId> all = of_type(type);
    EXPECT_EQ(all.size(), 1u) << h::as_str(type);
    return all.front();
  }

  // The declaration order matters: members are initialised in this order, `f` is built by writing
  // into `lab`, and `snapshot` replays what was written.
  HistoryLab lab;
  FullHistory f;
  LedgerSnapshot snapshot;
};

// The place an Event is expected to be filed. A nullopt change or run is itself an expectation:
// the view must name none.
struct Filed {
  h::ActorId actor;
  std::optional<h::ChangeId> change;
  std::optional<h::RunId> run;
};

TEST_F(EventViews, EachTypeIsFiledUnderTheRecordsItNames) {
  struct Case {
    h::EventType type;
    Filed filed;
  };
  // Examples of how far the filing goes: a renewed lease leads to a Run and its Change, a
  // rejection names a Change but no Run, and a tag names neither. The actor is the one who acted,
  // so the rejection is filed under bob.
  const std::vector<Case> cases = {
      {h::EventType::ActorRegistered, {f.b.actor, std::nullopt, std::nullopt}},
      {h::EventType::LeaseRenewed, {f.b.actor, f.b.change, f.b.run}},
      {h::EventType::IntentReleased, {f.b.actor, f.b.change, f.b.run}},
      {h::EventType::RunFailed, {f.bob, f.successor, f.failed_run}},
      {h::EventType::ChangeRejected, {f.bob, f.rejected, std::nullopt}},
      {h::EventType::ChangeSuperseded, {f.bob, f.superseded, std::nullopt}},
      {h::EventType::ChangeSelected, {f.b.actor, f.b.change, f.b.run}},
      {h::EventType::RationaleAttached, {f.b.actor, f.b.change, std::nullopt}},
      {h::EventType::ContextManifestAttached, {f.bob, f.b.change, f.r2}},
      {h::EventType::RelationDeclared, {f.bob, f.successor, std::nullopt}},
      {h::EventType::TagCreated, {f.b.actor, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(h::as_str(c.type)));
    // Takes the earliest Event of the type in causal order, so where a type occurs more than once
    // the row above must describe the first one.
    const id::ObjectId event_id = of_type(c.type).front();
    const EventView view = event_view(snapshot, event_id).value();
    EXPECT_EQ(view.event_type, c.type);
    EXPECT_EQ(view.actor_id, c.filed.actor);
    EXPECT_EQ(view.change_id, c.filed.change);
    EXPECT_EQ(view.run_id, c.filed.run);
    // The view shows the semantic effect and not the operation that wrapped it, which is why it is
    // compared with semantic_payload and not with the raw payload.
    EXPECT_FALSE(view.payload.is_operation_committed());
    EXPECT_EQ(view.payload, semantic_payload(snapshot.events.at(event_id)));
    EXPECT_EQ(view.parents, snapshot.events.at(event_id).parents());
    // The identity used for filtering is obtained by a separate call and must agree with the view,
    // or a filter would pick Events whose views show other ids.
    const EventFilterIdentity identity = event_filter_identity(snapshot, event_id).value();
    EXPECT_EQ(identity, (EventFilterIdentity{c.filed.actor, c.filed.change, c.filed.run, c.type}));
  }
  // Evidence is filed under its producer, not under its Run's Actor.
  const EventView attached = event_view(snapshot, f.about_result_attachment).value();
  EXPECT_EQ(attached.actor_id, f.bob);
  EXPECT_EQ(attached.run_id, f.r2);
}

TEST_F(EventViews, MissingRecordsAreContradictionsOfTheSnapshot) {
  EXPECT_EQ(reason_of(event_view(snapshot, quorl::test::oid(id::ObjectKind::Event, 9))),
            "Event disappeared while creating its query view");
  EXPECT_EQ(reason_of(event_filter_identity(snapshot, quorl::test::oid(id::ObjectKind::Event, 9))),
            "Event disappeared while filtering its query view");
  // Both ids are taken while the snapshot is whole; the same two Events are then read again after
  // each erasure.
  const id::ObjectId renewal = only(h::EventType::LeaseRenewed);
  const id::ObjectId reservation = of_type(h::EventType::IntentReserved).front();
  // The erasures go from the last lookup to the first. With the Run gone the lease is still found,
  // so the error names its Run; once the lease is gone too, the lookup stops there and the error
  // names the lease. The opposite order would never show the first message.
  snapshot.runs.erase(f.b.run);
  EXPECT_EQ(reason_of(event_view(snapshot, renewal)), "Lease Run is absent from the projection");
  EXPECT_EQ(event_of(event_view(snapshot, renewal)), renewal);
  EXPECT_EQ(reason_of(event_view(snapshot, reservation)), "Intent Reservation Run is absent from the projection");
  snapshot.leases.erase(f.released_lease);
  EXPECT_EQ(reason_of(event_view(snapshot, renewal)), "renewed Lease is absent from the projection");
  // The filter path words the same loss differently from the view path, so the two messages are
  // checked separately.
  EXPECT_EQ(reason_of(event_filter_identity(snapshot, renewal)),
            "Operation effect Lease disappeared from its logical projection");
  snapshot.selections.clear();
  EXPECT_EQ(reason_of(event_view(snapshot, f.selection)), "Selection Decision is absent from the projection");
  EXPECT_EQ(reason_of(event_filter_identity(snapshot, f.selection)), "Selection is absent from the projection");

  // One unknown id fails the whole list, although the tag Event before it could be shown. An empty
  // list is a success with no views.
  const std::vector<id::ObjectId> two = {f.tag_event, quorl::test::oid(id::ObjectKind::Event, 9)};
  EXPECT_EQ(reason_of(event_views(snapshot, two)), "Event disappeared while creating its query view");
  EXPECT_TRUE(event_views(snapshot, {}).value().empty());
}

// The heading a log selects on before it builds views: the view's own
// fields, and exactly the view's failure when a record is missing.
TEST_F(EventViews, TheViewHeadingIsTheViewsFieldsWithTheViewsFailures) {
  for (const id::ObjectId& event_id : snapshot.order) {
    const EventView view = event_view(snapshot, event_id).value();
    EXPECT_EQ(event_view_heading(snapshot, event_id).value(),
              (EventFilterIdentity{view.actor_id, view.change_id, view.run_id, view.event_type}));
  }
  const id::ObjectId renewal = only(h::EventType::LeaseRenewed);
  const id::ObjectId reservation = of_type(h::EventType::IntentReserved).front();
  // The probes reach their Run or Change through different records: a lease, an Intent
  // Reservation, a selection and Evidence. The last id belongs to no Event in the history.
  const std::vector<id::ObjectId> probes = {renewal, reservation, f.selection, f.about_result_attachment,
                                            quorl::test::oid(id::ObjectKind::Event, 9)};
  // Captures by reference, so each call sees the snapshot as the erasures have left it by then.
  // Reason and Event are both compared, since a heading with the right message could still blame
  // the wrong Event.
  auto same_failures = [&](const char* step) {
    for (const id::ObjectId& event_id : probes) {
      SCOPED_TRACE(std::string(step) + " " + event_id.to_string());
      const auto view = event_view(snapshot, event_id);
      const auto heading = event_view_heading(snapshot, event_id);
      EXPECT_EQ(reason_of(heading), reason_of(view));
      EXPECT_EQ(event_of(heading), event_of(view));
    }
  };
  same_failures("whole");
  // Runs go first, while the records pointing at them are still present, so that the failing Run
  // lookups are reached. Clearing the records afterwards moves the failure to the earlier lookup.
  // Both Runs are needed because the Evidence belongs to r2.
  snapshot.runs.erase(f.b.run);
  snapshot.runs.erase(f.r2);
  same_failures("Runs gone");
  snapshot.leases.clear();
  snapshot.evidence.clear();
  snapshot.selections.clear();
  same_failures("records gone");
}

TEST_F(EventViews, SummariesCountParentsAndReadThePayloadOnlyWhenExpanded) {
  const id::ObjectId renewal = only(h::EventType::LeaseRenewed);
  // Computed once from the whole snapshot and passed in, so the summary needs no lookup of its own
  // for these ids. The calls after the erasures below depend on that.
  const EventFilterIdentity identity = event_filter_identity(snapshot, renewal).value();
  const EventSummaryView bare = event_summary(snapshot, renewal, identity, false, false).value();
  // One parent, none returned, truncated: the summary tells that a parent exists without listing
  // it.
  EXPECT_EQ(bare.parents, (SummaryCollection<id::ObjectId>{1, 0, true, {}}));
  EXPECT_EQ(bare.payload, std::nullopt);
  EXPECT_TRUE(bare.payload_truncated);
  const EventSummaryView full = event_summary(snapshot, renewal, identity, true, true).value();
  EXPECT_EQ(full.parents.items, snapshot.events.at(renewal).parents());
  EXPECT_FALSE(full.payload_truncated);
  EXPECT_EQ(full.payload, event_view(snapshot, renewal).value().payload);
  // The registration has no parents, so its unexpanded collection is 0, 0 and not truncated. That
  // separates having none from having left some out.
  const EventSummaryView root =
      event_summary(snapshot, f.b.registration, event_filter_identity(snapshot, f.b.registration).value(), false, false)
          .value();
  EXPECT_EQ(root.parents, (SummaryCollection<id::ObjectId>{0, 0, false, {}}));

  // Without the payload nothing but the Event is read.
  snapshot.runs.clear();
  snapshot.leases.clear();
  EXPECT_TRUE(event_summary(snapshot, renewal, identity, true, false));
  // The last flag asks for the payload. Expanding the parents succeeds without any runs or leases,
  // while expanding the payload has to find the lease and fails.
  EXPECT_EQ(reason_of(event_summary(snapshot, renewal, identity, false, true)),
            "renewed Lease is absent from the projection");
}

}  // namespace event_views_test
}  // namespace
}  // namespace quorl::ledger::test
