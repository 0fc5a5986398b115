// The pages and shows read from the rows of an installed index answer what
// the strict lists answer from the replayed history: every filter, both
// orders, pages at the start, the middle and past the end, exact counts, bad
// limits and missing records, over histories whose Timestamps advance,
// repeat (ties ordered by ID) and run against causality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/formats.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/coordination_rows.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/lists/candidates.hpp"
#include "ledger/lists/evidence.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/intents.hpp"
#include "ledger/lists/leases.hpp"
#include "ledger/lists/relations.hpp"
#include "ledger/lists/runs.hpp"
#include "ledger/lists/selections.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/scaled_history.hpp"

namespace quorl::ledger {
namespace {
namespace indexed_lists_test {

using pagination::ListPageRequest;
using test::at;
using test::kEpoch;

// 2096, long after any run of these tests.
constexpr std::int64_t kFuture = 4'000'000'000;

// How the lab's Timestamps run.
struct Clock {
  // Becomes the suffix of each test's name at the end of the file, so it has to be unique and made
  // of letters, digits and underscores.
  const char* name;
  // Maps a running number to a Timestamp. When it is null, SetUp leaves the lab's own clock in
  // place.
  std::function<history::Timestamp(std::uint64_t)> rule;
};

// With the second rule, numbers 0 to 6 all give kFuture and 7 gives kFuture + 1, because n / 7
// drops the remainder.
const Clock kClocks[] = {
    {"one_second_per_event", nullptr},
    // Seven Events share each second, so records of one kind tie on their
    // Timestamps and are ordered by ID alone; in the future, so that Leases
    // are still active when the lists judge them.
    {"seven_events_a_second", [](std::uint64_t n) { return at(kFuture + static_cast<std::int64_t>(n / 7)); }},
    // Every third Event is stamped before its parents, and of every 60 Events
    // the last 30 before most of the first 30, so the causal order and the
    // time order disagree, for records some way apart too. Never more than a
    // minute back, which a Lease renewal must still extend.
    {"against_causality",
     [](std::uint64_t n) {
       // Signed on purpose: the offsets below go under zero for small n, and unsigned arithmetic
       // would wrap.
       const auto i = static_cast<std::int64_t>(n);
       // Number 2 gives kEpoch + 2 but 3 gives kEpoch + 1, one second earlier. Number 29 gives
       // kEpoch + 29 and 30 gives kEpoch + 30 - 2 - 50, that is kEpoch - 22. The largest step back
       // from i is 52 seconds, which keeps within the minute named above.
       return at(kEpoch + i - (n % 3 == 0 ? 2 : 0) - (n % 60 >= 30 ? 50 : 0));
     }},
};

// Turns an outcome into text, so that two results of the same type can be compared without
// touching their values and a mismatch prints both sides. A failure contains ": " and so can't be
// mistaken for "ok".
template <class T>
std::string describe(const Result<T>& r) {
  if (r) return "ok";
  return std::string(r.error().code()) + ": " + r.error().message();
}

// Both succeed with equal values, or both fail with the same code and text.
template <class T>
void expect_same(const Result<T>& strict, const Result<T>& indexed, const std::string& where) {
  // Once the texts agree, either both hold a value or neither does, which makes it enough to test
  // `strict` before both are dereferenced. A failed ASSERT leaves only this function, so the
  // caller goes on to the next page.
  ASSERT_EQ(describe(strict), describe(indexed)) << where;
  if (strict) {
    EXPECT_TRUE(*strict == *indexed) << where;
  }
}

// The value of a read the comparison needs, or the test's failure.
template <class T>
T must(Result<T> r, const std::string& what) {
  // ADD_FAILURE is used because the ASSERT macros return without a value and can't stand in a
  // function that returns T.
  if (!r) ADD_FAILURE() << what << ": " << describe(r);
  return std::move(r).value();
}

// The pages every filter and order is read at, for a list of `total` items.
std::vector<ListPageRequest> pages_of(std::uint64_t total) {
  // For a total of 7 the offsets are 0, 3, 0, 7 and the largest 64-bit value, then 6. The largest
  // one makes offset + limit overflow if a read adds them carelessly, and the offset equal to the
  // total asks for the first item that does not exist.
  std::vector<ListPageRequest> pages{
      {.offset = 0, .limit = 3, .count = true},
      {.offset = total / 2, .limit = 3, .count = false},
      {.offset = 0, .limit = 100, .count = false},
      {.offset = total, .limit = 1, .count = true},
      {.offset = std::numeric_limits<std::uint64_t>::max(), .limit = 2, .count = true},
  };
  // The last item alone, under a limit far wider than what is left. The guard matters because
  // total - 1 would wrap around for an empty list.
  if (total > 0) pages.push_back({.offset = total - 1, .limit = 100, .count = false});
  return pages;
}

// One limit below and one above the range 1 to 100. Both reads are asked, so the indexed one has
// to refuse with the strict one's code and text, which are not spelled out here.
const ListPageRequest kBadLimits[] = {{.offset = 0, .limit = 0, .count = false},
                                      {.offset = 0, .limit = 101, .count = true}};

// Builds a fresh repository for each test and clock, and keeps the replayed snapshot beside it.
// The tests draw filter values from snapshot_, then compare a strict read of repo() with an
// indexed read over the connection from open(). An Event that both should see has to be stored in
// SetUp, before the index is queried.
class IndexedListsTest : public ::testing::TestWithParam<Clock> {
 protected:
  void SetUp() override {
    // Has to come before the first Event is made, since the rule decides the Timestamps of the
    // whole history.
    if (GetParam().rule) lab_.set_clock(GetParam().rule);
    history_ = test::build_scaled_history(lab_, formats::kCurrent, 420);
    // Runs after history_ is set, because it uses its lead and main Checkpoint, and before
    // query_index, so that the held Leases are part of the snapshot.
    hold_leases();
    auto built = query_index(repo());
    // Stops SetUp before `built` is dereferenced on a failure.
    ASSERT_TRUE(built) << built.error().message();
    // Only the snapshot is kept. This connection is closed at once, and each test that reads rows
    // opens its own.
    snapshot_ = std::move(built->snapshot);
    (void)built->connection.close();
  }

