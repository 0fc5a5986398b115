// What every list and show shares: the page-limit and format gates and
// their order against each other and the history lock, the refusal texts,
// empty repositories, the order of records with equal Timestamps and the
// Event list orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ledger/index/protocol.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/lists/actors.hpp"
#include "ledger/lists/changes.hpp"
#include "ledger/lists/evidence.hpp"
#include "ledger/lists/relations.hpp"
#include "ledger/lists/list_lab.hpp"
#include "ledger/lists/runs.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/lists/tags.hpp"

namespace quorl::ledger::test {
namespace {
namespace list_gates_test {

using pagination::ListPageRequest;
using pagination::PageFacts;

constexpr const char* kLimitRefusal = "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100";

// `actual` is the format the repository has, `required` the lowest one the query accepts: a
// repository of format 4 asked for Evidence gives `upgrade_refusal(4, 5)`.
std::string upgrade_refusal(int actual, int required) {
  return "REPOSITORY_UPGRADE_REQUIRED: repository format " + std::to_string(actual) + " must be upgraded to format " +
         std::to_string(required) + " before history operations can be used";
}

// Every page query, by name, over `repo` with `request`; "ok" or the failure.
std::vector<std::pair<std::string, std::string>> page_outcomes(const repository::Repository& repo,
                                                               const ListPageRequest& request) {
  // Runs and Evidence are queried with and without a filter, so a gate missing from only one of
  // the two forms shows up.
  const RunFilter by_mode{.mode = history::RunMode::Normal};
  const EvidenceFilter by_type{.evidence_type = "test"};
  // The queries run one after another while the list is built. A failure becomes text instead of
  // ending the run, so one call reports on them all. The order flag varies between rows, which
  // covers both list orders.
  return {
      {"changes", failure_of(list_changes_page_ordered(repo, std::nullopt, request, false))},
      {"change summaries", failure_of(list_change_summaries_page_ordered(repo, std::nullopt, request, {}, true))},
      {"runs", failure_of(list_runs_page_ordered(repo, {}, request, false))},
      {"filtered runs", failure_of(list_runs_page_ordered(repo, by_mode, request, true))},
      {"run summaries", failure_of(list_run_summaries_page_ordered(repo, by_mode, request, false))},
      {"evidence", failure_of(list_evidence_page_ordered(repo, {}, request, false))},
      {"filtered evidence", failure_of(list_evidence_page_ordered(repo, by_type, request, true))},
      {"evidence summaries", failure_of(list_evidence_summaries_page_ordered(repo, {}, request, {.command = true}, false))},
      {"tags", failure_of(list_tags_page(repo, request))},
      {"relations", failure_of(list_relations_page(repo, {}, request))},
  };
}

// Tries limits just outside the range and both ends of it on every page query.
TEST(ListGates, PageLimitOutsideOneToOneHundredIsRefused) {
  MutationLab lab;
  Road road(lab);
  // 65535 is the largest value the type holds, so this also covers a limit far above the bound.
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{101}, std::uint16_t{65535}})
    for (const auto& [name, outcome] : page_outcomes(lab.repo(), {0, limit, true}))
      EXPECT_EQ(outcome, kLimitRefusal) << name << " " << limit;
  // Both ends belong to the range: 1 and 100 must succeed.
  for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{100}})
    for (const auto& [name, outcome] : page_outcomes(lab.repo(), {0, limit, false}))
      EXPECT_EQ(outcome, "ok") << name << " " << limit;
}

