// The causal order of Events and the index that answers descent questions:
// the order is a function of the set of Events alone, and the index gives
// the answers of the written walks on any graph, closed Events or not.
#include <gtest/gtest.h>

#include <random>

#include "base/thread_pool.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/listed_events.hpp"
#include "ledger/replay/snapshot.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger {
namespace {
namespace causal_order_test {

namespace h = quorl::history;

// An Event key that need not be the Event's identity: graphs that content
// addressing cannot make (cycles) are made by hand.
id::ObjectId key(std::uint32_t n) {
  id::Digest d{};
  for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  d[31] = 1;
  return {id::ObjectKind::Event, d};
}

h::Event event(std::vector<id::ObjectId> parents, std::int64_t seconds) {
  return h::Event::make({}, h::Timestamp{seconds, 0}, std::move(parents),
                        h::ActorRegistered{quorl::test::typed<h::ActorId>(1)})
      .value();
}

std::string outcome(const Result<std::vector<id::ObjectId>>& order) {
  if (order) return "ok";
  const auto* reason = order.error().field("reason");
  const auto* carried = order.error().field("event_id");
  return std::get<std::string>(*reason) + " @ " + std::get<std::optional<error::Rendered>>(*carried)->text;
}

TEST(CausalOrder, ChoosesAmongReadyEventsByTimestampThenID) {
  EXPECT_TRUE(topological_order({}).value().empty());

  // Roots with equal Timestamps in ID order; a child stamped before its
  // parent still after it; a diamond's join once, last.
  EventMap events;
  events.emplace(key(5), event({}, 100));
  events.emplace(key(3), event({}, 100));
  events.emplace(key(9), event({}, 50));
  events.emplace(key(7), event({key(9)}, 10));   // earlier than its parent
  events.emplace(key(1), event({key(3)}, 300));  // B of the diamond on 3
  events.emplace(key(2), event({key(3)}, 200));  // C
  events.emplace(key(8), event({key(1), key(2)}, 0));  // D: after both
  EXPECT_EQ(topological_order(events).value(),
            (std::vector{key(9), key(7), key(3), key(5), key(2), key(1), key(8)}));
}

TEST(CausalOrder, MissingParentsAndCyclesNameTheSmallestEvent) {
  EventMap missing;
  missing.emplace(key(4), event({key(90)}, 1));
  missing.emplace(key(2), event({key(80), key(70)}, 1));  // stored ascending: 70 first
  EXPECT_EQ(outcome(topological_order(missing)),
            "Event references missing parent " + key(70).to_string() + " @ " + key(2).to_string());

  // A two-Event cycle, and an Event that descends from it.
  EventMap cycle;
  cycle.emplace(key(6), event({key(5)}, 1));
  cycle.emplace(key(5), event({key(6)}, 1));
  cycle.emplace(key(9), event({key(6)}, 1));
  cycle.emplace(key(1), event({}, 1));
  EXPECT_EQ(outcome(topological_order(cycle)), "Event causal graph contains a cycle @ " + key(5).to_string());
}

// A random graph: each Event's parents drawn among the Events before it,
// sometimes exactly the frontier (closed), sometimes not; Timestamps random.
EventMap random_graph(std::mt19937& rng, std::uint32_t n) {
  EventMap events;
  std::vector<id::ObjectId> made;
  std::set<id::ObjectId> frontier;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::vector<id::ObjectId> parents;
    const int shape = static_cast<int>(rng() % 4);
    if (shape == 0) {
      parents.assign(frontier.begin(), frontier.end());
    } else if (!made.empty()) {
      std::set<id::ObjectId> chosen;
      for (int k = 0; k < shape; ++k) chosen.insert(made[rng() % made.size()]);
      parents.assign(chosen.begin(), chosen.end());
    }
    const id::ObjectId id = key(i * 7919 % 100'003 + 1);
    for (const id::ObjectId& p : parents) frontier.erase(p);
    frontier.insert(id);
    events.emplace(id, event(parents, static_cast<std::int64_t>(rng() % 50)));
    made.push_back(id);
  }
  return events;
}

TEST(CausalIndex, AnswersAsTheWrittenWalks) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const EventMap events = random_graph(rng, 60);
    const std::vector<id::ObjectId> order = topological_order(events).value();
    CausalIndex index;
    index.rebuild(events, order);
    const id::ObjectId absent = key(999'999);
    for (const id::ObjectId& d : order) {
      for (const id::ObjectId& a : order)
        ASSERT_EQ(index.descends(d, a), event_descends_from(events, d, a)) << d.to_string() << " " << a.to_string();
      EXPECT_FALSE(index.descends(d, absent));
      EXPECT_FALSE(index.descends(absent, d));
    }
    EXPECT_TRUE(index.descends(absent, absent));
    std::set<id::ObjectId> named;
    for (const auto& [id, e] : events) named.insert(e.parents().begin(), e.parents().end());
    std::vector<id::ObjectId> frontier;
    for (const auto& [id, e] : events)
      if (!named.contains(id)) frontier.push_back(id);
    EXPECT_EQ(index.frontier(), frontier);
    for (int k = 0; k < 200; ++k) {
      std::vector<id::ObjectId> listed;
      for (int j = 0; j < 1 + static_cast<int>(rng() % 4); ++j) listed.push_back(order[rng() % order.size()]);
      std::sort(listed.begin(), listed.end());
      listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
      ASSERT_EQ(index.antichain(listed), event_parents_form_antichain(events, listed));
    }
  }
}

TEST(CausalIndex, AppendingKeepsTheAnswers) {
  std::mt19937 rng(11);
  const EventMap events = random_graph(rng, 80);
  const std::vector<id::ObjectId> order = topological_order(events).value();
  CausalIndex appended;
  // The frontier after every append is the written one of the prefix: the
  // Events so far that no Event so far names as a parent.
  std::set<id::ObjectId> frontier;
  for (const id::ObjectId& id : order) {
    appended.append(id, events.at(id).parents());
    for (const id::ObjectId& p : events.at(id).parents()) frontier.erase(p);
    frontier.insert(id);
    ASSERT_EQ(appended.frontier(), std::vector<id::ObjectId>(frontier.begin(), frontier.end()));
  }
  CausalIndex rebuilt;
  rebuilt.rebuild(events, order);
  for (const id::ObjectId& d : order)
    for (const id::ObjectId& a : order) ASSERT_EQ(appended.descends(d, a), rebuilt.descends(d, a));
}

// The walks that take Events from their entries instead of searching the
// map must meet exactly the map's own entries, in the order, and must not
// trust an index that does not hold exactly the map's Events.
TEST(CausalIndex, EntriesAreTheMapsOwnInTheOrder) {
  std::mt19937 rng(13);
  EventMap events = random_graph(rng, 70);
  const std::vector<id::ObjectId> order = topological_order(events).value();
  const std::vector<const EventEntry*> entries = topological_entries(events).value();
  ASSERT_EQ(entries.size(), order.size());
  for (std::size_t p = 0; p < order.size(); ++p) EXPECT_EQ(entries[p], &*events.find(order[p]));
  EXPECT_EQ(order_ids(entries), order);

  // The order with its parents' positions: the same entries, and each
  // Event's parents where the order placed them, as the Event lists them.
  const CausalOrder causal = causal_order(events).value();
  ASSERT_EQ(causal.entries, entries);
  ASSERT_EQ(causal.parent_offsets.size(), order.size() + 1);
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::vector<id::ObjectId>& parents = entries[p]->second.parents();
    ASSERT_EQ(causal.parent_offsets[p + 1] - causal.parent_offsets[p], parents.size()) << p;
    for (std::size_t k = 0; k < parents.size(); ++k)
      EXPECT_EQ(order[causal.parent_positions[causal.parent_offsets[p] + k]], parents[k]) << p;
  }

