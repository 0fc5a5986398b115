/*
 * Answers Candidate pages from the rows of the `candidates` table. The filter is turned into SQL
 * conditions and the name of an index, indexed_page receives both with the fixed order and the
 * request, and a callback turns each row key into a full view. The summary page is that same page
 * with each view reduced, so the two cannot differ in selection or order.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/candidate_rows.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/indexed_page.hpp"

namespace quorl::ledger {

namespace {

// The Candidate order: (completion Timestamp, Run ID); never reversed.
constexpr std::string_view kCandidateOrder[] = {"completed_seconds", "completed_nanoseconds", "run_id"};

// The navigation index of the first present criterion, named as for Runs.
// The navigation index of the first criterion; unfiltered, the schema has
// no index in the page's order, and SQLite sorts the table.
std::optional<std::string_view> candidate_index(const CandidateFilter& filter) {
  // Only one index is named, and the other criteria still apply through candidate_conditions. A
  // filter on Change and status names candidates_change and tests the status as a condition.
  if (filter.change_id) return "candidates_change";
  if (filter.actor_id) return "candidates_actor";
  if (filter.status) return "candidates_status";
  return std::nullopt;
}

// Each value travels beside its `?` and not inside the SQL text. An absent criterion adds nothing,
// so an empty filter gives no conditions.
std::vector<RowCondition> candidate_conditions(const CandidateFilter& filter) {
  std::vector<RowCondition> conditions;
  if (filter.change_id) conditions.push_back({"change_id = ?", filter.change_id->to_string()});
  if (filter.actor_id) conditions.push_back({"actor_id = ?", filter.actor_id->to_string()});
  if (filter.status) conditions.push_back({"status = ?", std::string(as_str(*filter.status))});
  return conditions;
}

}  // namespace

Result<pagination::ListPage<CandidateView>> indexed_candidates_page(const sql::Connection& index,
                                                                    const CandidateFilter& filter,
                                                                    const pagination::ListPageRequest& request) {
  return indexed_page<CandidateView>(
      index,
      KeyedRowOrder{
          .table = "candidates", .key = "run_id", .columns = kCandidateOrder, .index = candidate_index(filter)},
      candidate_conditions(filter), request, [&](std::string_view key) -> Result<CandidateView> {
        // The key arrives as text; one that does not parse as a Run ID fails the page.
        const history::RunId run_id = QUORL_TRY(parse_run_id(index.control_path(), key));
        return listed_row(QUORL_TRY(read_candidate_view(index, run_id)), "Candidate Run", run_id);
      });
}

Result<pagination::ListPage<CandidateSummaryView>> indexed_candidate_summaries_page(
    const sql::Connection& index, const CandidateFilter& filter, const pagination::ListPageRequest& request,
    bool expand_evidence) {
  // Full views are read in both modes; `expand_evidence` only decides how much
  // candidate_summary_of keeps.
  auto page = QUORL_TRY(indexed_candidates_page(index, filter, request));
  return std::move(page).try_map(
      [&](CandidateView view) -> Result<CandidateSummaryView> { return candidate_summary_of(view, expand_evidence); });
}

}  // namespace quorl::ledger