// A refused limit never waits for, or takes, the history lock; an accepted
// one does. This process already holding the lock makes any further
// acquisition fail at once, which shows whether a query tried.
TEST(ListGates, PageLimitIsCheckedBeforeTheLockIsTaken) {
  MutationLab lab;
  // Kept in a named variable so that the lock is held until the test ends; a temporary would be
  // gone before the queries run.
  const HistoryLock held = lock_repository_control_with(lab.repo(), true).value();
  // The expected text comes from a real second attempt, so the test does not depend on how the
  // lock words its refusal.
  const std::string lock_refusal = failure_of(lock_repository_control_with(lab.repo(), false));
  // If the second attempt succeeded, the last loop would expect "ok" and no longer show which
  // queries reach for the lock.
  ASSERT_NE(lock_refusal, "ok");
  // Limit 0 gives the limit refusal although the lock is unavailable, so the limit is judged
  // first. Limit 1 passes that check and then meets the lock.
  for (const auto& [name, outcome] : page_outcomes(lab.repo(), {0, 0, false}))
    EXPECT_EQ(outcome, kLimitRefusal) << name;
  for (const auto& [name, outcome] : page_outcomes(lab.repo(), {0, 1, false}))
    EXPECT_EQ(outcome, lock_refusal) << name;
}

// Changes and Runs need history (format 2) and check the limit first;
// Evidence needs format 5 and checks it before the limit.
TEST(ListGates, FormatGates) {
  HistoryLab lab;
  lab.set_format(1);
  const auto& repo = lab.repo();
  // These ids are well formed but name nothing in the repository. Getting the upgrade refusal
  // instead of a not-found error shows that the format is checked before the lookup.
  const history::ChangeId change = history::ChangeId::from_digest(lab.checkpoint("x").digest);
  const history::RunId run = history::RunId::from_digest(change.digest());
  const history::ActorId actor = history::ActorId::from_digest(change.digest());
  const evidence::EvidenceId evidence = evidence::EvidenceId::from_digest(change.digest());
  // Format 1 and the limit are both wrong here, and the limit refusal wins.
  EXPECT_EQ(failure_of(list_changes_page_ordered(repo, std::nullopt, {0, 0, false}, false)), kLimitRefusal);
  EXPECT_EQ(failure_of(list_runs_page_ordered(repo, {}, {0, 101, false}, false)), kLimitRefusal);
  // Valid limits from here on, so the format is the only reason left to refuse.
  const std::vector<std::pair<std::string, std::string>> history_gated = {
      {"change page", failure_of(list_changes_page_ordered(repo, std::nullopt, {0, 1, false}, false))},
      {"changes", failure_of(list_changes(repo, std::nullopt))},
      {"change summaries", failure_of(list_change_summaries(repo, std::nullopt, {}))},
      {"change show", failure_of(show_change(repo, change))},
      {"runs", failure_of(list_runs(repo, {}))},
      {"run page", failure_of(list_runs_page_ordered(repo, {}, {0, 1, false}, false))},
      {"run show", failure_of(show_run(repo, run))},
      {"actor show", failure_of(show_actor(repo, actor))},
  };
  for (const auto& [name, outcome] : history_gated) EXPECT_EQ(outcome, upgrade_refusal(1, 2)) << name;

  // Format 4 lies between the two gates: enough for Changes, which need 2, and one short for
  // Evidence.
  lab.set_format(4);
  EXPECT_EQ(failure_of(list_changes(lab.repo(), std::nullopt)), "ok");
  // The first row has a refused limit as well, and the format refusal still wins, the reverse of
  // Changes and Runs.
  const std::vector<std::pair<std::string, std::string>> evidence_gated = {
      {"page with a refused limit", failure_of(list_evidence_page_ordered(lab.repo(), {}, {0, 0, false}, false))},
      {"summary page", failure_of(list_evidence_summaries_page_ordered(lab.repo(), {}, {0, 1, false}, {}, true))},
      {"list", failure_of(list_evidence(lab.repo(), {}))},
      {"summaries", failure_of(list_evidence_summaries(lab.repo(), {}, {}))},
      {"show", failure_of(show_evidence(lab.repo(), evidence))},
  };
  for (const auto& [name, outcome] : evidence_gated) EXPECT_EQ(outcome, upgrade_refusal(4, 5)) << name;

  // Relations need format 12 and Tags 13, each checked before the limit,
  // and a Tag name is judged only past the gate.
  lab.set_format(11);
  // Limit 0 is passed on both sides of the gate: at format 11 the format refusal hides it, at
  // format 12 the same call fails on the limit. Tags repeat this with formats 12 and 13.
  EXPECT_EQ(failure_of(list_relations_page(lab.repo(), {}, {0, 0, false})), upgrade_refusal(11, 12));
  lab.set_format(12);
  EXPECT_EQ(failure_of(list_relations_page(lab.repo(), {}, {0, 0, false})), kLimitRefusal);
  EXPECT_EQ(failure_of(list_tags_page(lab.repo(), {0, 0, false})), upgrade_refusal(12, 13));
  // `HEAD` is a reserved name, which comes to light only once the format is high enough.
  EXPECT_EQ(failure_of(show_tag(lab.repo(), "HEAD")), upgrade_refusal(12, 13));
  lab.set_format(13);
  EXPECT_EQ(failure_of(list_tags_page(lab.repo(), {0, 0, false})), kLimitRefusal);
  EXPECT_EQ(failure_of(show_tag(lab.repo(), "HEAD")), "INVALID_ARGUMENT: invalid argument: Tag name `HEAD` is reserved");
}

