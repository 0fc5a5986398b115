// The Integration Run queries over Integration Runs in every state: the
// derived state and what each state shows, the filters and the one order
// shared by every shape, the bounded summaries and their expansions, the
// gates and the refusals with their texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ledger/integration_fixture.hpp"
#include "ledger/integration_lab.hpp"
#include "ledger/lists/integrations.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_lists_test {

namespace h = quorl::history;
using integration::IntegrationOperation;
using pagination::ListPageRequest;

// One Integration Run in each state, by name.
struct States {
  // Declared first because the members below call it in their initializers, and members initialize
  // in declaration order. That order is also the order the Runs start in, which the expected lists
  // of the order test rely on, so moving a member changes those lists.
  IntegrationRoad road;
  // Integrated but never applied, so only the Plan exists.
  IntegrationRunView planned = road.integrate({road.three});
  // A single source applies without conflict and yields a result Checkpoint, while sources `one`
  // and `two` together, used by the next two members, end in a Conflict Set.
  IntegrationRunView ready = road.apply(road.integrate({road.one}).run.run_id);
  IntegrationRunView conflicted = road.apply(road.integrate({road.one, road.two}).run.run_id);
  // Bob resolves what Alice applied, so a view that mixed up the two Actors would be noticed.
  IntegrationRunView resolved = road.resolve(road.apply(road.integrate({road.one, road.two}).run.run_id), road.bob);
  // The lambda returns the view taken before `complete`, so `completed` still holds the resolved
  // state. Tests must show the Run again to see it as Completed. The resolution has to come first,
  // because its result Checkpoint is what the Run is completed with.
  IntegrationRunView completed = [this] {
    const IntegrationRunView done = road.resolve(road.apply(road.integrate({road.two, road.three}).run.run_id), road.alice);
    road.complete(done.run.run_id, done.resolution->result_checkpoint_id);
    return done;
  }();
  // Fails straight from the conflicted application, so this Run has a Conflict Set but no
  // resolution. As with `completed`, the returned view predates the end of the Run.
  IntegrationRunView failed = [this] {
    const IntegrationRunView broken = road.apply(road.integrate({road.one, road.three}).run.run_id);
    road.fail(broken.run.run_id);
    return broken;
  }();
  // Only planned, never applied, so it also matches a filter on the Planned state.
  IntegrationRunView transplanted = road.transplant(road.first_run);
};

// Keeps the order of the views, so comparing the result checks the order as well as the members.
std::vector<h::RunId> ids_of(const std::vector<IntegrationRunView>& views) {
  std::vector<h::RunId> ids;
  for (const IntegrationRunView& v : views) ids.push_back(v.run.run_id);
  return ids;
}

// `T` is deduced from both parameters, and a bare lambda does not match `std::function` during
// deduction. Callers therefore store the lambda in a `std::function` variable first.
template <class T>
std::vector<h::RunId> ids_of(const std::vector<T>& rows, std::function<h::RunId(const T&)> id) {
  std::vector<h::RunId> ids;
  for (const T& row : rows) ids.push_back(id(row));
  return ids;
}

