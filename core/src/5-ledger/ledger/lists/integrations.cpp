/*
 * Answers the Integration Run queries from a ledger snapshot, each behind the same format gate.
 * The paged forms share one template that filters and orders Run IDs, cuts the page and only then
 * builds a row for each ID left. The complete view list works the other way round: it builds the
 * views first and erases those the filter rejects. The filter is therefore tested in two places,
 * against records and against finished views, and a new criterion has to go into both.
 */
#include "ledger/lists/integrations.hpp"

#include <tuple>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

// Names no start Event, because its caller holds only a Run ID whose view came back empty, with no
// record to take the Event from.
error::Error integration_vanished(const history::RunId& run_id) {
  return invalid_history(std::nullopt, format("Integration Run {} disappeared from projection", run_id));
}

// The format gate, the limit, the strict list snapshot and the page of the
// matching Integration Runs' IDs, each turned into a row by `row`
// (snapshot, Run ID).
template <class T, class Row>
Result<pagination::ListPage<T>> integration_page(const repository::Repository& repo, const IntegrationFilter& filter,
                                                 const pagination::ListPageRequest& request, Row row) {
  // When both the format and the limit are wrong, the format error is the one reported; either way
  // nothing has been read yet.
  QUORL_CHECK(require_list_format(repo, formats::kIntegration));
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<pagination::ListPage<T>> {
    // The filter is applied before the page is cut, so the limit counts matching Runs and not the
    // records passed over.
    std::vector<history::RunId> ids = QUORL_TRY(ordered_integration_run_ids(source.snapshot, filter));
    pagination::ListPage<history::RunId> page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
    // Rows come from the same snapshot as the IDs, so a concurrent write cannot separate the order
    // from the rows. A failing row fails the page instead of leaving a gap.
    return std::move(page).try_map([&](history::RunId run_id) -> Result<T> { return row(source.snapshot, run_id); });
  });
}

// Turns an empty view into a failure, since the ID it gets was just listed from the same snapshot
// and its absence means the projection disagrees with itself.
Result<IntegrationRunView> hydrated_view(const LedgerSnapshot& snapshot, const history::RunId& run_id) {
  std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(snapshot, run_id));
  if (!view) return fail(integration_vanished(run_id));
  return std::move(*view);
}

}  // namespace

// Joins each Integration record to its Run, because the Change and Actor are held by the Run while
// the operation and start time are held by the record. The survivors are sorted by their keys,
// which are then dropped to leave bare IDs.
Result<std::vector<history::RunId>> ordered_integration_run_ids(const LedgerSnapshot& snapshot,
                                                                const IntegrationFilter& filter) {
  std::vector<TimeKeyed<history::RunId>> keyed;
  for (const auto& [run_id, record] : snapshot.integrations) {
    // The Run is looked up before the filter: an Integration without its Run
    // fails the list even when the filter would exclude it.
    auto run = snapshot.runs.find(run_id);
    if (run == snapshot.runs.end())
      return fail(
          invalid_history(record.start_event_id, format("Integration Run {} disappeared from projection", run_id)));
    const history::Run& r = run->second.run;
    // An absent criterion lets every record through and the present ones must all hold. With only
    // an Actor set, just the second test can skip a record. The state comes last, so it is derived
    // only for records that passed the other three.
    if (filter.change_id && *filter.change_id != r.change()) continue;
    if (filter.actor_id && *filter.actor_id != r.actor()) continue;
    if (filter.operation && *filter.operation != record.plan.operation()) continue;
    if (filter.state && *filter.state != integration_state(record, run->second)) continue;
    // The Run ID appears twice: inside the key it breaks ties between equal start times, and
    // beside the key it is the value handed back.
    keyed.push_back({{record.started_at, run_id}, run_id});
  }
  order_time_keyed(keyed, false);
  return keyed_ids(std::move(keyed));
}

Result<IntegrationRunView> show_integration_run(const repository::Repository& repo, const history::RunId& run_id) {
  QUORL_CHECK(require_list_format(repo, formats::kIntegration));
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<IntegrationRunView> {
    std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(source.snapshot, run_id));
    // The ID came from the caller, not from a list, so an empty view means a wrong ID and not
    // damaged history.
    if (!view) return fail(error::Error::run_not_integration(run_id));
    return std::move(*view);
  });
}

Result<std::vector<IntegrationRunView>> list_integration_runs(const repository::Repository& repo,
                                                              const IntegrationFilter& filter) {
  QUORL_CHECK(require_list_format(repo, formats::kIntegration));
  return read_from(
      repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<std::vector<IntegrationRunView>> {
        std::vector<IntegrationRunView> views = QUORL_TRY(integration_views(source.snapshot));
        // The predicate is the negated filter: one present criterion that differs removes the
        // view. Erasing keeps the remaining views in their relative order, so no new sort is
        // needed.
        std::erase_if(views, [&](const IntegrationRunView& v) {
          return (filter.change_id && *filter.change_id != v.run.change_id) ||
                 (filter.actor_id && *filter.actor_id != v.run.actor_id) ||
                 (filter.operation && *filter.operation != v.operation) || (filter.state && *filter.state != v.state);
        });
        return views;
      });
}

Result<pagination::ListPage<IntegrationRunView>> list_integration_runs_page(
    const repository::Repository& repo, const IntegrationFilter& filter, const pagination::ListPageRequest& request) {
  // The row type is spelled out because it cannot be deduced from the arguments.
  return integration_page<IntegrationRunView>(repo, filter, request, &hydrated_view);
}

Result<std::vector<IntegrationSummaryView>> list_integration_summaries(const repository::Repository& repo,
                                                                       const IntegrationFilter& filter,
                                                                       const IntegrationExpansions& expand) {
  QUORL_CHECK(require_list_format(repo, formats::kIntegration));
  return read_from(
      repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<std::vector<IntegrationSummaryView>> {
        const std::vector<history::RunId> ids = QUORL_TRY(ordered_integration_run_ids(source.snapshot, filter));
        std::vector<IntegrationSummaryView> summaries;
        summaries.reserve(ids.size());
        // The first summary that fails ends the whole list, so the caller gets either all matching
        // summaries or an error.
        for (const history::RunId& run_id : ids)
          summaries.push_back(QUORL_TRY(integration_summary(source.snapshot, run_id, expand)));
        return summaries;
      });
}

Result<pagination::ListPage<IntegrationSummaryView>> list_integration_summaries_page(
    const repository::Repository& repo, const IntegrationFilter& filter, const pagination::ListPageRequest& request,
    const IntegrationExpansions& expand) {
  // The expansions are captured here because the template passes a row builder only the snapshot
  // and the Run ID.
  return integration_page<IntegrationSummaryView>(
      repo, filter, request, [&](const LedgerSnapshot& snapshot, const history::RunId& run_id) {
        return integration_summary(snapshot, run_id, expand);
      });
}

}  // namespace quorl::ledger