  const repository::Repository& repo() { return lab_.repo(); }

  // Every Lease of the scaled history is released; a Run of a new Change
  // acquires two more and keeps them, active or expired as the clock says.
  void hold_leases() {
    // Remembers which Events the lab already had, so that the loop at the end stores just the ones
    // added here.
    std::set<id::ObjectId> stored_before;
    for (const auto& [event_id, event] : lab_.events()) stored_before.insert(event_id);
    const history::ActorId& lead = history_->lead;
    const history::ChangeId change = lab_.change(lead, "held objective");
    lab_.emit(history::ChangeCreated{change});
    const history::RunId run = lab_.run(change, lead, history_->main_checkpoint);
    lab_.emit(history::RunStarted{run});
    // The two scopes lie in separate directories, so the exclusive Lease does not overlap the
    // advisory one. Each expires sixty seconds after the lab's next Timestamp: under the clock set
    // in the future both are still active when the lists judge them.
    for (const auto& [mode, scope] : {std::pair{lease::LeaseMode::Advisory, "held/a/**"},
                                      std::pair{lease::LeaseMode::Exclusive, "held/b/**"}})
      lab_.emit(history::LeaseAcquired{lab_.lease(lead, run, mode, scope, at(lab_.peek_time().seconds + 60))});
    // Four new Events: the Change created, the Run started and two Leases acquired. The check also
    // catches an emitted Event whose ID was there before.
    ASSERT_EQ(lab_.events().size(), stored_before.size() + 4);
    for (const auto& [event_id, event] : lab_.events()) {
      if (stored_before.contains(event_id)) continue;
      // Emitting records an Event in the lab's own map; putting the object here is what brings it
      // into the repository that the strict reads and the index work from.
      auto stored = repo().objects.put(object::Object(event));
      ASSERT_TRUE(stored) << stored.error().message();
    }
  }

  // The installed index, opened under the shared lock as a reader of the
  // proven index opens it. The lock is released at once: the strict reads
  // compared with it take the history lock themselves, which one process may
  // hold only once, and nothing writes meanwhile; the connection keeps
  // reading the file it opened.
  struct Opened {
    sql::Connection connection;
  };
  Opened open() {
    // The lock lives until the return expression below is done, because opening the index needs
    // the directory it holds. Its destructor then releases it before the caller starts a strict
    // read.
    const HistoryLock lock = must(lock_repository_control_with(repo(), false), "shared lock");
    return Opened{must(open_index_read_only(repo().control_path, lock.directory()), "index")};
  }

