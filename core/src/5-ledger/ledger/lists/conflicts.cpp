/*
 * Answers the show, list and page queries for Conflict Sets and Conflict Resolutions by joining
 * Integration records of a ledger snapshot with objects loaded from the repository. A query passes
 * the format gate, opens a snapshot, reduces it to ordered (ID, Run ID) keys, then turns each
 * wanted key into a view. Two templates, one for complete lists and one for pages, hold that flow;
 * small closure factories supply the key step and the row step, so every list shape of a family
 * shares one filter and one order. The shows skip the key step and scan the Integration records
 * directly. Nothing is cached between calls, and the first failing row ends a list with its error.
 */
#include "ledger/lists/conflicts.hpp"

#include <algorithm>
#include <tuple>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/conflict_set.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

// The gate every query opens with, and the limit of a page after it.
Result<void> gate(const repository::Repository& repo) { return require_list_format(repo, formats::kIntegration); }
// The order decides which error a caller sees: a request with a bad limit on a repository that the
// format gate refuses reports the format failure, not the limit.
Result<void> page_gate(const repository::Repository& repo, const pagination::ListPageRequest& request) {
  QUORL_CHECK(gate(repo));
  return pagination::check_limit(request);
}

// The complete list of `keys` (ordered from the snapshot of `source`), one
// row per key.
template <class T, class Keys, class Row>
Result<std::vector<T>> complete_list(const repository::Repository& repo, ListSource source, Keys keys, Row row) {
  // Runs before any snapshot is opened, so a refused format costs no history read.
  QUORL_CHECK(gate(repo));
  // Keys and rows are both built inside the callback, while the opened snapshot is at hand. The
  // rows hold values of their own, so the returned vector does not lean on the snapshot.
  return read_from(repo, source, [&](const ListSnapshot& opened) -> Result<std::vector<T>> {
    const auto ordered = keys(opened.snapshot);
    std::vector<T> rows;
    rows.reserve(ordered.size());
    // One failing row returns its error from the callback at once, and the rows gathered so far
    // are dropped with the local vector.
    for (const auto& key : ordered) rows.push_back(QUORL_TRY(row(opened.snapshot, key)));
    return rows;
  });
}

// The page of `keys` on the strict list snapshot, rows built for the page's
// keys only.
template <class T, class Keys, class Row>
Result<pagination::ListPage<T>> page_of(const repository::Repository& repo, const pagination::ListPageRequest& request,
                                        Keys keys, Row row) {
  QUORL_CHECK(page_gate(repo, request));
  return read_from(repo, ListSource::StrictSnapshot, [&](const ListSnapshot& opened) -> Result<pagination::ListPage<T>> {
    // Every key of the filtered list is computed and ordered before the page is cut, because a
    // page position only has meaning in the full order. Keys come from the snapshot alone; the
    // object loads, one per row, wait for the mapping step below.
    auto page = QUORL_TRY(pagination::collect_list_page(request, keys(opened.snapshot)));
    return std::move(page).try_map([&](auto key) -> Result<T> { return row(opened.snapshot, key); });
  });
}

// The Integration record of a listed Conflict Set.
Result<const IntegrationRecord*> set_record(const LedgerSnapshot& snapshot, const ConflictSetRecordKey& key) {
  // The map is keyed by Run ID, the second half of the key; the Conflict Set ID in the first half
  // serves only the error text. The keys were drawn from this same snapshot, so a miss means
  // inconsistent history and not a wrong request.
  auto found = snapshot.integrations.find(key.second);
  if (found == snapshot.integrations.end())
    return fail(invalid_history(std::nullopt, format("Conflict Set {} Run disappeared from projection", key.first)));
  // Points into the snapshot's map, so the pointer must not be kept past the callback that
  // received the snapshot.
  return &found->second;
}

