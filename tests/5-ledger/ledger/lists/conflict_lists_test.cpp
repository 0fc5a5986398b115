// The Conflict Set and Conflict Resolution queries over Integration Runs
// that conflicted, some resolved: what a show joins from history and the
// store, the filters and the one order of each family in every shape, the
// bounded summaries, the gates and the refusals with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ledger/integration_fixture.hpp"
#include "ledger/lists/conflicts.hpp"

namespace quorl::ledger::test {
namespace {
namespace conflict_lists_test {

namespace h = quorl::history;
using integration::ConflictResolutionId;
using integration::ConflictSetId;

// A clean Integration, an open Conflict Set, one resolved by Bob citing a
// Rationale and one resolved later by Alice.
struct Conflicts {
  // Must stay the first member: the views below are initialized in declaration order, and each one
  // calls into it.
  IntegrationRoad road;
  // Integrates a single source and ends without a Conflict Set, so `set_of` must not be called on
  // it.
  IntegrationRunView clean = road.apply(road.integrate({road.one}).run.run_id);
  IntegrationRunView open = road.apply(road.integrate({road.one, road.two}).run.run_id);
  // A lambda, because the applied view is needed twice: to record the Rationale about it and then
  // to resolve it.
  IntegrationRunView by_bob = [this] {
    const IntegrationRunView applied = road.apply(road.integrate({road.one, road.three}).run.run_id);
    return road.resolve(applied, road.bob, {road.rationale(applied, "keep one")});
  }();
  // Declared after `by_bob` so that this resolution is recorded later. The oldest-first test
  // depends on that order.
  IntegrationRunView by_alice = road.resolve(road.apply(road.integrate({road.two, road.three}).run.run_id), road.alice);

  const repository::Repository& repo() const { return road.lab.repo(); }
  // Requires a view whose application recorded a Conflict Set, as both optionals are dereferenced
  // unchecked. That holds for `open`, `by_bob` and `by_alice`.
  static ConflictSetId set_of(const IntegrationRunView& v) { return *v.application->conflict_set_id; }
};

// Projects rows to keys so that full views and summaries can be compared with one expected list.
// rows.front() appears only inside decltype and is never evaluated, so an empty list is fine.
template <class T, class F>
auto keys_of(const std::vector<T>& rows, F key) {
  std::vector<decltype(key(rows.front()))> keys;
  for (const T& row : rows) keys.push_back(key(row));
  return keys;
}

// Builds the expected keys as pairs of Conflict Set ID and Run ID. They are sorted because
// Conflict Sets are listed in key order, whatever the order in which the Integrations ran.
std::vector<ConflictSetRecordKey> set_keys(const std::vector<const IntegrationRunView*>& runs) {
  std::vector<ConflictSetRecordKey> keys;
  for (const IntegrationRunView* v : runs) keys.emplace_back(*v->application->conflict_set_id, v->run.run_id);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(ConflictSets, ShowJoinsTheStoredSetWithItsResolution) {
  Conflicts c;
  // The expected values have two sources: this stored set gives the parents, provisional tree,
  // conflicts and algorithm version, and the Integration Run's view gives the Run, plan,
  // destination and resolution.
  const integration::ConflictSet stored = c.road.conflict_set(c.by_bob);
  const ConflictSetView shown = must(show_conflict_set(c.repo(), Conflicts::set_of(c.by_bob)));
  EXPECT_EQ(shown.conflict_set_id, Conflicts::set_of(c.by_bob));
  EXPECT_EQ(shown.integration_run_id, c.by_bob.run.run_id);
  EXPECT_EQ(shown.integration_plan_id, c.by_bob.integration_plan_id);
  EXPECT_EQ(shown.destination_checkpoint_id, c.by_bob.destination_checkpoint_id);
  EXPECT_EQ(shown.parent_checkpoint_ids, stored.parent_checkpoint_ids());
  EXPECT_EQ(shown.provisional_root_tree_id, stored.provisional_root_tree_id());
  // Keeps the next comparison from passing on two empty lists.
  EXPECT_FALSE(shown.conflicts.empty());
  EXPECT_EQ(shown.conflicts, stored.conflicts());
  EXPECT_EQ(shown.resolution, c.by_bob.resolution);
  EXPECT_EQ(shown.algorithm_version, stored.algorithm_version());

  // A set that nobody resolved is still shown, with its resolution left empty.
  EXPECT_FALSE(must(show_conflict_set(c.repo(), Conflicts::set_of(c.open))).resolution);

  // A valid ID type around a digest that was not made for a Conflict Set, so the lookup finds
  // nothing.
  const ConflictSetId never = ConflictSetId::from_digest(c.road.main.digest);
  EXPECT_EQ(failure_of(show_conflict_set(c.repo(), never)),
            "CONFLICT_SET_NOT_FOUND: Integration Conflict Set " + never.to_string() + " does not exist");
}

TEST(ConflictSets, EveryShapeFiltersAndOrdersAlike) {
  Conflicts c;
  struct Case {
    const char* name;
    ConflictSetFilter filter;
    std::vector<ConflictSetRecordKey> expected;
  };
  // Filters combine, so the resolved Run with unresolved_only set matches nothing. A Run that
  // exists but had no conflict gives an empty list, not a refusal.
  const std::vector<Case> cases = {
      {"none", {}, set_keys({&c.open, &c.by_bob, &c.by_alice})},
      {"unresolved", {.unresolved_only = true}, set_keys({&c.open})},
      {"run", {.run_id = c.by_alice.run.run_id}, set_keys({&c.by_alice})},
      {"resolved run, unresolved only", {.run_id = c.by_alice.run.run_id, .unresolved_only = true}, {}},
      {"clean run", {.run_id = c.clean.run.run_id}, {}},
  };
  // Generic, since full views and summary views are different types that share these two fields.
  const auto key = [](const auto& v) { return ConflictSetRecordKey{v.conflict_set_id, v.integration_run_id}; };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The ordering function works on the history snapshot and returns keys directly. The four
    // repository queries below must follow the same selection and order.
    EXPECT_EQ(ordered_conflict_set_records(c.road.snapshot(), k.filter), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_sets(c.repo(), k.filter)), key), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_sets_page(c.repo(), k.filter, {0, 100, true})).items, key), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_set_summaries(c.repo(), k.filter, {})), key), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_set_summaries_page(c.repo(), k.filter, {0, 100, true}, {})).items, key),
              k.expected);
  }
  // A page is the slice of the complete list, built whole.
  const std::vector<ConflictSetView> all = must(list_conflict_sets(c.repo(), {}));
  // Offset 1 and limit 1 over three sets give the middle one. The page ends at 2, before 3, so it
  // is truncated, and the requested count is the full 3.
  const auto second = must(list_conflict_sets_page(c.repo(), {}, {1, 1, true}));
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0], all[1]);
  EXPECT_TRUE(second.truncated);
  EXPECT_EQ(second.count, 3u);
}