// Shows the Runs of `States` again by id and compares the state, the application and the
// resolution with a table. The transplanted Run is left out here, as it is one more planned Run.
TEST(IntegrationViews, EachStateShowsItsOutcome) {
  States s;
  struct Case {
    const char* name;
    // A reference into `s`, which outlives the table.
    const IntegrationRunView& recorded;
    IntegrationState state;
    bool clean;      // the application names a result Checkpoint
    bool conflicts;  // the application names a Conflict Set
    bool resolution;
  };
  // At most one of `clean` and `conflicts` is true in a row: an application yields either a result
  // Checkpoint or a Conflict Set.
  const std::vector<Case> cases = {
      {"planned", s.planned, IntegrationState::Planned, false, false, false},
      {"ready", s.ready, IntegrationState::Ready, true, false, false},
      {"conflicted", s.conflicted, IntegrationState::Conflicted, false, true, false},
      {"resolved", s.resolved, IntegrationState::Resolved, false, true, true},
      // A terminal Run outweighs the application and the resolution.
      {"completed", s.completed, IntegrationState::Completed, false, true, true},
      {"failed", s.failed, IntegrationState::Failed, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read from the repository instead of taken from `recorded`, since the views of the completed
    // and failed Runs were captured before those Runs ended.
    const IntegrationRunView shown = must(show_integration_run(s.road.lab.repo(), c.recorded.run.run_id));
    EXPECT_EQ(shown.state, c.state);
    // The case name doubles as the expected text of the state, so renaming a case breaks this
    // check.
    EXPECT_EQ(as_str(shown.state), c.name);
    // An application is expected when either outcome is. The planned row has both flags false and
    // so expects none.
    EXPECT_EQ(shown.application.has_value(), c.clean || c.conflicts);
    if (shown.application) {
      EXPECT_EQ(shown.application->result_checkpoint_id.has_value(), c.clean);
      EXPECT_EQ(shown.application->conflict_set_id.has_value(), c.conflicts);
      EXPECT_EQ(shown.application->actor_id, s.road.alice);
    }
    EXPECT_EQ(shown.resolution.has_value(), c.resolution);
    // The view a mutation answered with is the one shown while nothing
    // else happened to the Run.
    if (c.state != IntegrationState::Completed && c.state != IntegrationState::Failed) {
      EXPECT_EQ(shown, c.recorded);
    }
  }
  const IntegrationRunView resolved = must(show_integration_run(s.road.lab.repo(), s.resolved.run.run_id));
  EXPECT_EQ(resolved.resolution->actor_id(), s.road.bob);
  // The resolution must point at the Conflict Set that the application of the same Run produced.
  EXPECT_EQ(resolved.resolution->conflict_set_id, *resolved.application->conflict_set_id);
  EXPECT_EQ(must(show_integration_run(s.road.lab.repo(), s.completed.run.run_id)).resolution->actor_id(),
            s.road.alice);
}

// Runs one table of filters through the ordered ids, the complete lists and the pages, for full
// views and for summaries. One expected list per filter serves them all, so a shape that filtered
// or sorted differently would fail by name.
TEST(IntegrationLists, EveryShapeFiltersAndOrdersAlike) {
  States s;
  // A candidate on the other Change, integrated by Bob, gives the Change and Actor filters
  // something to tell apart.
  const h::RunId theirs = s.road.candidate(s.road.other, s.road.main_checkpoint, "theirs\n");
  const IntegrationRunView bobs = s.road.integrate({theirs}, s.road.other, s.road.bob);
  // Listed in start order: the members of `States` as declared, then Bob's Run, which starts last.
  // The "actor" case depends on this when it cuts off the final element to get Alice's Runs.
  const std::vector<h::RunId> all = {s.planned.run.run_id,   s.ready.run.run_id,  s.conflicted.run.run_id,
                                     s.resolved.run.run_id,  s.completed.run.run_id, s.failed.run.run_id,
                                     s.transplanted.run.run_id,  bobs.run.run_id};
  struct Case {
    const char* name;
    IntegrationFilter filter;
    std::vector<h::RunId> expected;
  };
  // Fields left out of a filter do not restrict it, and the fields that are set must all match.
  // Bob's only Run is planned, so Bob together with Ready selects nothing, although each of the
  // two matches some Run alone.
  const std::vector<Case> cases = {
      {"none", {}, all},
      {"change", {.change_id = s.road.other}, {bobs.run.run_id}},
      {"actor", {.actor_id = s.road.alice}, std::vector<h::RunId>(all.begin(), all.end() - 1)},
      {"transplant", {.operation = IntegrationOperation::Transplant}, {s.transplanted.run.run_id}},
      {"revert", {.operation = IntegrationOperation::Revert}, {}},
      {"planned", {.state = IntegrationState::Planned}, {s.planned.run.run_id, s.transplanted.run.run_id, bobs.run.run_id}},
      {"completed", {.state = IntegrationState::Completed}, {s.completed.run.run_id}},
      {"conflicted by alice",
       {.change_id = s.road.own, .actor_id = s.road.alice, .operation = IntegrationOperation::Integrate,
        .state = IntegrationState::Conflicted},
       {s.conflicted.run.run_id}},
      {"nobody's", {.actor_id = s.road.bob, .state = IntegrationState::Ready}, {}},
  };
  const repository::Repository& repo = s.road.lab.repo();
  // Taken after the last Run is recorded, so the ids ordered from it can be compared with queries
  // that read the repository.
  const LedgerSnapshot snapshot = s.road.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(must(ordered_integration_run_ids(snapshot, c.filter)), c.expected);
    EXPECT_EQ(ids_of(must(list_integration_runs(repo, c.filter))), c.expected);
    // A limit of 100 holds the eight Runs at once, so the page must equal the complete list and
    // not be truncated.
    const auto page = must(list_integration_runs_page(repo, c.filter, {0, 100, true}));
    EXPECT_EQ(ids_of(page.items), c.expected);
    EXPECT_FALSE(page.truncated);
    EXPECT_EQ(page.returned, c.expected.size());
    std::function<h::RunId(const IntegrationSummaryView&)> summary_id = [](const IntegrationSummaryView& v) {
      return v.run.run_id;
    };
    EXPECT_EQ(ids_of(must(list_integration_summaries(repo, c.filter, {})), summary_id), c.expected);
    EXPECT_EQ(ids_of(must(list_integration_summaries_page(repo, c.filter, {0, 100, true}, {})).items, summary_id),
              c.expected);
  }

  // Pages cut the same order: three at a time, each page hydrated whole.
  std::vector<h::RunId> paged;
  // Eight Runs at three a page give offsets 0, 3 and 6 with 3, 3 and 2 items. The next offsets are
  // 3, 6 and none. Only a page that is not truncated ends the loop.
  for (std::uint64_t offset = 0;; offset += 3) {
    const auto page = must(list_integration_runs_page(repo, {}, {offset, 3, true}));
    for (const IntegrationRunView& v : page.items) {
      paged.push_back(v.run.run_id);
      // A view from a page must equal the one built from the snapshot for that Run alone.
      EXPECT_EQ(v, *must(integration_view(snapshot, v.run.run_id)));
    }
    // The count covers the whole filter result, not just the items of this page.
    EXPECT_EQ(page.count, all.size());
    EXPECT_EQ(page.next_offset, page.truncated ? std::optional<std::uint64_t>(offset + 3) : std::nullopt);
    if (!page.truncated) break;
  }
  EXPECT_EQ(paged, all);
}