// The resolution of a listed Conflict Resolution's Integration Run.
Result<const IntegrationResolutionView*> resolution_record(const LedgerSnapshot& snapshot,
                                                           const ConflictResolutionRecordKey& key) {
  auto found = snapshot.integrations.find(key.second);
  // The end check has to come first, since the second test dereferences the iterator. A record
  // without a resolution counts as a miss too, because key selection takes only resolved Runs.
  if (found == snapshot.integrations.end() || !found->second.resolution)
    return fail(
        invalid_history(std::nullopt, format("Conflict Resolution {} disappeared from projection", key.first)));
  // Address of the value held inside the record's optional, again owned by the snapshot.
  return &*found->second.resolution;
}

}  // namespace

// ---- Conflict Sets ----

std::vector<ConflictSetRecordKey> ordered_conflict_set_records(const LedgerSnapshot& snapshot,
                                                               const ConflictSetFilter& filter) {
  // Example: Runs R1, R2, R3 producing sets C9, C3, C9 are collected in that order and returned as
  // (C3, R2), (C9, R1), (C9, R3).
  std::vector<ConflictSetRecordKey> keys;
  for (const auto& [run_id, record] : snapshot.integrations) {
    if (filter.run_id && *filter.run_id != run_id) continue;
    // An Integration that was never applied, or was applied without a Conflict Set, yields no key.
    // This test also protects the dereferences in the append below.
    if (!record.application || !record.application->conflict_set_id) continue;
    if (filter.unresolved_only && record.resolution) continue;
    keys.emplace_back(*record.application->conflict_set_id, run_id);
  }
  // Compares the Conflict Set ID only. Equal IDs keep the Run ID order of the loop above because
  // the sort is stable; a plain sort would leave their order open and could shift rows between
  // pages.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ConflictSetRecordKey& a, const ConflictSetRecordKey& b) { return a.first < b.first; });
  return keys;
}

// `run_id` is copied into the view without being checked against `record`, so the caller must pass
// a matching pair.
Result<ConflictSetView> conflict_set_view_for_integration(const repository::Repository& repo,
                                                          const integration::ConflictSetId& conflict_set_id,
                                                          const history::RunId& run_id,
                                                          const IntegrationRecord& record) {
  integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo, conflict_set_id, record.start_event_id));
  // Filled by position, in the field order of ConflictSetView. The destination Checkpoint and the
  // provisional root tree share one type, so swapping them would still compile.
  return ConflictSetView{conflict_set_id,
                         set.integration_plan_id(),
                         run_id,
                         set.destination_checkpoint_id(),
                         set.parent_checkpoint_ids(),
                         set.provisional_root_tree_id(),
                         set.conflicts(),
                         record.resolution,
                         set.algorithm_version()};
}

Result<ConflictSetSummaryView> conflict_set_summary_for_integration(const repository::Repository& repo,
                                                                    const integration::ConflictSetId& conflict_set_id,
                                                                    const history::RunId& run_id,
                                                                    const IntegrationRecord& record,
                                                                    const ConflictSetExpansions& expand) {
  // The whole object is loaded even when nothing is expanded; the expansions limit what the row
  // carries, not what is read.
  integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo, conflict_set_id, record.start_event_id));
  // Stays empty for an unresolved Run, which is how a summary row shows that state. The
  // `conflicts` flag acts on the set's own records, while the other two flags are handed on to the
  // resolution summary.
  std::optional<IntegrationResolutionSummaryView> resolution;
  if (record.resolution)
    resolution = integration_resolution_summary(
        *record.resolution, IntegrationExpansions{.resolutions = expand.resolutions, .mutation = expand.mutation});
  return ConflictSetSummaryView{conflict_set_id,
                                set.integration_plan_id(),
                                run_id,
                                set.destination_checkpoint_id(),
                                set.parent_checkpoint_ids(),
                                set.provisional_root_tree_id(),
                                SummaryCollection<integration::ConflictRecord>::of(set.conflicts(), expand.conflicts),
                                std::move(resolution),
                                set.algorithm_version()};
}

