/*
 * Answers the Run list, page and single-Run queries, each in a full shape and, for lists and
 * pages, a summary shape derived from the full one. Pages and the single Run first offer the query
 * to the index through read_proven and fall back to a snapshot of history when that gives no
 * answer. The complete list goes straight to a snapshot, whose source depends on whether the
 * filter is empty. Both matches overloads share one comparison, so a view and a replayed record
 * are judged by the same rule.
 */
#include "ledger/lists/runs.hpp"

#include <algorithm>
#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

bool filter_matches(const RunFilter& f, history::RunMode mode, RunStatus status, const history::ChangeId& change,
                    const history::ActorId& actor) {
  // An absent criterion accepts every Run and the present ones must all hold: with only mode and
  // actor set, status and Change are not compared.
  return (!f.mode || *f.mode == mode) && (!f.status || *f.status == status) && (!f.change || *f.change == change) &&
         (!f.actor || *f.actor == actor);
}

// An empty filter reads the verified index; any other replays history.
ListSource list_source(const RunFilter& filter) {
  return filter.empty() ? ListSource::VerifiedIndex : ListSource::IndexChecked;
}
// Parts from list_source only when some criterion is set: the page then reads the strict snapshot
// where the complete list reads the index-checked one.
ListSource page_source(const RunFilter& filter) {
  return filter.empty() ? ListSource::VerifiedIndex : ListSource::StrictSnapshot;
}

}  // namespace

bool RunFilter::matches(const RunView& view) const {
  return filter_matches(*this, view.mode, view.status, view.change_id, view.actor_id);
}

bool RunFilter::matches(const RunRecord& record) const {
  // A record stores no ready status here, so run_status_of derives it for every record tested,
  // even when the filter has no status.
  return filter_matches(*this, record.run.mode(), run_status_of(record), record.run.change(), record.run.actor());
}

Result<std::vector<RunView>> list_runs(const repository::Repository& repo, const RunFilter& filter) {
  return read_from(repo, list_source(filter), [&](const ListSnapshot& source) -> Result<std::vector<RunView>> {
    std::vector<RunView> views = run_views(source.snapshot);
    // Views of all Runs are built before the filter drops any; erase_if keeps the order of those
    // that remain.
    std::erase_if(views, [&](const RunView& view) { return !filter.matches(view); });
    return views;
  });
}

Result<std::vector<RunSummaryView>> list_run_summaries(const repository::Repository& repo, const RunFilter& filter) {
  std::vector<RunView> views = QUORL_TRY(list_runs(repo, filter));
  std::vector<RunSummaryView> summaries;
  summaries.reserve(views.size());
  for (RunView& view : views) summaries.push_back(run_list_summary(std::move(view)));
  return summaries;
}

Result<pagination::ListPage<RunView>> list_runs_page_ordered(const repository::Repository& repo,
                                                             const RunFilter& filter,
                                                             const pagination::ListPageRequest& request,
                                                             bool newest_first) {
  QUORL_CHECK(pagination::check_limit(request));
  // An answer from the index ends the query here; the snapshot walk below runs only without one.
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_runs_page(index, filter, request, newest_first); }))
    return std::move(*answer);
  return read_from(
      repo, page_source(filter), [&](const ListSnapshot& source) -> Result<pagination::ListPage<RunView>> {
        std::vector<TimeKeyed<history::RunId>> keyed;
        // Only IDs and start times are gathered, so no view is built for a Run outside the page.
        // The map's own order does not matter, since the keys are sorted next; the Run ID in the
        // key separates Runs with the same start Timestamp.
        for (const auto& [run_id, record] : source.snapshot.runs)
          if (filter.matches(record)) keyed.push_back({{record.started_at, run_id}, run_id});
        // Ordering must come before collecting, because the page is cut from the sequence as it
        // stands.
        order_time_keyed(keyed, newest_first);
        auto page = QUORL_TRY(pagination::collect_list_page(request, std::move(keyed)));
        return std::move(page).try_map([&](history::RunId run_id) -> Result<RunView> {
          auto view = run_view(source.snapshot, run_id);
          // The ID came from this same snapshot, so a missing view means inconsistent history, not
          // an unknown Run.
          if (!view)
            return fail(
                error::Error::invalid_history(std::nullopt, format("Run {} disappeared from projection", run_id)));
          return std::move(*view);
        });
      });
}

Result<pagination::ListPage<RunSummaryView>> list_run_summaries_page_ordered(
    const repository::Repository& repo, const RunFilter& filter, const pagination::ListPageRequest& request,
    bool newest_first) {
  auto page = QUORL_TRY(list_runs_page_ordered(repo, filter, request, newest_first));
  return std::move(page).try_map([](RunView view) -> Result<RunSummaryView> { return run_list_summary(std::move(view)); });
}

Result<RunView> show_run(const repository::Repository& repo, const history::RunId& run_id) {
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_run(index, run_id); }))
    return std::move(*answer);
  // The fallback is given the view lookup and the error to raise for an unknown Run, the same
  // run_not_found that indexed_run reports.
  return show_from(repo, ListSource::VerifiedIndex, run_id, &run_view, &error::Error::run_not_found);
}

}  // namespace quorl::ledger
