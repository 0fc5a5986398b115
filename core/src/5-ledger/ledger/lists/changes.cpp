/*
 * Serves Change lists, pages, summaries and the lookup of one Change. For pages and summaries,
 * change_keys selects and orders the IDs, and the views are built afterwards from the same
 * snapshot. The page of full views and the lookup first try a proven index and go on to the
 * snapshot when it does not open or gives no answer. The summary queries have the snapshot route
 * only.
 */
#include "ledger/lists/changes.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/proven_pages.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

// The sort-key pairs of the Changes matching `status`, ascending.
std::vector<TimeKeyed<history::ChangeId>> change_keys(const LedgerSnapshot& snapshot,
                                                      std::optional<ChangeStatus> status) {
  // The ID is both the tie-breaker in the key and the value to return: b and a created at 10 and c
  // at 7 give c, a, b.
  std::vector<TimeKeyed<history::ChangeId>> keyed;
  for (const auto& [change_id, record] : snapshot.changes)
    if (!status || change_status_of(record) == *status)
      keyed.push_back({{record.created_at, change_id}, change_id});
  order_time_keyed(keyed, false);
  return keyed;
}

}  // namespace

std::vector<history::ChangeId> ordered_change_ids(const LedgerSnapshot& snapshot, std::optional<ChangeStatus> status) {
  return keyed_ids(change_keys(snapshot, status));
}

Result<std::vector<ChangeView>> list_changes(const repository::Repository& repo, std::optional<ChangeStatus> status) {
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<std::vector<ChangeView>> {
    std::vector<ChangeView> views = change_views(source.snapshot);
    // Views are built for every Change and then filtered by the status they show; an absent status
    // keeps them all.
    if (status) std::erase_if(views, [&](const ChangeView& view) { return view.status != *status; });
    return views;
  });
}

Result<std::vector<ChangeSummaryView>> list_change_summaries(const repository::Repository& repo,
                                                             std::optional<ChangeStatus> status,
                                                             const ChangeExpansions& expand) {
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<std::vector<ChangeSummaryView>> {
                     std::vector<ChangeSummaryView> summaries;
                     // The first summary that fails ends the list with its error, so a short list
                     // is not returned.
                     for (const history::ChangeId& change_id : ordered_change_ids(source.snapshot, status))
                       summaries.push_back(QUORL_TRY(change_summary(source.snapshot, change_id, expand.text)));
                     return summaries;
                   });
}

Result<pagination::ListPage<ChangeView>> list_changes_page_ordered(const repository::Repository& repo,
                                                                   std::optional<ChangeStatus> status,
                                                                   const pagination::ListPageRequest& request,
                                                                   bool newest_first) {
  QUORL_CHECK(pagination::check_limit(request));
  // Two things can be absent: the index itself, and its answer to this request. Either one leads
  // to the snapshot below.
  if (const std::optional<ProvenIndex> index = open_proven_index(repo))
    if (auto page = proven_change_page(*index, status, request, newest_first)) return std::move(*page);
  return read_from(
      repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<pagination::ListPage<ChangeView>> {
        std::vector<TimeKeyed<history::ChangeId>> keyed = change_keys(source.snapshot, status);
        // The order is reversed before the page is cut. For a, b, c with a limit of 2,
        // newest-first must start with c, b; reversing after the cut would give b, a.
        apply_list_order(keyed, newest_first);
        auto page = QUORL_TRY(pagination::collect_list_page(request, std::move(keyed)));
        return std::move(page).try_map([&](history::ChangeId change_id) -> Result<ChangeView> {
          auto view = change_view(source.snapshot, change_id);
          // The ID came from this same snapshot, so a missing view is inconsistent history and not
          // an unknown Change.
          if (!view)
            return fail(error::Error::invalid_history(std::nullopt,
                                                      format("Change {} disappeared from projection", change_id)));
          return std::move(*view);
        });
      });
}

Result<pagination::ListPage<ChangeSummaryView>> list_change_summaries_page_ordered(
    const repository::Repository& repo, std::optional<ChangeStatus> status, const pagination::ListPageRequest& request,
    const ChangeExpansions& expand, bool newest_first) {
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<pagination::ListPage<ChangeSummaryView>> {
                     std::vector<history::ChangeId> ids = ordered_change_ids(source.snapshot, status);
                     // Works on bare IDs, already in ascending order, and reverses them before the
                     // cut as the page of full views does.
                     apply_list_order(ids, newest_first);
                     auto page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
                     return std::move(page).try_map([&](history::ChangeId change_id) {
                       return change_summary(source.snapshot, change_id, expand.text);
                     });
                   });
}

Result<ChangeView> show_change(const repository::Repository& repo, const history::ChangeId& change_id) {
  if (const std::optional<ProvenIndex> index = open_proven_index(repo))
    if (auto shown = proven_change(*index, change_id)) {
      // The result has two layers. An empty outer one means the index gave no answer, and the
      // snapshot is read below; an empty inner one is an answer, that the Change does not exist,
      // and ends the lookup here.
      if (!*shown) return fail(error::Error::change_not_found(change_id));
      return std::move(**shown);
    }
  return show_from(repo, ListSource::IndexChecked, change_id, &change_view, &error::Error::change_not_found);
}

}  // namespace quorl::ledger
