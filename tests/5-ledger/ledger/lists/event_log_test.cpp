// The Event log: every shape (complete, summary, page, summary page) selects
// the same Events for the same filter, in causal order or newest first by
// (Timestamp, Event ID); pages are cut exactly; wrapped and legacy unwrapped
// Events are matched and shown as their semantic effect.
#include "ledger/lists/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ledger/full_history.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "operation/operation.hpp"

namespace quorl::ledger::test {
namespace {
namespace event_log_test {

namespace h = quorl::history;
using pagination::ListPageRequest;

// The full history behind a legacy prefix written unwrapped (Carol's Actor,
// Change and Run start), then a Workspace of Carol's Run given a Capture
// Policy and captured, and after it two concurrent Events at one instant and
// a Change created by a child whose Timestamp precedes every other.
struct LogHistory {
  // Carol's records are all made while the repository is at format 10, before the rest of the
  // history exists. They are kept here because FullHistory does not hold them.
  h::ActorId carol;
  h::ChangeId carol_change;
  h::RunId carol_run;
  // The IDs of the unwrapped Events in the order they were emitted: Actor, Change, Run start. The
  // order matters, since a test takes the first entry as the start of the causal order.
  std::vector<id::ObjectId> legacy;
  FullHistory f;
  std::vector<id::ObjectId> tied;  // ascending
  // This Event is last in causal order and also last when sorted newest first, which tells a sort
  // by Timestamp apart from a plain reversal of the causal order.
  id::ObjectId early;
};

// Fills the given lab and returns the IDs that the tests look for. The steps depend on each other:
// the unwrapped Events must be emitted and stored before the format rises to 14, and the
// concurrent pair must come before the early Event.
LogHistory build_log_history(HistoryLab& lab) {
  // Unwrapped Events are stored while the repository is of a format before
  // the wrapper, and the newer format's marker then commits to them.
  lab.set_format(10);
  const h::ActorId carol = lab.actor("carol");
  std::vector<id::ObjectId> legacy = {lab.emit(h::ActorRegistered{carol}, Emit().bare())};
  const h::ChangeId carol_change = lab.change(carol, "legacy objective");
  legacy.push_back(lab.emit(h::ChangeCreated{carol_change}, Emit().bare()));
  const id::ObjectId carol_base = lab.checkpoint("legacy base");
  const h::RunId carol_run = lab.run(carol_change, carol, carol_base);
  legacy.push_back(lab.emit(h::RunStarted{carol_run}, Emit().bare()));
  // Must run before the format changes, because from format 14 on the store refuses unwrapped
  // Events. The same IDs are then passed to set_format as the legacy set.
  lab.store_events();
  lab.set_format(14, legacy);
  FullHistory f = build_full_history(lab);

  // A fixed ID is enough, since the history has a single Workspace. Both Workspace Events and both
  // request digests must use this same value.
  const workspace::WorkspaceId ws{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();
  lab.put(policy);
  // Names the same "f" as the policy above, so the request and the policy ID recorded in the Event
  // agree.
  auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
  // Taken while the request still holds its contents; the emit below moves the request into the
  // Event, so computing the digest afterwards would read a moved-from object.
  const digest::Digest set_digest = operation::capture_policy_update_request_digest(carol_run, ws, request);
  lab.emit(h::CapturePolicySet{carol_run, ws, std::nullopt, policy.id(), std::move(request),
                               lab.mutation(carol, set_digest)});
  // Covers the same Run, Workspace, base and policy that the captured Event names below. A change
  // to one of these values has to be made in both places.
  const digest::Digest capture_digest =
      operation::workspace_capture_request_digest(carol_run, ws, carol_base, policy.id());
  lab.emit(h::WorkspaceCheckpointCaptured{carol_run, ws, lab.checkpoint("captured", {carol_base}), carol_base,
                                          policy.id(), h::CaptureRecordStats{1, 1, 0, 8, 2, 0},
                                          lab.mutation(carol, capture_digest)});
  // Read once, before either emit, so that both Events name the same parents and neither is an
  // ancestor of the other. With the shared instant, only the Event ID is left to order them.
  const std::vector<id::ObjectId> frontier = lab.frontier();
  const h::Timestamp instant = lab.next_time();
  std::vector<id::ObjectId> tied = {
      lab.emit(h::ActorRegistered{lab.actor("dave")}, Emit().parents(frontier).when(instant)),
      lab.emit(h::ActorRegistered{lab.actor("erin")}, Emit().parents(frontier).when(instant))};
  // The order of emission says nothing about which ID is larger, so the pair is sorted here;
  // tied[1] is then the one expected first when listing newest first.
  std::sort(tied.begin(), tied.end());
  // Emitted last with the default parents, so it follows everything else causally, yet it is
  // stamped 100 seconds before kEpoch.
  const id::ObjectId early =
      lab.emit(h::ChangeCreated{lab.change(f.bob, "dated before its parents")}, Emit().when(at(kEpoch - 100)));
  // The queries read the repository while the oracle replays the lab, so the wrapped Events have
  // to be stored too or the two would disagree. The legacy ones are skipped because they are
  // stored already and would now be refused.
  for (const auto& [event_id, event] : lab.events()) {
    if (std::find(legacy.begin(), legacy.end(), event_id) == legacy.end()) {
      // A non-fatal check, since a fatal gtest assertion cannot be used in a function that returns
      // a value.
      EXPECT_TRUE(lab.repo().objects.put(object::Object(event)).has_value());
    }
  }
  return LogHistory{carol, carol_change, carol_run, std::move(legacy), std::move(f), std::move(tied), early};
}

// Builds a fresh lab and history for each test. The queries under test read repo(), while the
// expected answers are computed from snapshot, so filtering, ordering and paging are checked
// against a second, simpler computation.
class EventLog : public ::testing::Test {
 protected:
  const repository::Repository& repo() const { return lab.repo(); }

  // The oracle: the IDs whose full view matches every present filter field,
  // in causal order or newest first by (Timestamp, Event ID).
  std::vector<id::ObjectId> expected(const EventLogFilter& filter, bool newest_first) const {
    std::vector<std::pair<h::Timestamp, id::ObjectId>> keyed;
    for (const id::ObjectId& event_id : snapshot.order) {
      const EventView view = event_view(snapshot, event_id).value();
      if (filter.actor && *filter.actor != view.actor_id) continue;
      // Compares optional with optional: an Event without a Change holds nullopt, which never
      // equals a filter that is set, so it is left out. The Run test below works the same way.
      if (filter.change && filter.change != view.change_id) continue;
      if (filter.run && filter.run != view.run_id) continue;
      if (filter.event_type && *filter.event_type != view.event_type) continue;
      keyed.emplace_back(view.timestamp, event_id);
    }
    if (newest_first) {
      // Pairs compare by Timestamp first and Event ID second, and reversing flips both. With IDs A
      // < B, the entries (5,B), (3,C), (5,A) sort to C, A, B and come out as B, A, C.
      std::stable_sort(keyed.begin(), keyed.end());
      std::reverse(keyed.begin(), keyed.end());
    }
    std::vector<id::ObjectId> ids;
    for (const auto& [time, event_id] : keyed) ids.push_back(event_id);
    return ids;
  }

  // Every page of `limit` from offset 0 on, following next_offset, with the
  // facts of each checked against the count and position.
  std::vector<id::ObjectId> walk_pages(const EventLogFilter& filter, std::uint16_t limit, bool newest_first,
                                       bool summaries) const {
    std::vector<id::ObjectId> ids;
    std::uint64_t offset = 0;
    // Comes from the oracle and not from the first page, so a wrong count in the pages cannot
    // confirm itself.
    const std::uint64_t total = expected(filter, newest_first).size();
    for (;;) {
      const ListPageRequest request{offset, limit, true};
      // Declared outside the branches because the two page types differ. Assigning a page to it
      // copies just the shared facts and drops the items.
      pagination::PageFacts facts;
      if (summaries) {
        auto page = log_event_summaries_page_ordered(repo(), filter, request, {}, newest_first).value();
        for (const EventSummaryView& row : page.items) ids.push_back(row.event_id);
        facts = page;
      } else {
        auto page = log_events_page_ordered(repo(), filter, request, newest_first).value();
        for (const EventView& row : page.items) ids.push_back(row.event_id);
        facts = page;
      }
      EXPECT_EQ(facts.count, total);
      EXPECT_EQ(facts.offset, offset);
      EXPECT_EQ(facts.limit, limit);
      // The last page may be short: with 10 matches, limit 3 and offset 9 this gives min(3, 10 -
      // 9) = 1. The inner min keeps the unsigned subtraction from wrapping if an offset ever lies
      // beyond the total.
      EXPECT_EQ(facts.returned, std::min<std::uint64_t>(limit, total - std::min(total, offset)));
      EXPECT_EQ(facts.truncated, offset + facts.returned < total);
      // A missing next_offset is the only way out of the loop. A filter without matches therefore
      // ends after one page with nothing returned.
      if (!facts.next_offset) break;
      EXPECT_EQ(*facts.next_offset, offset + facts.returned);
      offset = *facts.next_offset;
    }
    return ids;
  }

  // Members are initialized in the order they are declared, and that order matters here: history
  // fills lab, the references bind into history, and snapshot replays the finished lab. Moving
  // snapshot up would make the oracle miss Events.
  HistoryLab lab;
  LogHistory history = build_log_history(lab);
  const h::ActorId& carol = history.carol;
  const h::RunId& carol_run = history.carol_run;
  const std::vector<id::ObjectId>& legacy = history.legacy;
  const FullHistory& f = history.f;
  const std::vector<id::ObjectId>& tied = history.tied;
  const id::ObjectId& early = history.early;
  LedgerSnapshot snapshot = lab.replay().value();
};

// Works for full views and summaries alike, as both carry event_id, so their selections can be
// compared as plain ID lists.
template <class Row>
std::vector<id::ObjectId> ids_of(const std::vector<Row>& rows) {
  std::vector<id::ObjectId> ids;
  for (const Row& row : rows) ids.push_back(row.event_id);
  return ids;
}

TEST_F(EventLog, EveryShapeSelectsTheSameEventsForEachFilterAloneAndCombined) {
  const struct {
    const char* name;
    EventLogFilter filter;
    std::size_t at_least;  // matches the history is built to hold
  } cases[] = {
      {"none", {}, 35},
      {"actor alice", {.actor = f.b.actor}, 10},
      {"actor bob", {.actor = f.bob}, 8},
      {"actor carol (legacy)", {.actor = carol}, 3},
      {"change c1", {.change = f.b.change}, 10},
      {"change superseded", {.change = f.superseded}, 2},
      {"run r1", {.run = f.b.run}, 5},
      {"run r2", {.run = f.r2}, 4},
      {"type run_started", {.event_type = h::EventType::RunStarted}, 4},
      {"type lease_renewed", {.event_type = h::EventType::LeaseRenewed}, 1},
      {"type tag_created", {.event_type = h::EventType::TagCreated}, 1},
      {"type capture_policy_set", {.event_type = h::EventType::CapturePolicySet}, 1},
      {"run carol's, with her Workspace", {.run = carol_run}, 3},
      {"actor and Workspace capture", {.actor = carol, .event_type = h::EventType::WorkspaceCheckpointCaptured}, 1},
      {"type change_selected", {.event_type = h::EventType::ChangeSelected}, 1},
      {"actor and type", {.actor = f.bob, .event_type = h::EventType::ChangeCreated}, 3},
      {"change and run", {.change = f.b.change, .run = f.r2}, 4},
      {"actor, change, run and type",
       {.actor = f.b.actor, .change = f.b.change, .run = f.b.run, .event_type = h::EventType::LeaseAcquired},
       1},
      {"run with a Run-less type", {.run = f.b.run, .event_type = h::EventType::ActorRegistered}, 0},
      {"actor of another change", {.actor = carol, .change = f.b.change}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<id::ObjectId> oldest = expected(c.filter, false);
    const std::vector<id::ObjectId> newest = expected(c.filter, true);
    // Guards against a vacuous pass, since two empty lists would also be equal. The numbers are
    // lower bounds, so the history can grow without touching the table; only 0 is exact and
    // demands an empty result.
    EXPECT_GE(oldest.size(), c.at_least);
    if (c.at_least == 0) {
      EXPECT_TRUE(oldest.empty());
    }
    EXPECT_EQ(ids_of(log_events(repo(), c.filter).value()), oldest);
    EXPECT_EQ(ids_of(log_event_summaries(repo(), c.filter, {}).value()), oldest);
    // 100 is the largest limit accepted, so this comparison holds only while each filter matches
    // at most 100 Events. The unfiltered case is the first to break if the history grows past
    // that.
    EXPECT_EQ(ids_of(log_events_page_ordered(repo(), c.filter, {0, 100, false}, false).value().items), oldest);
    // Asks for both expansions on purpose: they may change what a row carries, but not which rows
    // are chosen or their order.
    EXPECT_EQ(ids_of(log_event_summaries_page_ordered(repo(), c.filter, {0, 100, false},
                                                      {.parents = true, .payload = true}, true)
                         .value()
                         .items),
              newest);
    // Small limits force several pages with an uneven end: 10 matches come as 3, 3, 3, 1 here and
    // as 7, 3 in the next line. A skipped or repeated row at a page boundary shows up in the
    // joined list.
    EXPECT_EQ(walk_pages(c.filter, 3, false, false), oldest);
    EXPECT_EQ(walk_pages(c.filter, 7, true, true), newest);
  }
}

TEST_F(EventLog, FiltersFollowTheRecordsEachTypeNames) {
  // Keeps duplicates, so the counts below can tell exactly one Event of a type from several.
  auto types_of = [&](const EventLogFilter& filter) {
    std::vector<h::EventType> types;
    const std::vector<EventView> views = log_events(repo(), filter).value();
    for (const EventView& view : views) types.push_back(view.event_type);
    return types;
  };
  // A Run filter never lists what has no Run.
  const std::vector<EventView> of_r1 = log_events(repo(), {.run = f.b.run}).value();
  for (const EventView& view : of_r1) {
    EXPECT_NE(view.event_type, h::EventType::ActorRegistered);
    EXPECT_NE(view.event_type, h::EventType::ChangeCreated);
    EXPECT_NE(view.event_type, h::EventType::TagCreated);
  }
  // A supersession is filed under the superseded Change, not its successor.
  const auto superseded = types_of({.change = f.superseded});
  EXPECT_EQ(std::count(superseded.begin(), superseded.end(), h::EventType::ChangeSuperseded), 1);
  const auto successor = types_of({.change = f.successor});
  EXPECT_EQ(std::count(successor.begin(), successor.end(), h::EventType::ChangeSuperseded), 0);
  // A Relation whose subject is a Change is filed under that Change.
  EXPECT_EQ(std::count(successor.begin(), successor.end(), h::EventType::RelationDeclared), 1);
  // The Context Manifest about r2 is filed under r2 and its Change.
  const auto r2 = types_of({.run = f.r2});
  EXPECT_EQ(std::count(r2.begin(), r2.end(), h::EventType::ContextManifestAttached), 1);
  // The Rationale about a Change has no Run.
  const auto rationale = log_events(repo(), {.event_type = h::EventType::RationaleAttached}).value();
  // Fatal, because the next lines index the first element.
  ASSERT_EQ(rationale.size(), 1u);
  EXPECT_EQ(rationale[0].change_id, f.b.change);
  EXPECT_EQ(rationale[0].run_id, std::nullopt);
}

TEST_F(EventLog, WrappedAndUnwrappedEventsAreMatchedAndShownAsTheirEffect) {
  // Every Event of the full history is wrapped; Carol's three are not.
  std::size_t wrapped = 0;
  // Looks at the stored payload in the snapshot, not at a view, since views show the inner effect
  // and would hide the wrapper.
  for (const id::ObjectId& event_id : snapshot.order)
    if (snapshot.events.at(event_id).payload().get_if<h::OperationCommitted>() != nullptr) ++wrapped;
  EXPECT_EQ(wrapped, snapshot.order.size() - legacy.size());

  const auto starts = log_events(repo(), {.event_type = h::EventType::RunStarted}).value();
  std::vector<h::RunId> runs;
  for (const EventView& view : starts) {
    // Fails if the wrapper itself were shown as the payload. It is fatal because the next line
    // dereferences the pointer.
    ASSERT_TRUE(view.payload.get_if<h::RunStarted>() != nullptr);
    EXPECT_EQ(view.run_id, view.payload.get_if<h::RunStarted>()->run_id);
    runs.push_back(*view.run_id);
  }
  // Carol's unwrapped start leads because the legacy prefix comes first causally; the three
  // wrapped starts follow in the same list, so one type filter finds both forms.
  EXPECT_EQ(runs, (std::vector<h::RunId>{carol_run, f.b.run, f.r2, f.failed_run}));

  // A wrapped Tag: its semantic type and payload, no Change, no Run.
  const auto tags =
      log_event_summaries(repo(), {.event_type = h::EventType::TagCreated}, {.parents = true, .payload = true}).value();
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].event_id, f.tag_event);
  EXPECT_EQ(tags[0].event_type, h::EventType::TagCreated);
  ASSERT_TRUE(tags[0].payload.has_value());
  EXPECT_TRUE(tags[0].payload->get_if<h::TagCreated>() != nullptr);
  EXPECT_EQ(tags[0].change_id, std::nullopt);
  EXPECT_EQ(tags[0].run_id, std::nullopt);
  EXPECT_FALSE(tags[0].payload_truncated);
}

TEST_F(EventLog, NewestFirstIsByTimestampThenTheLargerEventId) {
  const auto page = log_events_page_ordered(repo(), {}, {0, 3, false}, true).value();
  ASSERT_EQ(page.items.size(), 3u);
  // The two Events of one instant come first, the larger ID first; the
  // Event dated before its parents comes last, not third.
  EXPECT_EQ(page.items[0].event_id, tied[1]);
  EXPECT_EQ(page.items[1].event_id, tied[0]);
  EXPECT_NE(page.items[2].event_id, early);
  // Being last in causal order, this Event would head the page if newest first merely reversed
  // that order.
  EXPECT_EQ(snapshot.order.back(), early);
  EXPECT_EQ(expected({}, true).back(), early);
  // The first page of the causal order starts at the first legacy Event.
  const auto first = log_events_page_ordered(repo(), {}, {0, 1, false}, false).value();
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0].event_id, legacy[0]);
  EXPECT_TRUE(first.truncated);
  EXPECT_EQ(first.next_offset, 1u);
  // No count was requested, so none is reported, although truncated and next_offset still show
  // that more follows.
  EXPECT_EQ(first.count, std::nullopt);
}

TEST_F(EventLog, PagesAreCutExactly) {
  // Valid for every case because all of them use the empty filter. The table needs a total above
  // 5, so that total - 5 leaves a first page to skip, and of at most 100, so that one page can
  // hold the whole log.
  const std::uint64_t total = snapshot.order.size();
  const struct {
    const char* name;
    ListPageRequest request;
    std::uint64_t returned;
    bool truncated;
    std::optional<std::uint64_t> next_offset;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"first page", {0, 5, false}, 5, true, 5, std::nullopt},
      {"the last item", {total - 1, 5, false}, 1, false, std::nullopt, std::nullopt},
      {"ends exactly", {total - 5, 5, true}, 5, false, std::nullopt, total},
      {"past the end", {total + 10, 5, false}, 0, false, std::nullopt, std::nullopt},
      {"past the end, counted", {total + 10, 5, true}, 0, false, std::nullopt, total},
      {"whole log in one page", {0, 100, true}, total, false, std::nullopt, total},
  };
  // With a total of 40, offset 39 returns 1 row, offset 35 returns 5 and is not truncated, and
  // offset 50 returns none without being an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The facts depend on how many Events match and not on their order, so both directions share
    // one set of expectations.
    for (bool newest_first : {false, true}) {
      const auto page = log_events_page_ordered(repo(), {}, c.request, newest_first).value();
      const auto summaries = log_event_summaries_page_ordered(repo(), {}, c.request, {}, newest_first).value();
      for (const pagination::PageFacts& facts : {pagination::PageFacts(page), pagination::PageFacts(summaries)}) {
        EXPECT_EQ(facts.offset, c.request.offset);
        EXPECT_EQ(facts.limit, c.request.limit);
        EXPECT_EQ(facts.returned, c.returned);
        EXPECT_EQ(facts.truncated, c.truncated);
        EXPECT_EQ(facts.next_offset, c.next_offset);
        EXPECT_EQ(facts.count, c.count);
      }
      const std::vector<id::ObjectId> all = expected({}, newest_first);
      // Clamps the start for offsets past the end: with a total of 40 and offset 50 it becomes 40,
      // giving an empty range. Unclamped, the iterator would lie outside the vector, which is
      // undefined behaviour.
      const auto from = std::min<std::uint64_t>(c.request.offset, total);
      EXPECT_EQ(ids_of(page.items), std::vector<id::ObjectId>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                              all.begin() + static_cast<std::ptrdiff_t>(from + c.returned)));
      EXPECT_EQ(ids_of(summaries.items), ids_of(page.items));
    }
  }
}