// Compares summaries of the resolved Run with its full view, first without expansions, then with
// all four, then with one.
TEST(IntegrationSummaries, CarryOnlyWhatIsExpanded) {
  States s;
  const repository::Repository& repo = s.road.lab.repo();
  // Matches one Run only. The completed Run has a resolution too, but its state is Completed.
  const IntegrationFilter resolved{.state = IntegrationState::Resolved};
  const IntegrationRunView view = must(show_integration_run(repo, s.resolved.run.run_id));
  ASSERT_EQ(view.sources.size(), 2u);
  const std::uint64_t resolutions = view.resolution->conflict_resolution_ids.size();
  // With no resolution ids, a collapsed and an expanded collection would hold the same items and
  // the checks below would show little.
  ASSERT_GT(resolutions, 0u);

  const std::vector<IntegrationSummaryView> bare = must(list_integration_summaries(repo, resolved, {}));
  ASSERT_EQ(bare.size(), 1u);
  const IntegrationSummaryView& b = bare[0];
  EXPECT_EQ(b.state, IntegrationState::Resolved);
  // A collapsed collection still tells its size: 2 sources exist, 0 are returned, it counts as
  // truncated and the items are empty.
  EXPECT_EQ(b.sources, (SummaryCollection<integration::IntegrationSource>{2, 0, true, {}}));
  EXPECT_FALSE(b.mutation);
  EXPECT_FALSE(b.application->mutation);
  // Leaving out the mutation does not drop the identifiers: the Conflict Set and the resolving
  // Actor are there without any expansion.
  EXPECT_EQ(b.application->conflict_set_id, view.application->conflict_set_id);
  EXPECT_FALSE(b.resolution->mutation);
  EXPECT_EQ(b.resolution->actor_id, s.road.bob);
  EXPECT_EQ(b.resolution->resolution_ids,
            (SummaryCollection<integration::ConflictResolutionId>{resolutions, 0, true, {}}));
  EXPECT_FALSE(b.run.run);
  EXPECT_EQ(b.run, run_list_summary(view.run));

  const IntegrationExpansions all{.run = true, .sources = true, .resolutions = true, .mutation = true};
  const auto page = must(list_integration_summaries_page(repo, resolved, {0, 1, true}, all));
  ASSERT_EQ(page.items.size(), 1u);
  const IntegrationSummaryView& e = page.items[0];
  // Expanded, the same collection reads 2 existing, 2 returned, not truncated, with the sources in
  // the order of the full view.
  EXPECT_EQ(e.sources, (SummaryCollection<integration::IntegrationSource>{2, 2, false, view.sources}));
  EXPECT_EQ(e.mutation, view.mutation);
  EXPECT_EQ(e.application->mutation, view.application->mutation);
  EXPECT_EQ(e.resolution->mutation, view.resolution->mutation);
  EXPECT_EQ(e.resolution->resolution_ids.items, view.resolution->conflict_resolution_ids);
  EXPECT_EQ(e.run.run, view.run);
  // Each flag opens its own field only.
  const IntegrationSummaryView sources_only =
      must(integration_summary(s.road.snapshot(), view.run.run_id, {.sources = true}));
  EXPECT_EQ(sources_only.sources.items, view.sources);
  EXPECT_FALSE(sources_only.mutation);
  // The resolution itself is present; only its list of ids stays collapsed.
  EXPECT_TRUE(sources_only.resolution->resolution_ids.items.empty());
  EXPECT_FALSE(sources_only.run.run);

  // A planned Run has neither application nor resolution; the algorithm
  // version is the Plan's.
  const IntegrationSummaryView planned = must(integration_summary(s.road.snapshot(), s.planned.run.run_id, {}));
  EXPECT_FALSE(planned.application);
  EXPECT_FALSE(planned.resolution);
  EXPECT_EQ(planned.algorithm_version, s.planned.algorithm_version);
}