// The Relation list's bound, shown on a small one: a history of exactly
// the bound loads; one Event more is refused before any Event is read.
TEST(ListGates, ABoundedSnapshotRefusesAHistoryOverItsBound) {
  MutationLab lab;
  Road road(lab);
  // Counted instead of written as a number, so the test still holds when `Road` records more or
  // fewer Events.
  const std::size_t events = lab.events();
  {
    // The bound is inclusive: with n Events, a bound of n loads all n of them.
    const auto within = bounded_list_snapshot(lab.repo(), {events, std::string(kRelationQueryBudget)});
    ASSERT_TRUE(within) << within.error().message();
    EXPECT_EQ(within->snapshot.events.size(), events);
  }
  // With the bound at n - 1 the same history is refused, and the text gives both numbers: n found,
  // n - 1 allowed.
  EXPECT_EQ(failure_of(bounded_list_snapshot(lab.repo(), {events - 1, std::string(kRelationQueryBudget)})),
            "QUERY_LIMIT_EXCEEDED: query bound `query_history_events` is " + std::to_string(events) + ", maximum " +
                std::to_string(events - 1));
}

// No `Road` is built here, so the repository has a history without Events. The queries must answer
// with empty results, not with errors.
TEST(ListGates, RepositoryWithoutEventsListsNothing) {
  MutationLab lab;
  const auto& repo = lab.repo();
  // A count of 0, no next offset, offset 0, 0 returned, limit 100 and not truncated. The count is
  // 0 rather than absent because the requests below ask for it.
  const PageFacts empty{0, std::nullopt, 0, 0, 100, false};
  EXPECT_TRUE(must(list_changes(repo, std::nullopt)).empty());
  EXPECT_TRUE(must(list_runs(repo, {})).empty());
  EXPECT_TRUE(must(list_evidence(repo, {})).evidence.empty());
  EXPECT_TRUE(must(list_evidence_summaries(repo, {.result = "pass"}, {})).empty());
  // The cast to the base compares only the page facts and leaves out the items.
  EXPECT_EQ(static_cast<const PageFacts&>(must(list_changes_page_ordered(repo, std::nullopt, {0, 100, true}, true))),
            empty);
  EXPECT_EQ(static_cast<const PageFacts&>(must(list_runs_page_ordered(repo, {}, {0, 100, true}, false))), empty);
  EXPECT_EQ(static_cast<const PageFacts&>(must(list_evidence_page_ordered(repo, {}, {0, 100, true}, false))), empty);
}