TEST_F(EventLog, SummariesCarryTheIdentityAndExpandOnlyWhatWasAsked) {
  const auto bare = log_event_summaries(repo(), {}, {}).value();
  const auto full = log_event_summaries(repo(), {}, {.parents = true, .payload = true}).value();
  const auto views = log_events(repo(), {}).value();
  // Fatal size checks, as the loop indexes all three lists with one position.
  ASSERT_EQ(bare.size(), views.size());
  ASSERT_EQ(full.size(), views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(views[i].event_id.to_string());
    for (const EventSummaryView* row : {&bare[i], &full[i]}) {
      EXPECT_EQ(row->event_id, views[i].event_id);
      EXPECT_EQ(row->event_type, views[i].event_type);
      EXPECT_EQ(row->timestamp, views[i].timestamp);
      EXPECT_EQ(row->actor_id, views[i].actor_id);
      EXPECT_EQ(row->change_id, views[i].change_id);
      EXPECT_EQ(row->run_id, views[i].run_id);
      // The total is reported even when the parents themselves were not asked for, so the bare row
      // must match here too.
      EXPECT_EQ(row->parents.total, views[i].parents.size());
    }
    EXPECT_EQ(bare[i].payload, std::nullopt);
    // A payload left out on request counts as truncated, so a reader can tell that there is one to
    // fetch.
    EXPECT_TRUE(bare[i].payload_truncated);
    EXPECT_TRUE(bare[i].parents.items.empty());
    // An Event without parents has nothing to leave out, so it is not marked truncated even in the
    // bare form.
    EXPECT_EQ(bare[i].parents.truncated, !views[i].parents.empty());
    EXPECT_EQ(full[i].payload, views[i].payload);
    EXPECT_FALSE(full[i].payload_truncated);
    EXPECT_EQ(full[i].parents.items, views[i].parents);
    EXPECT_FALSE(full[i].parents.truncated);
  }
}