TEST(ConflictSets, SummariesCountUnlessExpanded) {
  Conflicts c;
  const ConflictSetView full = must(show_conflict_set(c.repo(), Conflicts::set_of(c.by_bob)));
  // The totals come from the full view, so the summaries are checked against the data they
  // shorten.
  const std::uint64_t conflicts = full.conflicts.size();
  const std::uint64_t resolutions = full.resolution->conflict_resolution_ids.size();
  const ConflictSetFilter mine{.run_id = c.by_bob.run.run_id};

  // The filter on Bob's Integration Run leaves a single row, and at(0) throws if the list is
  // empty.
  const ConflictSetSummaryView bare = must(list_conflict_set_summaries(c.repo(), mine, {})).at(0);
  // Reads as total, returned, truncated, items: the conflicts are counted, none are carried, and
  // the row says so.
  EXPECT_EQ(bare.conflicts, (SummaryCollection<integration::ConflictRecord>{conflicts, 0, true, {}}));
  // The parent IDs are not bounded and come in full even without any expansion.
  EXPECT_EQ(bare.parent_checkpoint_ids, full.parent_checkpoint_ids);
  EXPECT_EQ(bare.resolution->resolution_ids, (SummaryCollection<ConflictResolutionId>{resolutions, 0, true, {}}));
  EXPECT_EQ(bare.resolution->actor_id, c.road.bob);
  // The actor stays in the bare row, but the mutation appears only when asked for.
  EXPECT_FALSE(bare.resolution->mutation);

  // With all three expansions on, the row must carry everything the full view holds for these
  // fields.
  const ConflictSetSummaryView all =
      must(list_conflict_set_summaries_page(c.repo(), mine, {0, 5, false},
                                            {.conflicts = true, .resolutions = true, .mutation = true}))
          .items.at(0);
  EXPECT_EQ(all.conflicts.items, full.conflicts);
  EXPECT_EQ(all.conflicts.returned, conflicts);
  EXPECT_FALSE(all.conflicts.truncated);
  EXPECT_EQ(all.resolution->resolution_ids.items, full.resolution->conflict_resolution_ids);
  EXPECT_EQ(all.resolution->mutation, full.resolution->mutation);
  EXPECT_EQ(all.resolution->event_id, full.resolution->event_id);
  EXPECT_EQ(all.resolution->result_checkpoint_id, full.resolution->result_checkpoint_id);

  EXPECT_FALSE(must(list_conflict_set_summaries(c.repo(), {.unresolved_only = true}, {})).at(0).resolution);
}