Result<ConflictSetView> show_conflict_set(const repository::Repository& repo,
                                          const integration::ConflictSetId& conflict_set_id) {
  QUORL_CHECK(gate(repo));
  // Scans the Integrations instead of looking up a key, as the map is ordered by Run and not by
  // Conflict Set. An application without a Conflict Set holds an empty optional, which compares
  // unequal to any ID and needs no test of its own.
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& opened) -> Result<ConflictSetView> {
    // Only applications produce a Conflict Set; a resolution names it again.
    for (const auto& [run_id, record] : opened.snapshot.integrations)
      if (record.application && record.application->conflict_set_id == conflict_set_id)
        return conflict_set_view_for_integration(repo, conflict_set_id, run_id, record);
    // Reached only after every Integration was examined. The store is not consulted, so a Conflict
    // Set object that no application names is reported as not found as well.
    return fail(error::Error::conflict_set_not_found(conflict_set_id));
  });
}

namespace {

// The closure keeps a reference to the filter, so it must be used while the caller's filter lives.
// The list functions below meet this by running it before they return.
auto set_keys(const ConflictSetFilter& filter) {
  return [&filter](const LedgerSnapshot& snapshot) { return ordered_conflict_set_records(snapshot, filter); };
}

auto set_view(const repository::Repository& repo) {
  return [&repo](const LedgerSnapshot& snapshot, const ConflictSetRecordKey& key) -> Result<ConflictSetView> {
    // The key carries IDs only, so each row finds its record again in the snapshot it is given.
    const IntegrationRecord* record = QUORL_TRY(set_record(snapshot, key));
    return conflict_set_view_for_integration(repo, key.first, key.second, *record);
  };
}

// Both arguments are held by reference and must outlive the closure, as with the filter above.
auto set_summary(const repository::Repository& repo, const ConflictSetExpansions& expand) {
  return [&repo, &expand](const LedgerSnapshot& snapshot,
                          const ConflictSetRecordKey& key) -> Result<ConflictSetSummaryView> {
    const IntegrationRecord* record = QUORL_TRY(set_record(snapshot, key));
    return conflict_set_summary_for_integration(repo, key.first, key.second, *record, expand);
  };
}

}  // namespace

Result<std::vector<ConflictSetView>> list_conflict_sets(const repository::Repository& repo,
                                                        const ConflictSetFilter& filter) {
  // Uses the same key and row closures as the page query, so a page is a slice of this order with
  // identical rows for the same history.
  return complete_list<ConflictSetView>(repo, ListSource::IndexChecked, set_keys(filter), set_view(repo));
}

Result<pagination::ListPage<ConflictSetView>> list_conflict_sets_page(const repository::Repository& repo,
                                                                      const ConflictSetFilter& filter,
                                                                      const pagination::ListPageRequest& request) {
  return page_of<ConflictSetView>(repo, request, set_keys(filter), set_view(repo));
}

Result<std::vector<ConflictSetSummaryView>> list_conflict_set_summaries(const repository::Repository& repo,
                                                                        const ConflictSetFilter& filter,
                                                                        const ConflictSetExpansions& expand) {
  // Selection and order match the full list; just the snapshot source and the row builder differ.
  return complete_list<ConflictSetSummaryView>(repo, ListSource::StrictSnapshot, set_keys(filter),
                                               set_summary(repo, expand));
}

Result<pagination::ListPage<ConflictSetSummaryView>> list_conflict_set_summaries_page(
    const repository::Repository& repo, const ConflictSetFilter& filter, const pagination::ListPageRequest& request,
    const ConflictSetExpansions& expand) {
  return page_of<ConflictSetSummaryView>(repo, request, set_keys(filter), set_summary(repo, expand));
}

// ---- Conflict Resolutions ----