// Equal start times fall back to the Run id, in the lists, the page, the summaries and the views
// built from a replay.
TEST(IntegrationLists, EqualStartTimesListInRunIdOrder) {
  HistoryLab lab;
  const Scene s = scene(lab);
  // One `start` is emitted twice unchanged, so the two Runs tie on their time.
  Start start = on_main(s, IntegrationOperation::Integrate, s.own_source());
  start.at = h::Timestamp{2'000'000'000, 7};
  const Started a = emit_start(lab, start);
  const Started b = emit_start(lab, start);
  // Smaller in the first part but larger in the second (999'999'999 against 7), so it sorts first
  // only if the first part is compared first. It is also emitted last, so emission order would
  // give a different list.
  start.at = h::Timestamp{1'999'999'999, 999'999'999};
  const Started earlier = emit_start(lab, start);
  lab.store_events();
  std::vector<h::RunId> tied = {a.run, b.run};
  // The ids are not known beforehand, so the expected order of the tied pair is computed.
  std::sort(tied.begin(), tied.end());
  const std::vector<h::RunId> expected = {earlier.run, tied[0], tied[1]};

  EXPECT_EQ(ids_of(must(list_integration_runs(lab.repo(), {}))), expected);
  EXPECT_EQ(ids_of(must(list_integration_runs_page(lab.repo(), {}, {0, 100, false})).items), expected);
  std::function<h::RunId(const IntegrationSummaryView&)> summary_id = [](const IntegrationSummaryView& v) {
    return v.run.run_id;
  };
  EXPECT_EQ(ids_of(must(list_integration_summaries(lab.repo(), {}, {})), summary_id), expected);
  EXPECT_EQ(ids_of(must(integration_views(lab.replay().value()))), expected);
}

TEST(IntegrationLists, GatesAndRefusals) {
  IntegrationRoad road;
  const IntegrationRunView planned = road.integrate({road.one});
  const repository::Repository& repo = road.lab.repo();
  const std::string limit = "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100";
  // The nearest values outside the range on either side. The check after the loop shows that 100
  // itself is accepted.
  for (std::uint16_t refused : {std::uint16_t{0}, std::uint16_t{101}}) {
    EXPECT_EQ(failure_of(list_integration_runs_page(repo, {}, {0, refused, true})), limit);
    EXPECT_EQ(failure_of(list_integration_summaries_page(repo, {}, {0, refused, true}, {})), limit);
  }
  EXPECT_EQ(must(list_integration_runs_page(repo, {}, {0, 100, true})).items.size(), 1u);

  // `road.one` is an existing Run, so this is the refusal for a Run of the wrong kind, not for an
  // unknown id.
  EXPECT_EQ(failure_of(show_integration_run(repo, road.one)),
            "RUN_NOT_INTEGRATION: Run " + road.one.to_string() + " is not an Integration Run");
  EXPECT_EQ(must(show_integration_run(repo, planned.run.run_id)), planned);

  // An empty page of an empty filter result is not truncated.
  const auto none = must(list_integration_runs_page(repo, {.operation = IntegrationOperation::Revert}, {0, 10, true}));
  EXPECT_TRUE(none.items.empty());
  EXPECT_FALSE(none.truncated);

  // Below format 10 every member refuses, before the limit is looked at.
  road.lab.lab.set_format(9);
  const std::string upgrade = "REPOSITORY_UPGRADE_REQUIRED: repository format 9 must be upgraded to format 10 before "
                              "history operations can be used";
  // This Run was shown successfully above, so the changed format alone explains the refusal.
  EXPECT_EQ(failure_of(show_integration_run(road.lab.repo(), planned.run.run_id)), upgrade);
  EXPECT_EQ(failure_of(list_integration_runs(road.lab.repo(), {})), upgrade);
  EXPECT_EQ(failure_of(list_integration_summaries(road.lab.repo(), {}, {})), upgrade);
  EXPECT_EQ(failure_of(list_integration_runs_page(road.lab.repo(), {}, {0, 0, true})), upgrade);
  EXPECT_EQ(failure_of(list_integration_summaries_page(road.lab.repo(), {}, {0, 0, true}, {})), upgrade);
}

TEST(IntegrationLists, AnIntegrationWithoutItsRunFailsEveryOrder) {
  States s;
  // A copy in memory that the test damages; the repository keeps its history intact.
  LedgerSnapshot snapshot = s.road.snapshot();
  const IntegrationRecord& record = snapshot.integrations.at(s.ready.run.run_id);
  // The start Event and Plan ids are read from the record for the expected errors: the ordering
  // names the Event, the views name the Plan.
  const id::ObjectId start = record.start_event_id;
  const integration::IntegrationPlanId plan = record.integration_plan_id;
  // Removes the Run but leaves its entry in `integrations`, so that entry now refers to a Run that
  // is not there.
  snapshot.runs.erase(s.ready.run.run_id);
  const std::string vanished = "INVALID_HISTORY: invalid authoritative history: Integration Run " +
                               s.ready.run.run_id.to_string() + " disappeared from projection";
  // Whatever the filter, even one the Run would not match.
  const auto ordered = ordered_integration_run_ids(snapshot, {.operation = IntegrationOperation::Transplant});
  EXPECT_EQ(failure_of(ordered), vanished);
  // The debug form is compared as well, against an error built with the start Event's id, which
  // the message checked above does not mention.
  EXPECT_EQ(ordered.error().debug(),
            invalid_history(start, "Integration Run " + s.ready.run.run_id.to_string() + " disappeared from projection")
                .debug());
  EXPECT_EQ(failure_of(integration_summary(snapshot, s.ready.run.run_id, {})), vanished);
  EXPECT_EQ(failure_of(integration_views(snapshot)),
            "INVALID_HISTORY: invalid authoritative history: Integration Plan " + plan.to_string() +
                " references missing Run " + s.ready.run.run_id.to_string());
  // A plain Run has no view, and that is no error.
  EXPECT_FALSE(must(integration_view(snapshot, s.road.one)));
}

}  // namespace integration_lists_test
}  // namespace
}  // namespace quorl::ledger::test