TEST(ActorShow, ShowsRegisteredActorsAndRefusesOthers) {
  // Shared with other users of `shared_lab`, so this test only reads from it.
  const ListLab& f = shared_lab();
  const ActorView bob = must(show_actor(f.repo(), f.bob));
  EXPECT_EQ(bob.actor_id, f.bob);
  EXPECT_EQ(bob.name, "bob");
  EXPECT_EQ(bob.actor_type, "agent");
  // A valid Actor id made from the digest of something else, which no registration in the lab
  // matches.
  const history::ActorId unknown = history::ActorId::from_digest(f.active.digest());
  EXPECT_EQ(failure_of(show_actor(f.repo(), unknown)),
            "ACTOR_NOT_FOUND: Actor " + unknown.to_string() + " is not registered");
}

// Records whose defining Events share one Timestamp: ascending ID
// oldest-first and descending newest-first, in complete lists and pages.
TEST(LedgerListOrder, EqualTimestampsAreOrderedByIdentifier) {
  HistoryLab lab;
  const auto b = lab.basics();
  const history::Timestamp instant = lab.peek_time();
  std::vector<history::ChangeId> changes = {lab.change(b.actor, "one"), lab.change(b.actor, "two")};
  // Both Events get the same instant, so only the ids can decide the order of the two Changes. The
  // Runs and the Evidence are tied in the same way, 10 and 20 seconds later.
  for (const auto& change : changes) lab.emit(history::ChangeCreated{change}, Emit().when(instant));
  std::vector<history::RunId> runs = {lab.run(b.change, b.actor, b.base), lab.run(b.change, b.actor, b.base)};
  const history::Timestamp later = at(instant.seconds + 10);
  for (const auto& run : runs) lab.emit(history::RunStarted{run}, Emit().when(later));
  std::vector<evidence::EvidenceId> evidence = {lab.evidence(b.actor, b.run, b.base),
                                                lab.evidence(b.actor, b.run, b.base)};
  const history::Timestamp latest = at(instant.seconds + 20);
  for (const auto& e : evidence) lab.emit(history::EvidenceAttached{e}, Emit().when(latest));
  // The queries below read the repository, so the emitted Events are stored first.
  lab.store_events();
  // The ids are derived from content and not known beforehand, so sorting them yields the
  // ascending order expected for the tied pairs.
  std::sort(changes.begin(), changes.end());
  std::sort(runs.begin(), runs.end());
  std::sort(evidence.begin(), evidence.end());
  const auto& repo = lab.repo();

  // The expected lists are written oldest first and turned by `apply_list_order`, so [b, c0, c1]
  // becomes [c1, c0, b] for newest first.
  for (bool newest_first : {false, true}) {
    // The basics' own Change and Run come before the tied pairs.
    std::vector<history::ChangeId> want_changes = {b.change, changes[0], changes[1]};
    std::vector<history::RunId> want_runs = {b.run, runs[0], runs[1]};
    std::vector<evidence::EvidenceId> want_evidence = evidence;
    apply_list_order(want_changes, newest_first);
    apply_list_order(want_runs, newest_first);
    apply_list_order(want_evidence, newest_first);

    // The complete lists take no order argument; the caller applies the order afterwards. The
    // pages further down take it as a parameter, and both ways must agree.
    auto all_changes = must(list_changes(repo, std::nullopt));
    auto all_runs = must(list_runs(repo, {}));
    auto all_evidence = must(list_evidence(repo, {})).evidence;
    apply_list_order(all_changes, newest_first);
    apply_list_order(all_runs, newest_first);
    apply_list_order(all_evidence, newest_first);
    EXPECT_EQ(ids_of(all_changes, &ChangeView::change_id), want_changes);
    EXPECT_EQ(ids_of(all_runs, &RunView::run_id), want_runs);
    EXPECT_EQ(ids_of(all_evidence, &EvidenceView::evidence_id), want_evidence);

    // Pages of one item walk the same order.
    std::vector<history::ChangeId> paged_changes;
    std::vector<history::RunId> paged_runs, filtered_runs;
    std::vector<evidence::EvidenceId> paged_evidence;
    // Three Changes and three Runs need offsets 0 to 2. There are only two Evidence records, so
    // the last Evidence page is empty and adds nothing.
    for (std::uint64_t offset = 0; offset < 3; ++offset) {
      for (const auto& v : must(list_changes_page_ordered(repo, std::nullopt, {offset, 1, false}, newest_first)).items)
        paged_changes.push_back(v.change_id);
      for (const auto& v : must(list_runs_page_ordered(repo, {}, {offset, 1, false}, newest_first)).items)
        paged_runs.push_back(v.run_id);
      // All three Runs belong to `b.change`, so the filter removes none and the result must equal
      // the unfiltered pages. This checks that the filtered form sorts alike.
      for (const auto& v :
           must(list_runs_page_ordered(repo, {.change = b.change}, {offset, 1, false}, newest_first)).items)
        filtered_runs.push_back(v.run_id);
      for (const auto& v : must(list_evidence_page_ordered(repo, {.run_id = b.run}, {offset, 1, false}, newest_first))
                               .items)
        paged_evidence.push_back(v.evidence_id);
    }
    EXPECT_EQ(paged_changes, want_changes) << newest_first;
    EXPECT_EQ(paged_runs, want_runs) << newest_first;
    EXPECT_EQ(filtered_runs, want_runs) << newest_first;
    EXPECT_EQ(paged_evidence, want_evidence) << newest_first;
  }
}