TEST(ConflictResolutions, ShowJoinsTheStoredResolutionWithItsEvent) {
  Conflicts c;
  const IntegrationResolutionView& recorded = *c.by_bob.resolution;
  const integration::ConflictSet set = c.road.conflict_set(c.by_bob);
  // Each Conflict in the set gets one resolution, so the two counts must match before they are
  // paired below.
  ASSERT_EQ(recorded.conflict_resolution_ids.size(), set.conflicts().size());
  std::vector<ConflictResolutionView> shown;
  for (const ConflictResolutionId& id : recorded.conflict_resolution_ids)
    shown.push_back(must(show_conflict_resolution(c.repo(), id)));
  // The fixture settles the first Conflict with its first source, citing the
  // Rationale; the others with the destination's entry.
  const integration::ConflictRecord& first = set.conflicts().front();
  // The fingerprint ties a resolution to its Conflict. The position in the list of resolution IDs
  // is not relied on.
  const auto by_source = std::find_if(shown.begin(), shown.end(), [&](const ConflictResolutionView& v) {
    return v.fingerprint == first.fingerprint();
  });
  // Guards the dereferences that follow.
  ASSERT_NE(by_source, shown.end());
  EXPECT_EQ(by_source->method, integration::ResolutionMethod::Source);
  // Resolving by source records the Run behind the chosen source and takes over that source's
  // result entry as the resolved one.
  EXPECT_EQ(by_source->selected_source_run_id, first.sources().front().candidate_run_id());
  EXPECT_EQ(by_source->resolved_entry, first.sources().front().result_entry());
  EXPECT_EQ(by_source->rationale_ids.size(), 1u);
  EXPECT_FALSE(by_source->reused_resolution_id);
  // One resolve call settles the whole set, so its resolutions share the Conflict Set, Run, actor,
  // Event and time.
  for (const ConflictResolutionView& v : shown) {
    EXPECT_EQ(v.conflict_set_id, Conflicts::set_of(c.by_bob));
    EXPECT_EQ(v.integration_run_id, c.by_bob.run.run_id);
    EXPECT_EQ(v.actor_id, c.road.bob);
    EXPECT_EQ(v.resolution_event_id, recorded.event_id);
    EXPECT_EQ(v.resolved_at, recorded.resolved_at);
  }

  const ConflictResolutionId never = ConflictResolutionId::from_digest(c.road.main.digest);
  EXPECT_EQ(failure_of(show_conflict_resolution(c.repo(), never)),
            "CONFLICT_RESOLUTION_NOT_FOUND: Integration Conflict Resolution " + never.to_string() + " does not exist");
}

