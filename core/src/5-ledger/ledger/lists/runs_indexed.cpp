/*
 * Answers Run queries from the SQL index alone, as the counterpart of the snapshot queries. A page
 * query turns the filter into row conditions and a named navigation index, lets indexed_page
 * choose the Run IDs, and reads a full view for each chosen ID. Summary pages go through the same
 * path and shorten the views afterwards. The caller supplies the connection, and the functions
 * here pass it on without opening or keeping one.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/run_rows.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/indexed_page.hpp"

namespace quorl::ledger {

namespace {

// The Run order: (start Timestamp, Run ID).
constexpr std::string_view kRunOrder[] = {"started_seconds", "started_nanoseconds", "run_id"};

// The navigation index of the first present criterion in this order (the
// most selective first), named: without statistics SQLite may search a
// broader one.
std::string_view run_index(const RunFilter& filter) {
  // The choice affects only how rows are found, not which ones match. A filter on actor and mode
  // names runs_actor, and the mode is still tested through run_conditions.
  return filter.change   ? "runs_change"
         : filter.actor  ? "runs_actor"
         : filter.status ? "runs_status"
         : filter.mode   ? "runs_mode"
                         : "runs_started_timestamp";
}

std::vector<RowCondition> run_conditions(const RunFilter& filter) {
  // An empty filter gives no conditions, so every Run is eligible. Each value is bound as text and
  // must have the spelling stored in its column.
  std::vector<RowCondition> conditions;
  if (filter.change) conditions.push_back({"change_id = ?", filter.change->to_string()});
  if (filter.actor) conditions.push_back({"actor_id = ?", filter.actor->to_string()});
  if (filter.status) conditions.push_back({"status = ?", std::string(as_str(*filter.status))});
  if (filter.mode) conditions.push_back({"mode = ?", std::string(history::as_str(*filter.mode))});
  return conditions;
}

}  // namespace

Result<pagination::ListPage<RunView>> indexed_runs_page(const sql::Connection& index, const RunFilter& filter,
                                                        const pagination::ListPageRequest& request, bool newest_first) {
  return indexed_page<RunView>(index,
                               KeyedRowOrder{.table = "runs",
                                             .key = "run_id",
                                             .columns = kRunOrder,
                                             .descending = newest_first,
                                             .index = run_index(filter)},
                               run_conditions(filter), request, [&](std::string_view key) -> Result<RunView> {
                                 // The key is the run_id column as text, so it has to be parsed
                                 // back into a typed ID before the view can be read; a parse
                                 // failure is reported against the control path.
                                 const history::RunId run_id = QUORL_TRY(parse_run_id(index.control_path(), key));
                                 return listed_row(QUORL_TRY(read_run_view(index, run_id)), "Run", run_id);
                               });
}

Result<pagination::ListPage<RunSummaryView>> indexed_run_summaries_page(const sql::Connection& index,
                                                                        const RunFilter& filter,
                                                                        const pagination::ListPageRequest& request,
                                                                        bool newest_first) {
  // Full views are built first, so a summary page reads as much from the index as a full page and
  // shares its order and failures.
  auto page = QUORL_TRY(indexed_runs_page(index, filter, request, newest_first));
  return std::move(page).try_map(
      [](RunView view) -> Result<RunSummaryView> { return run_list_summary(std::move(view)); });
}

Result<RunView> indexed_run(const sql::Connection& index, const history::RunId& run_id) {
  std::optional<RunView> view = QUORL_TRY(read_run_view(index, run_id));
  // The ID comes from the caller here, not from a listed row, so an absent Run is an ordinary
  // run_not_found.
  if (!view) return fail(error::Error::run_not_found(run_id));
  return std::move(*view);
}

}  // namespace quorl::ledger
