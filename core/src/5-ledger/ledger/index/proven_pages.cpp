/*
 * Answers list pages and single Changes from the rows of an index already proven current. Each
 * public function runs a reader over the index's connection and passes the result through known,
 * which turns an error into an empty optional. The two lists work alike: count when asked, read a
 * window of one row more than the limit, then let page_of trim it and state the page's facts. The
 * ProvenIndex owns the connection and the lock, so it must stay alive for the whole call.
 */
#include "ledger/index/proven_pages.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "history/event.hpp"
#include "ledger/index/actor_change_rows.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/page_keys.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

namespace h = quorl::history;
using pagination::ListPage;
using pagination::ListPageRequest;

// The error is dropped here, so the caller learns that the index gave no answer but not why.
template <class T>
std::optional<T> known(Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The page of `request` from the rows of its window (at most limit + 1 read
// from its offset) and, when asked, the count of the whole list: the facts
// the written collector gives the same list.
template <class T>
ListPage<T> page_of(const ListPageRequest& request, std::vector<T> window, std::optional<std::uint64_t> count) {
  ListPage<T> page;
  // The extra row only tells whether more follows: with a limit of 20, a window of 21 rows is cut
  // to 20 and is truncated, while one of 20 is not.
  bool truncated = window.size() > request.limit;
  if (truncated) window.erase(window.begin() + request.limit, window.end());
  const std::uint64_t returned = window.size();
  if (count) {
    // Held at the maximum instead of wrapping, since a wrapped sum would look like an early end
    // and report rows still to come.
    const std::uint64_t end =
        request.offset > UINT64_MAX - returned ? UINT64_MAX : request.offset + returned;
    // A count overrides the extra row: offset 40 with 20 rows returned ends at 60, so a count of
    // 61 is truncated and a count of 60 is not.
    truncated = end < *count;
  }
  static_cast<pagination::PageFacts&>(page) = pagination::page_facts(request, returned, truncated, count);
  page.items = std::move(window);
  return page;
}

// An offset past every row SQLite can address gives an empty window.
bool addressable(const ListPageRequest& request) {
  // The offset is later cast to a signed 64-bit value. A larger one would turn negative, which
  // SQLite reads as offset zero, and the first page would come back.
  return request.offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Each clause holds exactly one placeholder, and event_page binds the values in the order of this
// vector. No filter set gives an empty vector.
std::vector<RowCondition> event_conditions(const EventPageFilters& filters) {
  std::vector<RowCondition> conditions;
  if (filters.actor) conditions.push_back({"actor_id = ?", filters.actor->to_string()});
  if (filters.change) conditions.push_back({"change_id = ?", filters.change->to_string()});
  if (filters.run) conditions.push_back({"run_id = ?", filters.run->to_string()});
  if (filters.event_type) conditions.push_back({"event_type = ?", std::string(h::as_str(*filters.event_type))});
  return conditions;
}

// Columns are read by position, so this must change together with the SELECT in event_page. One
// row that fails to parse fails the whole page; no Event is skipped.
Result<EventView> event_row(const sql::Connection& connection, const sql::Statement& row) {
  const std::string& path = connection.control_path();
  const id::ObjectId event_id = QUORL_TRY(parse_object_id(path, QUORL_TRY(row.text_view(0)), id::ObjectKind::Event));
  const h::Event event = QUORL_TRY(parse_event(path, event_id, QUORL_TRY(row.bytes_view(1))));
  const h::ActorId actor = QUORL_TRY(parse_actor_id(path, QUORL_TRY(row.text_view(2))));
  std::optional<h::ChangeId> change;
  if (auto text = QUORL_TRY(row.optional_text(3))) change = QUORL_TRY(parse_change_id(path, *text));
  std::optional<h::RunId> run;
  if (auto text = QUORL_TRY(row.optional_text(4))) run = QUORL_TRY(parse_run_id(path, *text));
  return EventView{event_id, event.event_type(), event.timestamp(), event.parents(),
                   actor,    change,             run,               semantic_payload(event)};
}

// The count and the window are separate statements. They describe one list because they share the
// where clause and the history lock is held across both.
Result<ListPage<EventView>> event_page(const sql::Connection& connection, const EventPageFilters& filters,
                                       const ListPageRequest& request, bool newest_first) {
  const std::vector<RowCondition> conditions = event_conditions(filters);
  const std::string where = page_where_clause(conditions);
  std::optional<std::uint64_t> count;
  if (request.count) {
    sql::Statement select = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM events", where));
    int parameter = 1;
    for (const RowCondition& condition : conditions)
      QUORL_CHECK(select.bind(parameter++, sql::Value::text(condition.value)));
    // COUNT(*) without GROUP BY yields one row even when no Event matches, so zero is read like
    // any other count.
    QUORL_CHECK(select.step_row());
    count = static_cast<std::uint64_t>(QUORL_TRY(select.integer(0)));
  }
  std::vector<EventView> window;
  // When the offset is out of range the window stays empty, but a count already read is still
  // reported.
  if (addressable(request)) {
    // Newest-first goes by timestamp and is not the reverse of topo_position. The event_id breaks
    // ties between equal timestamps, so that neighbouring pages neither repeat nor lose a row.
    const std::string_view order = newest_first ? " ORDER BY seconds DESC, nanoseconds DESC, event_id DESC"
                                                : " ORDER BY topo_position";
    sql::Statement select = QUORL_TRY(connection.prepare(
        "SELECT event_id, event_bytes, actor_id, change_id, run_id FROM events",
        where + std::string(order) + " LIMIT ? OFFSET ?"));
    // Filters come first, then the limit, then the offset: with Actor and Run set they are
    // parameters 1 and 2, the limit 3 and the offset 4.
    int parameter = 1;
    for (const RowCondition& condition : conditions)
      QUORL_CHECK(select.bind(parameter++, sql::Value::text(condition.value)));
    QUORL_CHECK(select.bind(parameter++, sql::Value::integer(static_cast<std::int64_t>(request.limit) + 1)));
    QUORL_CHECK(select.bind(parameter, sql::Value::integer(static_cast<std::int64_t>(request.offset))));
    while (QUORL_TRY(select.step())) window.push_back(QUORL_TRY(event_row(connection, select)));
  }
  return page_of(request, std::move(window), count);
}

// Both calls must get the same status, or the count would belong to another list than the window.
Result<ListPage<ChangeView>> change_page(const sql::Connection& connection, std::optional<ChangeStatus> status,
                                         const ListPageRequest& request, bool newest_first) {
  std::optional<std::uint64_t> count;
  if (request.count) count = QUORL_TRY(count_changes(connection, status));
  std::vector<ChangeView> window;
  if (addressable(request))
    window = QUORL_TRY(read_change_views_window(connection, status, newest_first,
                                                static_cast<std::int64_t>(request.limit) + 1,
                                                static_cast<std::int64_t>(request.offset)));
  return page_of(request, std::move(window), count);
}

}  // namespace

std::optional<ListPage<ChangeView>> proven_change_page(const ProvenIndex& index, std::optional<ChangeStatus> status,
                                                       const ListPageRequest& request, bool newest_first) {
  return known(change_page(index.connection, status, request, newest_first));
}

// An outer none means the row could not be read; an inner none is a proven answer that the Change
// does not exist.
std::optional<std::optional<ChangeView>> proven_change(const ProvenIndex& index, const history::ChangeId& change_id) {
  return known(read_change_view(index.connection, change_id));
}

std::optional<ListPage<EventView>> proven_event_page(const ProvenIndex& index, const EventPageFilters& filters,
                                                     const ListPageRequest& request, bool newest_first) {
  return known(event_page(index.connection, filters, request, newest_first));
}

}  // namespace quorl::ledger
