/*
 * Answers Evidence pages and single lookups from the rows of an open index. A filter becomes a
 * list of column conditions, indexed_page finds the page's keys in Evidence order, and each key is
 * then read back as a view. Summaries are made from a finished page of views, so both page shapes
 * share one path for filter, order and limit.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/browse.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/evidence_rows.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/indexed_page.hpp"

namespace quorl::ledger {

namespace {

// The Evidence order: (attachment Timestamp, Evidence ID).
constexpr std::string_view kEvidenceOrder[] = {"attached_seconds", "attached_nanoseconds", "evidence_id"};

// The columns hold each identifier in its one text form and the type and
// result tokens as given, so equal texts are exactly the filter's equality.
std::vector<RowCondition> evidence_conditions(const EvidenceFilter& filter) {
  // Each criterion that is present adds one condition, with its value kept beside the `?` and not
  // written into the SQL text. A filter with a Run and a result yields "run_id = ?" and "result =
  // ?"; an empty filter yields no conditions.
  std::vector<RowCondition> conditions;
  if (filter.run_id) conditions.push_back({"run_id = ?", filter.run_id->to_string()});
  // The row carries the Change itself, so no lookup through the Run is needed as it is with a
  // snapshot.
  if (filter.change_id) conditions.push_back({"change_id = ?", filter.change_id->to_string()});
  if (filter.producer_actor_id) conditions.push_back({"producer_actor_id = ?", filter.producer_actor_id->to_string()});
  if (filter.checkpoint_id) conditions.push_back({"checkpoint_id = ?", filter.checkpoint_id->to_string()});
  if (filter.evidence_type) conditions.push_back({"evidence_type = ?", *filter.evidence_type});
  if (filter.result) conditions.push_back({"result = ?", *filter.result});
  return conditions;
}

}  // namespace

Result<pagination::ListPage<EvidenceView>> indexed_evidence_page(const sql::Connection& index,
                                                                 const EvidenceFilter& filter,
                                                                 const pagination::ListPageRequest& request,
                                                                 bool newest_first) {
  // The Timestamp is ordered by two columns, seconds before nanoseconds: 10 s 7 ns comes before 11
  // s 0 ns. The evidence_id column last settles equal Timestamps. The navigation index is chosen
  // from the same filter that supplies the conditions.
  return indexed_page<EvidenceView>(
      index,
      KeyedRowOrder{.table = "evidence",
                    .key = "evidence_id",
                    .columns = kEvidenceOrder,
                    .descending = newest_first,
                    .index = evidence_navigation_index(filter)},
      evidence_conditions(filter), request, [&](std::string_view key) -> Result<EvidenceView> {
        // Keys come back as text and must parse as Evidence IDs before a row can be read; one that
        // does not parse fails the page.
        const evidence::EvidenceId evidence_id = QUORL_TRY(parse_evidence_id(index.control_path(), key));
        return listed_row(QUORL_TRY(read_evidence_view(index, evidence_id)), "Evidence", evidence_id);
      });
}

Result<pagination::ListPage<EvidenceSummaryView>> indexed_evidence_summaries_page(
    const sql::Connection& index, const EvidenceFilter& filter, const pagination::ListPageRequest& request,
    const EvidenceExpansions& expand, bool newest_first) {
  // Whole views are read even for bounded summaries, and evidence_summary_of then reduces them, so
  // the cost in rows is that of the full page.
  auto page = QUORL_TRY(indexed_evidence_page(index, filter, request, newest_first));
  return std::move(page).try_map([&](EvidenceView view) -> Result<EvidenceSummaryView> {
    return evidence_summary_of(std::move(view), expand.command);
  });
}

Result<EvidenceView> indexed_evidence(const sql::Connection& index, const evidence::EvidenceId& evidence_id) {
  std::optional<EvidenceView> view = QUORL_TRY(read_evidence_view(index, evidence_id));
  // When called through read_proven this error is discarded, and the caller repeats the lookup on
  // its own path.
  if (!view) return fail(error::Error::evidence_not_found(evidence_id));
  return std::move(*view);
}

}  // namespace quorl::ledger