  CausalIndex from_entries;
  from_entries.rebuild(causal);
  CausalIndex from_ids;
  from_ids.rebuild(events, order);
  for (const id::ObjectId& d : order)
    for (const id::ObjectId& a : order) ASSERT_EQ(from_entries.descends(d, a), from_ids.descends(d, a));
  EXPECT_EQ(from_entries.frontier(), from_ids.frontier());
  EXPECT_EQ(from_entries.entries_in_order(events), entries);

  // The order taken whole with a table of its positions handed on, and
  // without one: the same answers, also after an Event is appended.
  for (const bool with_table : {true, false}) {
    CausalOrder handed = causal;
    if (with_table)
      for (std::uint32_t p = 0; p < order.size(); ++p) handed.positions.insert(order[p], p, order);
    CausalIndex taken;
    taken.rebuild(std::move(handed));
    for (const id::ObjectId& d : order) {
      ASSERT_EQ(taken.position(d), from_ids.position(d)) << with_table;
      for (const id::ObjectId& a : order) ASSERT_EQ(taken.descends(d, a), from_ids.descends(d, a)) << with_table;
    }
    for (std::uint32_t p = 0; p < order.size(); ++p) ASSERT_EQ(taken.closed(p), from_ids.closed(p)) << with_table;
    EXPECT_EQ(taken.frontier(), from_ids.frontier());
    const id::ObjectId next = key(888'888);
    CausalIndex appended_to_ids = from_ids;
    appended_to_ids.append(next, from_ids.frontier());
    taken.append(next, from_ids.frontier());
    EXPECT_EQ(taken.position(next), appended_to_ids.position(next));
    EXPECT_EQ(taken.closed(*taken.position(next)), appended_to_ids.closed(*appended_to_ids.position(next)));
    EXPECT_EQ(taken.frontier(), appended_to_ids.frontier());
    for (const id::ObjectId& a : order) EXPECT_TRUE(taken.descends(next, a));
  }

  // An Event the index does not hold, or an index holding one the map lacks.
  EventMap more = events;
  more.emplace(key(999'999), event({}, 1));
  EXPECT_EQ(from_entries.entries_in_order(more), std::nullopt);
  EventMap fewer = events;
  fewer.erase(order.back());
  EXPECT_EQ(from_entries.entries_in_order(fewer), std::nullopt);
  EventMap swapped = fewer;
  swapped.emplace(key(999'999), event({}, 1));
  EXPECT_EQ(from_entries.entries_in_order(swapped), std::nullopt);
}

// A key whose leading bytes are spread as a digest's are, for tables of
// whole histories (key() fills only a few of them).
id::ObjectId spread_key(std::uint64_t n) {
  std::uint64_t z = n + 0x9e3779b97f4a7c15;  // splitmix64: a bijection, so keys stay distinct
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  z ^= z >> 31;
  id::Digest d{};
  for (int i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(z >> (56 - 8 * i));
  d[31] = 2;
  return {id::ObjectKind::Event, d};
}

// Histories long enough that the parents are looked up on several threads,
// a run of Events each: the order, the parents' positions and the first
// missing parent in number order are the ones a single thread finds.
TEST(CausalOrder, ParentsLookedUpOnThePoolAsOnOneThread) {
  // Each Event's parents among the few before it, so that the graph stays
  // narrow however long it is; Timestamps random, so ties are common.
  std::mt19937 rng(29);
  EventMap events;
  std::vector<id::ObjectId> made;
  for (std::uint32_t i = 0; i < 70'000; ++i) {
    std::set<id::ObjectId> parents;
    for (std::uint32_t k = 0; k < rng() % 3 && !made.empty(); ++k)
      parents.insert(made[made.size() - 1 - rng() % std::min<std::size_t>(made.size(), 8)]);
    const id::ObjectId id = spread_key(i);
    events.emplace(id, event({parents.begin(), parents.end()}, static_cast<std::int64_t>(rng() % 1000)));
    made.push_back(id);
  }
  auto on = [](std::size_t threads, const EventMap& graph) {
    thread_pool::ScopedThreadCount pool(threads);
    return causal_order(graph);
  };
  const CausalOrder alone = on(1, events).value();
  const CausalOrder shared = on(8, events).value();
  EXPECT_EQ(shared.entries, alone.entries);
  EXPECT_EQ(shared.parent_offsets, alone.parent_offsets);
  EXPECT_EQ(shared.parent_positions, alone.parent_positions);

  // Missing parents in an early run and a late one; then in the late alone.
  const auto early = std::next(events.begin(), 20'000)->first;
  const auto late = std::next(events.begin(), 60'000)->first;
  events.insert_or_assign(late, event({spread_key(100'004)}, 1));
  events.insert_or_assign(early, event({spread_key(100'005)}, 1));
  const std::string first_missing =
      "Event references missing parent " + spread_key(100'005).to_string() + " @ " + early.to_string();
  auto ids_of = [](const Result<CausalOrder>& order) {
    return order ? Result<std::vector<id::ObjectId>>(order_ids(order->entries))
                 : Result<std::vector<id::ObjectId>>(fail(order.error()));
  };
  EXPECT_EQ(outcome(ids_of(on(1, events))), first_missing);
  EXPECT_EQ(outcome(ids_of(on(8, events))), first_missing);
  events.insert_or_assign(early, event({}, 1));
  EXPECT_EQ(outcome(ids_of(on(8, events))),
            "Event references missing parent " + spread_key(100'004).to_string() + " @ " + late.to_string());
}

// The listing a checkpoint's decoder hands over for `events`: the IDs in
// ascending order, the causal order's positions by ID, and its parents.
std::shared_ptr<const ListedEvents> listing_of(const EventMap& events) {
  const CausalOrder causal = causal_order(events).value();
  const std::vector<id::ObjectId> ids = order_ids(causal.entries);
  auto listed = std::make_shared<ListedEvents>();
  listed->by_id.resize(ids.size());
  for (std::uint32_t p = 0; p < listed->by_id.size(); ++p) listed->by_id[p] = p;
  std::ranges::sort(listed->by_id, {}, [&](std::uint32_t p) { return ids[p]; });
  std::vector<id::ObjectId> ascending;
  for (const std::uint32_t p : listed->by_id) ascending.push_back(ids[p]);
  listed->ascending_ids = std::make_shared<const AscendingIds>(std::move(ascending));
  listed->parent_offsets = causal.parent_offsets;
  listed->parent_positions = causal.parent_positions;
  listed->spans.resize(ids.size());
  return listed;
}

// A listing names each position's Event as the causal order lists it, and
// finds each Event's position by its ID, from the ascending IDs alone.
TEST(CausalIndex, AListingNamesEachPositionAsTheCausalOrder) {
  std::mt19937 rng(43);
  const EventMap events = random_graph(rng, 70);
  const std::vector<id::ObjectId> order = order_ids(causal_order(events).value().entries);
  const std::shared_ptr<const ListedEvents> listed = listing_of(events);
  ASSERT_EQ(listed->size(), order.size());
  for (std::uint32_t p = 0; p < order.size(); ++p) {
    EXPECT_EQ(listed->id_at(p), order[p]);
    EXPECT_EQ(listed->position(order[p]), p);
  }
  EXPECT_EQ(listed->position(key(999'999)), std::nullopt);
}

// An index restored from a listing answers every question as the index a
// replay builds, whether the questions stay within what it answers without
// building (the Events appended to a closed frontier) or not, before and
// after Events are appended; a frontier that is not the listing's is never
// taken, the index then built at once.
TEST(CausalIndex, ARestoredListingAnswersAsTheBuiltIndex) {
  std::mt19937 rng(41);
  const EventMap events = random_graph(rng, 90);
  const std::shared_ptr<const ListedEvents> listed = listing_of(events);
  CausalIndex built;
  built.rebuild(causal_order(events).value());
  const std::vector<id::ObjectId> frontier = built.frontier();
  const id::ObjectId closed_next = key(700'001);
  const id::ObjectId open_next = key(700'002);
  struct Case {
    const char* name;
    // The parents of the Event appended, none appended when empty.
    std::vector<id::ObjectId> appended_parents;
    // Whether the index stays deferred through the cheap questions.
    bool stays_deferred;
  };
  const std::vector<Case> cases = {
      {"nothing appended", {}, true},
      {"a closed Event appended", frontier, true},
      {"an Event on one old parent", {listed->id_at(3)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CausalIndex restored;
    restored.restore(listed, frontier);
    CausalIndex expected = built;
    ASSERT_TRUE(restored.deferred());
    const id::ObjectId next = c.appended_parents == frontier ? closed_next : open_next;
    if (!c.appended_parents.empty()) {
      restored.append(next, c.appended_parents);
      expected.append(next, c.appended_parents);
    }
    EXPECT_EQ(restored.size(), expected.size());
    EXPECT_EQ(restored.parent_links(), expected.parent_links());
    EXPECT_EQ(restored.frontier(), expected.frontier());
    for (const id::ObjectId& a : *listed->ascending_ids) {
      ASSERT_EQ(restored.position(a), expected.position(a));
      if (!c.appended_parents.empty()) {
        ASSERT_EQ(restored.descends(next, a), expected.descends(next, a));
      }
    }
    EXPECT_EQ(restored.position(key(999'999)), std::nullopt);
    if (!c.appended_parents.empty()) {
      EXPECT_EQ(restored.closed(*restored.position(next)), expected.closed(*expected.position(next)));
    }
    EXPECT_EQ(restored.deferred(), c.stays_deferred);
    // Each position names the Event the built index has there.
    for (std::uint32_t p = 0; p < expected.size(); ++p) ASSERT_EQ(restored.id_at(p), expected.id_at(p));
    EXPECT_EQ(restored.deferred(), c.stays_deferred);
    // Questions of the checkpoint's own Events build it.
    for (const id::ObjectId& d : *listed->ascending_ids)
      for (const id::ObjectId& a : *listed->ascending_ids) ASSERT_EQ(restored.descends(d, a), expected.descends(d, a));
    for (std::uint32_t p = 0; p < expected.size(); ++p) ASSERT_EQ(restored.closed(p), expected.closed(p));
    EXPECT_EQ(restored.antichain(frontier), expected.antichain(frontier));
    EXPECT_EQ(restored.antichain({listed->id_at(0), listed->id_at(5)}), expected.antichain({listed->id_at(0), listed->id_at(5)}));
    EXPECT_FALSE(restored.deferred());
    EXPECT_EQ(restored.frontier(), expected.frontier());
  }

  // A frontier other than the listing's (one naming an Event the listing
  // lacks, one not ascending, none, one naming an Event below the frontier,
  // and as many as the listing's frontier: reversed, one of them an Event
  // the listing lacks, or one below the frontier): built at once, its own
  // frontier then not the one given, for the load to refuse; never taken as
  // the frontier a write extends.
  std::vector<id::ObjectId> unlisted = frontier;
  unlisted.push_back(key(999'999));
  std::vector<id::ObjectId> descending(frontier.rbegin(), frontier.rend());
  descending.push_back(frontier.front());
  ASSERT_NE(frontier, std::vector<id::ObjectId>{listed->id_at(0)});
  ASSERT_GE(frontier.size(), 2u);
  ASSERT_EQ(std::ranges::find(frontier, listed->id_at(0)), frontier.end());
  const std::vector<id::ObjectId> reversed(frontier.rbegin(), frontier.rend());
  std::vector<id::ObjectId> one_unlisted = frontier;
  one_unlisted.back() = key(999'999);
  std::ranges::sort(one_unlisted);
  std::vector<id::ObjectId> one_below = frontier;
  one_below.back() = listed->id_at(0);
  std::ranges::sort(one_below);
  for (const std::vector<id::ObjectId>& wrong : {unlisted, descending, std::vector<id::ObjectId>{},
                                                 std::vector<id::ObjectId>{listed->id_at(0)}, reversed, one_unlisted,
                                                 one_below}) {
    CausalIndex restored;
    restored.restore(listed, wrong);
    EXPECT_FALSE(restored.deferred());
    EXPECT_EQ(restored.frontier(), frontier);
  }

  // With the deferral ignored, a restore builds at once, the given frontier
  // then compared by the load as any other.
  CausalIndex::set_deferred_ignored(true);
  CausalIndex at_once;
  at_once.restore(listed, frontier);
  CausalIndex::set_deferred_ignored(false);
  EXPECT_FALSE(at_once.deferred());
  EXPECT_EQ(at_once.frontier(), frontier);
}

// A snapshot whose index was not built from its order finds its entries by
// search, and an ID of the order that the map lacks has no entry.
TEST(CausalIndex, ASnapshotNeverReplayedFindsItsEntries) {
  LedgerSnapshot snapshot;
  snapshot.events.emplace(key(1), event({}, 1));
  snapshot.events.emplace(key(2), event({key(1)}, 2));
  snapshot.order = std::vector<id::ObjectId>{key(1), key(2), key(3)};
  const std::vector<const EventEntry*> entries = snapshot.entries_in_order();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], &*snapshot.events.find(key(1)));
  EXPECT_EQ(entries[1], &*snapshot.events.find(key(2)));
  EXPECT_EQ(entries[2], nullptr);
}

TEST(EventDescent, WrittenWalksOnPartialMaps) {
  EventMap events;
  events.emplace(key(2), event({key(1)}, 1));  // key(1) is named but not loaded
  events.emplace(key(3), event({key(2)}, 1));
  EXPECT_TRUE(event_descends_from(events, key(7), key(7)));   // itself, even when absent
  EXPECT_FALSE(event_descends_from(events, key(7), key(2)));  // an absent descendant
  EXPECT_TRUE(event_descends_from(events, key(3), key(1)));   // an absent ancestor named as a parent
  EXPECT_TRUE(event_parents_form_antichain(events, {key(3)}));
  EXPECT_FALSE(event_parents_form_antichain(events, {key(1), key(3)}));
  EXPECT_TRUE(event_parents_form_antichain(events, {key(1), key(9)}));  // absent parents break nothing

  const EventGraph graph{events, nullptr};
  EXPECT_EQ(require_causal_ancestors(graph, key(3), key(9), "first", key(8), "second").error().message(),
            "invalid authoritative history: first");
  EXPECT_EQ(require_causal_ancestors(graph, key(3), key(2), "first", key(8), "second").error().message(),
            "invalid authoritative history: second");
  EXPECT_TRUE(require_causal_ancestors(graph, key(3), key(1), "first", key(3), "second"));
}

}  // namespace causal_order_test
}  // namespace
}  // namespace quorl::ledger