// Oldest-first is the causal order; newest-first sorts by Timestamp, so an
// Event stamped before its parent comes after it in both.
TEST(LedgerListOrder, EventOrders) {
  HistoryLab lab;
  const auto b = lab.basics();
  const history::ChangeId early = lab.change(b.actor, "stamped early");
  // Emitted after the basics but stamped 100 seconds before the epoch of the lab, so its time
  // contradicts its place in the history.
  const id::ObjectId child = lab.emit(history::ChangeCreated{early}, Emit().when(at(kEpoch - 100)));
  const LedgerSnapshot snapshot = must(lab.replay());
  // Parents come before children here, whatever their Timestamps say.
  const std::vector<id::ObjectId> causal = {b.registration, b.creation, b.start, child};
  EXPECT_EQ(event_ids_for_list_order(snapshot, false), causal);
  // Not the reverse of the causal list: the three basics turn round, while the child stays last
  // because its Timestamp is the oldest. Reversing the oldest-first list would put it at the
  // front.
  EXPECT_EQ(event_ids_for_list_order(snapshot, true),
            (std::vector<id::ObjectId>{b.start, b.creation, b.registration, child}));
}

// The summary lists and the pages of a filter replay history and never
// read, check or rebuild `index.db`, even when it is unreadable.
TEST(ListSources, SnapshotQueriesLeaveTheIndexAlone) {
  MutationLab lab;
  Road road(lab);
  const std::string index = lab.repo().control_path + "/index.db";
  // Not a valid database, so a query that opened the index would fail or replace the file.
  repository::test_support::write_file(index, "not a database");
  const RunFilter by_change{.change = road.change};
  const EvidenceFilter by_run{.run_id = road.run};
  // The queries have all run by the time this list is complete, so the file read at the end
  // reflects every one of them.
  const std::vector<std::pair<std::string, std::string>> outcomes = {
      {"change summaries", failure_of(list_change_summaries(lab.repo(), std::nullopt, {}))},
      {"change page", failure_of(list_changes_page_ordered(lab.repo(), std::nullopt, {0, 10, true}, false))},
      {"change summary page",
       failure_of(list_change_summaries_page_ordered(lab.repo(), std::nullopt, {0, 10, true}, {}, true))},
      {"filtered run page", failure_of(list_runs_page_ordered(lab.repo(), by_change, {0, 10, false}, false))},
      {"filtered run summary page",
       failure_of(list_run_summaries_page_ordered(lab.repo(), by_change, {0, 10, false}, true))},
      {"filtered evidence summaries", failure_of(list_evidence_summaries(lab.repo(), by_run, {}))},
      {"filtered evidence page", failure_of(list_evidence_page_ordered(lab.repo(), by_run, {0, 10, false}, false))},
  };
  for (const auto& [name, outcome] : outcomes) EXPECT_EQ(outcome, "ok") << name;
  // Unchanged content shows that none of the queries rebuilt the index; their "ok" alone would
  // not, since a rebuild also ends in success.
  EXPECT_EQ(repository::test_support::read_file(index), "not a database");
}