TEST(ConflictResolutions, EveryShapeFiltersAndListsOldestResolutionFirst) {
  Conflicts c;
  // Expected keys for one Integration Run, sorted because resolutions recorded together are listed
  // by key.
  const auto keys = [](const IntegrationRunView& v) {
    std::vector<ConflictResolutionRecordKey> out;
    for (const ConflictResolutionId& id : v.resolution->conflict_resolution_ids) out.emplace_back(id, v.run.run_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Bob's keys come first and Alice's are appended without sorting the whole, since the time of
  // resolution outranks the key. The assertion below checks the premise that Bob's is not the
  // later one.
  std::vector<ConflictResolutionRecordKey> both = keys(c.by_bob);
  ASSERT_LE(c.by_bob.resolution->resolved_at, c.by_alice.resolution->resolved_at);
  for (const auto& k : keys(c.by_alice)) both.push_back(k);
  struct Case {
    const char* name;
    ConflictResolutionFilter filter;
    std::vector<ConflictResolutionRecordKey> expected;
  };
  // As with the sets, filters combine: Alice's Run with Bob's set matches nothing, and a Run whose
  // conflicts are still open has no resolutions to list.
  const std::vector<Case> cases = {
      {"none", {}, both},
      {"run", {.run_id = c.by_alice.run.run_id}, keys(c.by_alice)},
      {"set", {.conflict_set_id = Conflicts::set_of(c.by_bob)}, keys(c.by_bob)},
      {"actor", {.actor_id = c.road.bob}, keys(c.by_bob)},
      {"run and another's set", {.run_id = c.by_alice.run.run_id, .conflict_set_id = Conflicts::set_of(c.by_bob)}, {}},
      {"unresolved run", {.run_id = c.open.run.run_id}, {}},
  };
  const auto key = [](const auto& v) { return ConflictResolutionRecordKey{v.conflict_resolution_id, v.integration_run_id}; };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ordered_conflict_resolution_records(c.road.snapshot(), k.filter), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_resolutions(c.repo(), k.filter)), key), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_resolutions_page(c.repo(), k.filter, {0, 100, true})).items, key), k.expected);
    // The last argument controls only whether Rationale IDs are expanded, so it must not affect
    // which rows are listed.
    EXPECT_EQ(keys_of(must(list_conflict_resolution_summaries(c.repo(), k.filter, false)), key), k.expected);
    EXPECT_EQ(keys_of(must(list_conflict_resolution_summaries_page(c.repo(), k.filter, {0, 100, true}, false)).items, key),
              k.expected);
  }

  // The Rationale IDs are counted unless expanded.
  const ConflictResolutionFilter bobs{.actor_id = c.road.bob};
  const std::vector<ConflictResolutionView> full = must(list_conflict_resolutions(c.repo(), bobs));
  const std::vector<ConflictResolutionSummaryView> bare = must(list_conflict_resolution_summaries(c.repo(), bobs, false));
  const std::vector<ConflictResolutionSummaryView> open = must(list_conflict_resolution_summaries(c.repo(), bobs, true));
  // Both sizes are asserted because the loop indexes all three lists with the same i.
  ASSERT_EQ(full.size(), bare.size());
  ASSERT_EQ(full.size(), open.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    const std::uint64_t n = full[i].rationale_ids.size();
    // The resolution that cites one Rationale gives {1, 0, true, {}} here and {1, 1, false, {id}}
    // when expanded. A resolution citing none gives {0, 0, false, {}} in both, as nothing is
    // withheld.
    EXPECT_EQ(bare[i].rationale_ids, (SummaryCollection<provenance::RationaleId>{n, 0, n > 0, {}}));
    EXPECT_EQ(open[i].rationale_ids, (SummaryCollection<provenance::RationaleId>{n, n, false, full[i].rationale_ids}));
    EXPECT_EQ(open[i].method, full[i].method);
    EXPECT_EQ(open[i].resolved_entry, full[i].resolved_entry);
  }
}

TEST(ConflictQueries, GatesComeFormatFirstThenLimit) {
  Conflicts c;
  // IDs of stored records, so that the shows further down are refused for the format and not for a
  // missing record.
  const ConflictSetId set = Conflicts::set_of(c.open);
  const ConflictResolutionId resolution = c.by_alice.resolution->conflict_resolution_ids.front();
  // Collects the outcome of the four paged queries in a fixed order, so that one comparison covers
  // them all. A query that succeeds contributes "ok".
  const auto pages = [&](const repository::Repository& repo, std::uint16_t limit) {
    const pagination::ListPageRequest request{0, limit, true};
    return std::vector<std::string>{
        failure_of(list_conflict_sets_page(repo, {}, request)),
        failure_of(list_conflict_set_summaries_page(repo, {}, request, {})),
        failure_of(list_conflict_resolutions_page(repo, {}, request)),
        failure_of(list_conflict_resolution_summaries_page(repo, {}, request, false)),
    };
  };
  const std::string limit = "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100";
  // Tests the values just outside the range; the check after it shows that 100, the upper bound,
  // is still accepted.
  for (std::uint16_t refused : {std::uint16_t{0}, std::uint16_t{101}})
    EXPECT_EQ(pages(c.repo(), refused), std::vector<std::string>(4, limit));
  EXPECT_EQ(pages(c.repo(), 100), std::vector<std::string>(4, "ok"));

  // Has to come after the limit checks, because from here on every query is refused for its
  // format.
  c.road.lab.lab.set_format(9);
  const repository::Repository& old = c.road.lab.repo();
  const std::string upgrade = "REPOSITORY_UPGRADE_REQUIRED: repository format 9 must be upgraded to format 10 before "
                              "history operations can be used";
  // The limit of 0 is wrong as well, so the upgrade message shows that the format is checked
  // before the limit.
  EXPECT_EQ(pages(old, 0), std::vector<std::string>(4, upgrade));
  // The shows and the complete lists take no limit, but they pass the same format check.
  EXPECT_EQ(failure_of(show_conflict_set(old, set)), upgrade);
  EXPECT_EQ(failure_of(show_conflict_resolution(old, resolution)), upgrade);
  EXPECT_EQ(failure_of(list_conflict_sets(old, {})), upgrade);
  EXPECT_EQ(failure_of(list_conflict_set_summaries(old, {}, {})), upgrade);
  EXPECT_EQ(failure_of(list_conflict_resolutions(old, {})), upgrade);
  EXPECT_EQ(failure_of(list_conflict_resolution_summaries(old, {}, false)), upgrade);
}

}  // namespace conflict_lists_test
}  // namespace
}  // namespace quorl::ledger::test