  // Runs `check(request, where)` over every page of a list of `total` items
  // and over the bad limits.
  template <class Check>
  void every_page(std::uint64_t total, const std::string& where, Check&& check) {
    // Adds the offset, limit and counting to `where`, so that a failure deep in the nested loops
    // names the exact page.
    for (const ListPageRequest& request : pages_of(total))
      check(request, where + " offset " + std::to_string(request.offset) + " limit " + std::to_string(request.limit) +
                         (request.count ? " counted" : ""));
    for (const ListPageRequest& request : kBadLimits) check(request, where + " limit " + std::to_string(request.limit));
  }

  // The result has three or four entries, and callers rely on index 1 being the middle one.
  // Entries can repeat when there are few Changes, which only repeats a filter.
  std::vector<history::ChangeId> some_changes() const {
    // The first, a middle one and the last, and one without any Run.
    std::vector<history::ChangeId> all;
    for (const auto& [change_id, record] : snapshot_.changes) all.push_back(change_id);
    // With 7 Changes these are indexes 0, 3 and 6. front() and back() need at least one Change,
    // which hold_leases provides.
    std::vector<history::ChangeId> out{all.front(), all[all.size() / 2], all.back()};
    // Collects the Change of each Run first, so the loop below can find a Change that no Run
    // names. A filter on it selects no Runs, yet the Change exists.
    std::set<history::ChangeId> with_runs;
    for (const auto& [run_id, record] : snapshot_.runs) with_runs.insert(record.run.change());
    for (const history::ChangeId& change_id : all)
      if (!with_runs.contains(change_id)) {
        // One such Change is enough. If each Change has a Run, nothing is added and three entries
        // remain.
        out.push_back(change_id);
        break;
      }
    return out;
  }
  // The first and last Actor in the snapshot's order, the same one twice if there is only one. The
  // lists that take an Actor filter are all tried with both.
  std::vector<history::ActorId> some_actors() const {
    std::vector<history::ActorId> all;
    for (const auto& [actor_id, record] : snapshot_.actors) all.push_back(actor_id);
    return {all.front(), all.back()};
  }
  // Needs at least one Run for which is_candidate() holds, since front() of an empty vector is
  // undefined.
  std::vector<history::RunId> some_candidate_runs() const {
    std::vector<history::RunId> all;
    for (const auto& [run_id, record] : snapshot_.runs)
      if (record.is_candidate()) all.push_back(run_id);
    return {all.front(), all[all.size() / 2], all.back()};
  }