// The queries served by the index-backed sources verify `index.db` against
// the replayed history and rebuild one that is damaged, before answering.
TEST(ListSources, IndexBackedQueriesRepairADamagedIndex) {
  MutationLab lab;
  Road road(lab);
  const std::string index = lab.repo().control_path + "/index.db";
  // Stored as functions so that each query runs only after the index has been damaged for it. Run
  // while the list is built, the first would repair the file and the others would meet a good one.
  const std::vector<std::pair<std::string, std::function<std::string()>>> queries = {
      {"complete change list", [&] { return failure_of(list_changes(lab.repo(), std::nullopt)); }},
      {"filtered complete run list", [&] { return failure_of(list_runs(lab.repo(), RunFilter{.change = road.change})); }},
      {"change show", [&] { return failure_of(show_change(lab.repo(), road.change)); }},
      {"run show", [&] { return failure_of(show_run(lab.repo(), road.run)); }},
      {"actor show", [&] { return failure_of(show_actor(lab.repo(), road.actor)); }},
  };
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    // Damaged again in every round, because the query before has just rebuilt it.
    repository::test_support::write_file(index, "not a database");
    EXPECT_EQ(query(), "ok");
    // The query must have replaced the file, not merely worked around it, and `query_index` must
    // then accept the new one.
    EXPECT_NE(repository::test_support::read_file(index), "not a database");
    EXPECT_EQ(failure_of(query_index(lab.repo())), "ok");
  }
}

// An Evidence whose Run the snapshot lacks fails the ordering, also when
// the filter would have left it out.
TEST(ListSources, EvidenceWithoutItsRunFailsTheOrder) {
  HistoryLab lab;
  const auto b = lab.basics();
  const auto [other_run, other_start] = second_run(lab, b, false);
  // Belongs to `other_run`, which exists while the history is replayed, so the replay itself
  // succeeds. It becomes an orphan only through the erase below.
  const evidence::EvidenceId orphan = lab.evidence(b.actor, other_run, b.base);
  lab.emit(history::EvidenceAttached{orphan});
  const evidence::EvidenceId kept = lab.evidence(b.actor, b.run, b.base);
  lab.emit(history::EvidenceAttached{kept});
  LedgerSnapshot snapshot = must(lab.replay());
  // With the snapshot still whole, the filter drops the Evidence of the other Run and keeps one.
  // This sets the baseline for the same call after the erase.
  EXPECT_EQ(must(ordered_evidence_ids(snapshot, {.run_id = b.run})), std::vector<evidence::EvidenceId>{kept});
  // Erased from the snapshot in memory only; the Evidence that refers to the Run stays.
  snapshot.runs.erase(other_run);
  // The filter asks for `b.run` and would drop the orphan, yet the ordering fails. The Run of an
  // Evidence is therefore looked up before the filter applies, and one missing Run fails the whole
  // result.
  EXPECT_EQ(failure_of(ordered_evidence_ids(snapshot, {.run_id = b.run})),
            "INVALID_HISTORY: invalid authoritative history: Evidence " + orphan.to_string() +
                " Run disappeared from projection");
}

}  // namespace list_gates_test
}  // namespace
}  // namespace quorl::ledger::test