std::vector<ConflictResolutionRecordKey> ordered_conflict_resolution_records(const LedgerSnapshot& snapshot,
                                                                             const ConflictResolutionFilter& filter) {
  using Keyed = pagination::Keyed<std::pair<history::Timestamp, integration::ConflictResolutionId>,
                                  ConflictResolutionRecordKey>;
  // Each entry pairs a sort key (time, ID) with the item to return (ID, Run ID), because the
  // returned key has no room for the time it is sorted by.
  std::vector<Keyed> keyed;
  for (const auto& [run_id, record] : snapshot.integrations) {
    if (filter.run_id && *filter.run_id != run_id) continue;
    if (!record.resolution) continue;
    const IntegrationResolutionView& resolution = *record.resolution;
    if (filter.conflict_set_id && *filter.conflict_set_id != resolution.conflict_set_id) continue;
    // Tests the Actor of the recorded resolution, since no Conflict Resolution object is loaded
    // during selection. The Actor shown in a row is read from the object later.
    if (filter.actor_id && *filter.actor_id != resolution.actor_id()) continue;
    // One resolution gives a row for each ID it lists, all with the same time, so the ID decides
    // among them. Example: a Run resolved at time 20 listing X and B, and another at time 10
    // listing Z, come out as Z, B, X. An empty list adds no row.
    for (const integration::ConflictResolutionId& listed : resolution.conflict_resolution_ids)
      keyed.push_back({{resolution.resolved_at, listed}, {listed, run_id}});
  }
  // The tie holds references, so time and ID are compared without copying either.
  sort_by_time_then_id(keyed, [](const Keyed& k) { return std::tie(k.key.first, k.key.second); });
  std::vector<ConflictResolutionRecordKey> keys;
  keys.reserve(keyed.size());
  // Moving out is fine here because `keyed` is discarded right after; the loop variable is
  // non-const for that reason.
  for (Keyed& k : keyed) keys.push_back(std::move(k.item));
  return keys;
}

Result<ConflictResolutionView> conflict_resolution_view_from_record(
    const repository::Repository& repo, const integration::ConflictResolutionId& resolution_id,
    const history::RunId& run_id, const IntegrationResolutionView& resolution) {
  integration::ConflictResolution object =
      QUORL_TRY(load_conflict_resolution(repo, resolution_id, resolution.event_id));
  // Conflict Set, Event and time come from the Run's record, the remaining facts from the loaded
  // object. The order is that of the view's fields, and `run_id` is taken as given.
  return ConflictResolutionView{resolution_id,
                                resolution.conflict_set_id,
                                run_id,
                                object.fingerprint(),
                                object.actor_id(),
                                object.method(),
                                object.selected_source_run_id(),
                                object.resolved_entry(),
                                object.reused_resolution_id(),
                                object.rationale_ids(),
                                resolution.event_id,
                                resolution.resolved_at};
}

Result<ConflictResolutionSummaryView> conflict_resolution_summary_from_record(
    const repository::Repository& repo, const integration::ConflictResolutionId& resolution_id,
    const history::RunId& run_id, const IntegrationResolutionView& resolution, bool expand_rationales) {
  integration::ConflictResolution object =
      QUORL_TRY(load_conflict_resolution(repo, resolution_id, resolution.event_id));
  // Differs from the full view only in the Rationale IDs, which are wrapped in a collection
  // governed by the flag. The object is read in full either way.
  return ConflictResolutionSummaryView{
      resolution_id,
      resolution.conflict_set_id,
      run_id,
      object.fingerprint(),
      object.actor_id(),
      object.method(),
      object.selected_source_run_id(),
      object.resolved_entry(),
      object.reused_resolution_id(),
      SummaryCollection<provenance::RationaleId>::of(object.rationale_ids(), expand_rationales),
      resolution.event_id,
      resolution.resolved_at};
}