  test::HistoryLab lab_;
  std::optional<test::ScaledHistory> history_;
  // The replayed state as SetUp left it. The tests only read it, so references and iterators into
  // it stay valid for a whole test.
  LedgerSnapshot snapshot_;
};

// Reads the unpaged strict list once per filter to learn its length, then compares full pages and
// summaries at the offsets derived from that length, in both orders.
TEST_P(IndexedListsTest, RunPagesAndShowsEqualTheStrictOnes) {
  // Starts with one empty filter, which leaves the list unrestricted. The later entries set one
  // field each, and the last two set a pair, where both conditions have to hold.
  std::vector<RunFilter> filters{{}};
  for (const history::RunMode mode : {history::RunMode::Normal, history::RunMode::Speculative})
    filters.push_back({.mode = mode});
  for (const RunStatus status : {RunStatus::Active, RunStatus::Completed, RunStatus::Failed})
    filters.push_back({.status = status});
  for (const history::ChangeId& change : some_changes()) filters.push_back({.change = change});
  for (const history::ActorId& actor : some_actors()) filters.push_back({.actor = actor});
  filters.push_back({.status = RunStatus::Completed, .actor = some_actors().front()});
  filters.push_back({.mode = history::RunMode::Normal, .change = some_changes()[1]});

  const Opened index = open();
  for (const RunFilter& filter : filters) {
    // The length only places the pages. Whether a count is right is judged by comparing the two
    // page reads, not against this number.
    const std::uint64_t total = must(list_runs(repo(), filter), "runs").size();
    // The label's number is the filter's position in the vector, found by subtracting pointers.
    // That works only because `filter` is a reference to the element and not a copy.
    for (const bool newest_first : {false, true})
      every_page(total, "runs " + std::to_string(&filter - filters.data()) + (newest_first ? " newest" : " oldest"),
                 [&](const ListPageRequest& request, const std::string& where) {
                   expect_same(list_runs_page_ordered(repo(), filter, request, newest_first),
                               indexed_runs_page(index.connection, filter, request, newest_first), where);
                   expect_same(list_run_summaries_page_ordered(repo(), filter, request, newest_first),
                               indexed_run_summaries_page(index.connection, filter, request, newest_first),
                               where + " summaries");
                 });
  }
  // The first and last Run by ID, and one made after the index was read whose RunStarted Event is
  // never emitted. For that one the two reads must fail alike.
  const history::RunId shown[] = {snapshot_.runs.begin()->first, snapshot_.runs.rbegin()->first,
                                  lab_.run(some_changes().front(), history_->lead, history_->main_checkpoint)};
  for (const history::RunId& run_id : shown)
    expect_same(show_run(repo(), run_id), indexed_run(index.connection, run_id), "show " + run_id.to_string());
}

// These page functions take no order argument, so each filter goes through the pages once.
TEST_P(IndexedListsTest, CandidatePagesEqualTheStrictOnes) {
  std::vector<CandidateFilter> filters{{}};
  for (const CandidateStatus status :
       {CandidateStatus::Proposed, CandidateStatus::Accepted, CandidateStatus::Unselected, CandidateStatus::Rejected,
        CandidateStatus::Superseded})
    filters.push_back({.status = status});
  for (const history::ChangeId& change : some_changes()) filters.push_back({.change_id = change});
  for (const history::ActorId& actor : some_actors()) filters.push_back({.actor_id = actor});
  // Joins a status, which depends on decisions about the Run, with an Actor, so a read that
  // applies just one of the two conditions gives different pages.
  filters.push_back({.status = CandidateStatus::Accepted, .actor_id = some_actors().front()});

  const Opened index = open();
  for (const CandidateFilter& filter : filters) {
    const std::uint64_t total = must(list_candidates(repo(), filter), "candidates").candidates.size();
    every_page(total, "candidates " + std::to_string(&filter - filters.data()),
               [&](const ListPageRequest& request, const std::string& where) {
                 expect_same(list_candidates_page(repo(), filter, request),
                             indexed_candidates_page(index.connection, filter, request), where);
                 // The expanded form is compared as well, since it has to fill more fields from
                 // the rows without changing the selection.
                 for (const bool expand : {false, true})
                   expect_same(list_candidate_summaries_page(repo(), filter, request, expand),
                               indexed_candidate_summaries_page(index.connection, filter, request, expand),
                               where + (expand ? " expanded" : " summaries"));
               });
  }
}

TEST_P(IndexedListsTest, SelectionPagesAndShowsEqualTheStrictOnes) {
  std::vector<SelectionFilter> filters{{}};
  for (const history::ChangeId& change : some_changes()) filters.push_back({.change_id = change});
  for (const history::RunId& run : some_candidate_runs()) filters.push_back({.candidate_run_id = run});
  for (const history::ActorId& actor : some_actors()) filters.push_back({.decision_actor_id = actor});
  filters.push_back({.change_id = some_changes()[1], .decision_actor_id = some_actors().front()});
  // Nothing expanded and everything expanded: the first shows that parts left out are left out
  // alike, the second that each part is read back equal.
  const SelectionExpansions expansions[] = {{},
                                            {.observed_candidates = true,
                                             .evaluated_candidates = true,
                                             .criteria = true,
                                             .evidence = true,
                                             .rationales = true,
                                             .mutation = true}};

  const Opened index = open();
  for (const SelectionFilter& filter : filters) {
    const std::uint64_t total = must(list_selections(repo(), filter), "selections").selections.size();
    for (const bool newest_first : {false, true})
      every_page(
          total, "selections " + std::to_string(&filter - filters.data()) + (newest_first ? " newest" : " oldest"),
          [&](const ListPageRequest& request, const std::string& where) {
            expect_same(list_selections_page_ordered(repo(), filter, request, newest_first),
                        indexed_selections_page(index.connection, filter, request, newest_first), where);
            // The expansions are tried inside each page and order, so cutting the page and loading
            // the extra parts are checked together.
            for (const SelectionExpansions& expand : expansions)
              expect_same(list_selection_summaries_page_ordered(repo(), filter, request, expand, newest_first),
                          indexed_selection_summaries_page(index.connection, filter, request, expand, newest_first),
                          where + " summaries");
          });
  }
  // Both kinds of acceptance, an Event that is none, an Event outside the
  // history and an identifier of another kind.
  std::optional<id::ObjectId> legacy;
  std::optional<id::ObjectId> selected;
  // Goes through the Events in the snapshot's order and keeps the first acceptance of each kind;
  // the tests on `legacy` and `selected` stop later ones from replacing it.
  for (const id::ObjectId& event_id : snapshot_.order) {
    const history::EventPayload& payload = semantic_payload(snapshot_.events.at(event_id));
    if (!legacy && payload.get_if<history::ChangeAccepted>()) legacy = event_id;
    if (!selected && payload.get_if<history::ChangeSelected>()) selected = event_id;
  }
  // Both are dereferenced just below, so a history that lacks either kind has to stop the test
  // here.
  ASSERT_TRUE(legacy && selected);
  std::vector<id::ObjectId> shown{*legacy, *selected};
  shown.push_back(snapshot_.order.front());
  // make_event builds the Event without emitting it, so its ID is real but absent from the history
  // and the index.
  shown.push_back(lab_.make_event(history::ActorRegistered{lab_.actor("outsider")}).id());
  // A Checkpoint's ID has the same C++ type as an Event's, so only the lookup can tell that it
  // names no acceptance.
  shown.push_back(history_->main_checkpoint);
  for (const id::ObjectId& event_id : shown)
    expect_same(show_selection(repo(), event_id), indexed_selection(index.connection, event_id),
                "show " + event_id.to_string());
}

TEST_P(IndexedListsTest, EvidencePagesAndShowsEqualTheStrictOnes) {
  std::vector<EvidenceFilter> filters{{}};
  // Sets, so that each result and type found in the history gives one filter, however many
  // Evidence records share it.
  std::set<std::string> results;
  std::set<std::string> types;
  // These two grow together, one entry per Evidence record, so the same position in both belongs
  // to the same record. Repeated values are kept.
  std::vector<id::ObjectId> checkpoints;
  std::vector<history::RunId> runs;
  for (const auto& [evidence_id, record] : snapshot_.evidence) {
    results.insert(record.evidence.result());
    types.insert(record.evidence.type());
    checkpoints.push_back(record.evidence.checkpoint());
    runs.push_back(record.evidence.run());
  }
  for (const std::string& result : results) filters.push_back({.result = result});
  // Pairs each type with the first result in string order. A pair that no Evidence has is still a
  // useful case: both reads must then give the same empty page.
  for (const std::string& type : types) filters.push_back({.evidence_type = type, .result = *results.begin()});
  filters.push_back({.evidence_type = "absent"});
  filters.push_back({.checkpoint_id = checkpoints[checkpoints.size() / 2]});
  // An Event's ID in the Checkpoint field is a valid identifier of another kind of object, and the
  // two reads must treat it alike.
  filters.push_back({.checkpoint_id = history_->main_event});
  filters.push_back({.run_id = runs.front()});
  for (const history::ChangeId& change : some_changes()) filters.push_back({.change_id = change});
  for (const history::ActorId& actor : some_actors()) filters.push_back({.producer_actor_id = actor});

  const Opened index = open();
  for (const EvidenceFilter& filter : filters) {
    const std::uint64_t total = must(list_evidence(repo(), filter), "evidence").evidence.size();
    for (const bool newest_first : {false, true})
      every_page(total, "evidence " + std::to_string(&filter - filters.data()) + (newest_first ? " newest" : " oldest"),
                 [&](const ListPageRequest& request, const std::string& where) {
                   expect_same(list_evidence_page_ordered(repo(), filter, request, newest_first),
                               indexed_evidence_page(index.connection, filter, request, newest_first), where);
                   for (const bool command : {false, true})
                     expect_same(list_evidence_summaries_page_ordered(repo(), filter, request, {.command = command},
                                                                      newest_first),
                                 indexed_evidence_summaries_page(index.connection, filter, request,
                                                                 {.command = command}, newest_first),
                                 where + " summaries");
                 });
  }
  const evidence::EvidenceId first = snapshot_.evidence.begin()->first;
  // Made in the lab from a Run and Checkpoint that exist, but no Event attaches it, so both shows
  // have to answer for an unattached ID in the same way.
  const evidence::EvidenceId never_attached = lab_.evidence(history_->lead, runs.front(), checkpoints.front());
  for (const evidence::EvidenceId& evidence_id : {first, never_attached})
    expect_same(show_evidence(repo(), evidence_id), indexed_evidence(index.connection, evidence_id),
                "show " + evidence_id.to_string());
}

// A Lease's status depends on the moment it is judged, so the strict read runs first and the
// indexed read is given that same instant.
TEST_P(IndexedListsTest, LeasePagesAndInspectionsEqualTheStrictOnes) {
  // LeaseFilter holds no defaults, so each filter starts empty and is set.
  std::vector<LeaseFilter> filters(1);
  // `set` is a generic parameter, so each call can pass its own lambda that fills the fields it
  // wants in a new filter.
  auto add = [&](auto set) {
    LeaseFilter filter;
    set(filter);
    filters.push_back(filter);
  };
  for (const LeaseStatus status : {LeaseStatus::Active, LeaseStatus::Released, LeaseStatus::Expired})
    add([&](LeaseFilter& f) { f.status = status; });
  for (const lease::LeaseMode mode : {lease::LeaseMode::Advisory, lease::LeaseMode::Exclusive})
    add([&](LeaseFilter& f) { f.mode = mode; });
  for (const history::ChangeId& change : some_changes()) add([&](LeaseFilter& f) { f.change_id = change; });
  for (const history::ActorId& actor : some_actors()) add([&](LeaseFilter& f) { f.actor_id = actor; });
  // Takes the Run of a recorded Lease, so the Run part of the filter is known to match at least
  // that Lease before the status is applied.
  add([&](LeaseFilter& f) {
    f.run_id = snapshot_.leases.begin()->second.lease.run();
    f.status = LeaseStatus::Released;
  });

  const Opened index = open();
  for (const LeaseFilter& filter : filters) {
    // Judged a little earlier than the pages below. A Lease that expires in between may change the
    // true length, which merely moves the offsets, as the pages are compared with each other.
    const std::uint64_t total = must(list_leases(repo(), filter), "leases").leases.size();
    every_page(total, "leases " + std::to_string(&filter - filters.data()),
               [&](const ListPageRequest& request, const std::string& where) {
                 const Result<LeasePageView> strict = list_leases_page(repo(), filter, request);
                 // When the strict read fails there is no instant to reuse. at(0) then only fills
                 // the argument, since just the code and text of the failures are compared.
                 const history::Timestamp now = strict ? strict->evaluated_at : at(0);
                 const Result<LeasePageView> indexed = indexed_leases_page(index.connection, filter, request, now);
                 ASSERT_EQ(describe(strict), describe(indexed)) << where;
                 if (strict) {
                   // Compares the page without evaluated_at, because that instant was handed from
                   // one read to the other.
                   EXPECT_TRUE(strict->page == indexed->page) << where;
                 }
               });
  }
  // The last entry is a Lease that no Event acquires, so both inspections have to fail with the
  // same text.
  const lease::LeaseId shown[] = {snapshot_.leases.begin()->first, snapshot_.leases.rbegin()->first,
                                  lab_.lease(history_->lead, snapshot_.runs.begin()->first, lease::LeaseMode::Advisory,
                                             "never/acquired", at(kEpoch + 60))};
  for (const lease::LeaseId& lease_id : shown) {
    const Result<LeaseInspection> strict = inspect_lease(repo(), lease_id);
    const Result<LeaseInspection> indexed =
        indexed_lease(index.connection, lease_id, strict ? strict->evaluated_at : at(0));
    ASSERT_EQ(describe(strict), describe(indexed)) << lease_id.to_string();
    if (strict) {
      EXPECT_TRUE(strict->lease == indexed->lease) << lease_id.to_string();
    }
  }
}

// The status filter judges each Lease at the given instant as the strict
// page does (released once its release is recorded, else active until its
// expiry, else expired): a nanosecond before its expiry, at it and after it.
TEST_P(IndexedListsTest, LeaseStatusFilterJudgesAtTheGivenInstant) {
  const Opened index = open();
  // These rows carry the release and expiry but no status, so the test can judge each Lease itself
  // at an instant of its choosing.
  const std::vector<IndexedLeaseView> all = must(read_indexed_lease_views(index.connection), "lease rows");
  const ListPageRequest whole{.offset = 0, .limit = 100, .count = true};
  // The expiries of the Leases never released, where the instant decides.
  std::vector<history::Timestamp> expiries;
  // Takes at most three expiries, which bounds the work to 3 expiries, 3 instants and 3 statuses,
  // 27 pages.
  for (const IndexedLeaseView& view : all)
    if (!view.released_at && expiries.size() < 3) expiries.push_back(view.expires_at);
  // Without an unreleased Lease the loops below would run zero times and the test would pass
  // without checking anything. hold_leases leaves two.
  ASSERT_FALSE(expiries.empty());
  for (const history::Timestamp& expiry : expiries) {
    // For an expiry at 50 s and 0 ns the instants are 49 s and 999,999,999 ns, the expiry itself,
    // and 50 s and 1 ns. The conditions borrow from or carry into the seconds, so the nanoseconds
    // stay between 0 and 999,999,999.
    const history::Timestamp instants[] = {
        expiry.nanoseconds > 0 ? at(expiry.seconds, expiry.nanoseconds - 1) : at(expiry.seconds - 1, 999'999'999),
        expiry,
        expiry.nanoseconds < 999'999'999 ? at(expiry.seconds, expiry.nanoseconds + 1) : at(expiry.seconds + 1, 0)};
    for (const history::Timestamp& now : instants)
      for (const LeaseStatus status : {LeaseStatus::Active, LeaseStatus::Released, LeaseStatus::Expired}) {
        std::vector<LeaseView> expected;
        for (const IndexedLeaseView& view : all) {
          // The release is tested first, so a released Lease never counts as expired. The
          // comparison is strict: at the expiry itself `now < view.expires_at` is false and the
          // Lease is already expired.
          const LeaseStatus judged = view.released_at        ? LeaseStatus::Released
                                     : now < view.expires_at ? LeaseStatus::Active
                                                             : LeaseStatus::Expired;
          // Appending in row order makes `expected` follow the order of `all`, which the page has
          // to share for the comparison below to hold.
          if (judged == status) expected.push_back(view.evaluate(now));
        }
        LeaseFilter filter;
        filter.status = status;
        const LeasePageView page = must(indexed_leases_page(index.connection, filter, whole, now), "leases");
        // Compared before the trimming below, because the count covers all matching Leases and not
        // just those on the page.
        EXPECT_EQ(page.page.count, expected.size());
        // A page holds at most 100 items, so 120 matches would be cut to the first 100 before the
        // items are compared.
        if (expected.size() > whole.limit) expected.erase(expected.begin() + whole.limit, expected.end());
        EXPECT_TRUE(page.page.items == expected) << as_str(status) << " at " << now.seconds << "." << now.nanoseconds;
      }
  }
}

TEST_P(IndexedListsTest, IntentPagesEqualTheStrictOnes) {
  std::vector<IntentFilter> filters{{}};
  for (const IntentReservationStatus status :
       {IntentReservationStatus::Active, IntentReservationStatus::Released, IntentReservationStatus::Ended})
    filters.push_back({.status = status});
  for (const history::ChangeId& change : some_changes()) filters.push_back({.change_id = change});
  for (const history::ActorId& actor : some_actors()) filters.push_back({.actor_id = actor});
  std::set<std::string> operations;
  std::set<std::string> tags;
  // Gathers the operations and tags in use, once each. A reservation can carry several tags, and a
  // filter on any of them has to find it.
  for (const auto& [reservation_id, record] : snapshot_.intent_reservations) {
    operations.insert(record.reservation.operation());
    tags.insert(record.reservation.tags().begin(), record.reservation.tags().end());
  }
  for (const std::string& operation : operations) filters.push_back({.operation = operation});
  for (const std::string& tag : tags) filters.push_back({.tag = tag});
  filters.push_back({.operation = "absent"});
  // The Run comes from a recorded reservation, so whether that reservation appears depends on its
  // status alone.
  filters.push_back({.run_id = snapshot_.intent_reservations.begin()->second.reservation.run(),
                     .status = IntentReservationStatus::Released});
  filters.push_back({.change_id = some_changes()[1], .operation = *operations.begin()});

  const Opened index = open();
  for (const IntentFilter& filter : filters) {
    // The total follows the strict list under the same filter, so the middle and last pages fall
    // inside each list that is not empty.
    const std::uint64_t total = must(list_intents(repo(), filter), "intents").size();
    every_page(total, "intents " + std::to_string(&filter - filters.data()),
               [&](const ListPageRequest& request, const std::string& where) {
                 expect_same(list_intents_page(repo(), filter, request),
                             indexed_intents_page(index.connection, filter, request), where);
               });
  }
}

TEST_P(IndexedListsTest, RelationPagesEqualTheStrictOnes) {
  // RelationFilter holds no defaults, so each filter starts empty and is set.
  std::vector<RelationFilter> filters(1);
  auto add = [&](auto set) {
    RelationFilter filter;
    set(filter);
    filters.push_back(filter);
  };
  // The two references below need a first and a last element.
  ASSERT_FALSE(snapshot_.relations.empty());
  const RelationView& first = snapshot_.relations.begin()->second;
  const RelationView& last = snapshot_.relations.rbegin()->second;
  // Filters on the subject, the antecedent and the kind of a recorded relation, then on subject
  // and kind together. If the history held one relation, both passes would use it.
  for (const RelationView* view : {&first, &last}) {
    add([&](RelationFilter& f) { f.subject = view->subject; });
    add([&](RelationFilter& f) { f.antecedent = view->antecedent; });
    add([&](RelationFilter& f) { f.kind = view->kind; });
    add([&](RelationFilter& f) {
      f.subject = view->subject;
      f.kind = view->kind;
    });
  }
  for (const RelationBasis basis : {RelationBasis::Declared, RelationBasis::IntegrationPlan})
    add([&](RelationFilter& f) { f.basis = basis; });
  for (const history::ActorId& actor : some_actors()) add([&](RelationFilter& f) { f.declaring_actor_id = actor; });
  // A Change endpoint that names a Run's digest is another endpoint.
  add([&](RelationFilter& f) {
    // The digest is that of a real Run, but the endpoint says Change. A read that compared digests
    // and ignored the endpoint's kind would wrongly match relations about the Run.
    const history::RunId& run = snapshot_.runs.begin()->first;
    f.subject = relation::RelationEndpoint::change(history::ChangeId::from_digest(run.digest()));
  });

  const Opened index = open();
  for (const RelationFilter& filter : filters) {
    // The length comes from the count of a page here, so this relies on the default request asking
    // for one; the optional is dereferenced directly.
    const std::uint64_t total = *must(list_relations_page(repo(), filter, {}), "relations").page.count;
    every_page(total, "relations " + std::to_string(&filter - filters.data()),
               [&](const ListPageRequest& request, const std::string& where) {
                 expect_same(list_relations_page(repo(), filter, request),
                             indexed_relations_page(index.connection, filter, request), where);
               });
  }
}

// Every Tag read from its creation Event's row is the replay's, in the Tag
// order, and no other Event's row is taken for one.
TEST_P(IndexedListsTest, TagsEqualTheReplayedOnes) {
  // With fewer than two Tags a wrong order could not be noticed.
  ASSERT_GE(snapshot_.tags.size(), 2u);
  const Opened index = open();
  // Compares the whole collections, so a missing Tag, an extra one and a changed field each fail.
  EXPECT_EQ(must(indexed_tags(index.connection), "tags"), snapshot_.tags);
}

// Runs each TEST_P above once per entry of kClocks and ends its name with the clock's, as in
// RunPagesAndShowsEqualTheStrictOnes/against_causality. A clock added to the array is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Clocks, IndexedListsTest, ::testing::ValuesIn(kClocks),
                         [](const ::testing::TestParamInfo<Clock>& info) { return std::string(info.param.name); });

}  // namespace indexed_lists_test
}  // namespace
}  // namespace quorl::ledger