TEST(EventLogGates, TheLimitIsCheckedBeforeTheRepositoryAndTheFormatBeforeHistory) {
  HistoryLab lab;
  lab.set_format(1);
  const std::string limit = "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100";
  // The values just outside the accepted range of 1 to 100. Both are spelled as uint16_t to match
  // the type of the limit field.
  for (std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{101}}) {
    // The repository is at format 1, which would itself be refused, so getting the limit message
    // shows which check runs first.
    EXPECT_EQ(failure_of(log_events_page_ordered(lab.repo(), {}, {0, bad, false}, false)), limit);
    EXPECT_EQ(failure_of(log_event_summaries_page_ordered(lab.repo(), {}, {0, bad, true}, {}, true)), limit);
  }
  const std::string upgrade =
      "REPOSITORY_UPGRADE_REQUIRED: repository format 1 must be upgraded to format 2 before history operations can "
      "be used";
  EXPECT_EQ(failure_of(log_events(lab.repo(), {})), upgrade);
  EXPECT_EQ(failure_of(log_event_summaries(lab.repo(), {}, {})), upgrade);
  // Uses a valid limit, so the request passes the first check and reaches the format refusal.
  EXPECT_EQ(failure_of(log_events_page_ordered(lab.repo(), {}, {0, 1, false}, false)), upgrade);
}

}  // namespace event_log_test
}  // namespace
}  // namespace quorl::ledger::test