Result<ConflictResolutionView> show_conflict_resolution(const repository::Repository& repo,
                                                        const integration::ConflictResolutionId& resolution_id) {
  QUORL_CHECK(gate(repo));
  // A nested scan, Runs in map order and then each Run's listed IDs. The first match answers, so
  // if several Runs list the same ID, the view shows the Run ID, Event and time of the first.
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& opened) -> Result<ConflictResolutionView> {
    for (const auto& [run_id, record] : opened.snapshot.integrations) {
      if (!record.resolution) continue;
      for (const integration::ConflictResolutionId& listed : record.resolution->conflict_resolution_ids)
        if (listed == resolution_id)
          return conflict_resolution_view_from_record(repo, resolution_id, run_id, *record.resolution);
    }
    // Like the Conflict Set show, this depends on recorded history alone: an object that no
    // resolution lists is not found.
    return fail(error::Error::conflict_resolution_not_found(resolution_id));
  });
}

namespace {

// Holds the filter by reference, under the same lifetime rule as the Conflict Set keys.
auto resolution_keys(const ConflictResolutionFilter& filter) {
  return [&filter](const LedgerSnapshot& snapshot) { return ordered_conflict_resolution_records(snapshot, filter); };
}

auto resolution_view(const repository::Repository& repo) {
  return [&repo](const LedgerSnapshot& snapshot,
                 const ConflictResolutionRecordKey& key) -> Result<ConflictResolutionView> {
    // Goes straight to the resolution rather than the whole record, as the row needs nothing else
    // from the Integration.
    const IntegrationResolutionView* resolution = QUORL_TRY(resolution_record(snapshot, key));
    return conflict_resolution_view_from_record(repo, key.first, key.second, *resolution);
  };
}

auto resolution_summary(const repository::Repository& repo, bool expand_rationales) {
  // The flag is captured by value because it is a parameter of this factory and is gone once the
  // factory returns; `repo` refers to the caller's object and can stay a reference.
  return [&repo, expand_rationales](const LedgerSnapshot& snapshot,
                                    const ConflictResolutionRecordKey& key) -> Result<ConflictResolutionSummaryView> {
    const IntegrationResolutionView* resolution = QUORL_TRY(resolution_record(snapshot, key));
    return conflict_resolution_summary_from_record(repo, key.first, key.second, *resolution, expand_rationales);
  };
}

}  // namespace

Result<std::vector<ConflictResolutionView>> list_conflict_resolutions(const repository::Repository& repo,
                                                                      const ConflictResolutionFilter& filter) {
  return complete_list<ConflictResolutionView>(repo, ListSource::IndexChecked, resolution_keys(filter),
                                               resolution_view(repo));
}

Result<pagination::ListPage<ConflictResolutionView>> list_conflict_resolutions_page(
    const repository::Repository& repo, const ConflictResolutionFilter& filter,
    const pagination::ListPageRequest& request) {
  // The limit counts Conflict Resolutions, not Runs, so the IDs of one resolution may be split
  // across two pages.
  return page_of<ConflictResolutionView>(repo, request, resolution_keys(filter), resolution_view(repo));
}

Result<std::vector<ConflictResolutionSummaryView>> list_conflict_resolution_summaries(
    const repository::Repository& repo, const ConflictResolutionFilter& filter, bool expand_rationales) {
  return complete_list<ConflictResolutionSummaryView>(repo, ListSource::StrictSnapshot, resolution_keys(filter),
                                                      resolution_summary(repo, expand_rationales));
}

Result<pagination::ListPage<ConflictResolutionSummaryView>> list_conflict_resolution_summaries_page(
    const repository::Repository& repo, const ConflictResolutionFilter& filter,
    const pagination::ListPageRequest& request, bool expand_rationales) {
  // Each row of the page still costs one object load, with or without expansion.
  return page_of<ConflictResolutionSummaryView>(repo, request, resolution_keys(filter),
                                                resolution_summary(repo, expand_rationales));
}

}  // namespace quorl::ledger
