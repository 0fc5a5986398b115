/*
 * Reads the keys of a table in a fixed order, either as a walk the caller can stop or as one page
 * with the key after it. Both build their statement and bind their values through the same
 * helpers, so equal conditions select the same rows in the same order. Names and condition texts
 * enter the SQL as they stand; only condition values are bound, so outside input belongs there.
 */
#include "ledger/index/page_keys.hpp"

#include <limits>
#include <utility>

#include "base/text_format.hpp"

namespace quorl::ledger {

// Texts "a = ?" and "b IS NULL" give " WHERE a = ? AND b IS NULL", and no conditions give an empty
// string. Texts are joined without parentheses, so one with a top-level OR must bring its own.
std::string page_where_clause(const std::vector<RowCondition>& conditions) {
  std::string where;
  for (const RowCondition& condition : conditions) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition.text;
  }
  return where;
}

namespace {

// Returns the next free parameter number: three conditions of which two bind give 3, where the
// page statement puts its limit. Values are bound in list order, which must match the
// placeholders.
Result<int> bind_page_conditions(sql::Statement& statement, const std::vector<RowCondition>& conditions) {
  int parameter = 1;
  for (const RowCondition& condition : conditions)
    if (condition.binds) QUORL_CHECK(statement.bind(parameter++, sql::Value::text(condition.value)));
  return parameter;
}

Result<std::uint64_t> count_page_matches(const sql::Connection& connection, const KeyedRowOrder& order,
                                         const std::vector<RowCondition>& conditions) {
  // INDEXED BY makes the prepare fail when SQLite cannot use that index, instead of quietly
  // choosing another plan.
  const std::string indexed = order.index ? format(" INDEXED BY {}", *order.index) : std::string();
  sql::Statement statement = QUORL_TRY(
      connection.prepare(format("SELECT COUNT(*) FROM {}{}{}", order.table, indexed, page_where_clause(conditions))));
  QUORL_TRY(bind_page_conditions(statement, conditions));
  QUORL_CHECK(statement.step_row());
  const std::int64_t count = QUORL_TRY(statement.integer(0));
  return static_cast<std::uint64_t>(count < 0 ? 0 : count);
}

// "SELECT key FROM table [INDEXED BY index] [WHERE ...] ORDER BY ...".
std::string ordered_keys_statement(const KeyedRowOrder& order, const std::vector<RowCondition>& conditions) {
  // One direction applies to every column. The columns should settle the order of all rows, since
  // SQLite may return ties in any order and pages could then repeat or miss keys.
  std::string order_by;
  for (const std::string_view column : order.columns) {
    order_by += order_by.empty() ? " ORDER BY " : ", ";
    order_by += column;
    order_by += order.descending ? " DESC" : " ASC";
  }
  const std::string indexed = order.index ? format(" INDEXED BY {}", *order.index) : std::string();
  return format("SELECT {} FROM {}{}{}{}", order.key, order.table, indexed, page_where_clause(conditions), order_by);
}

}  // namespace

Result<void> walk_ordered_keys(const sql::Connection& connection, const KeyedRowOrder& order,
                               const std::vector<RowCondition>& conditions,
                               const std::function<Result<bool>(std::string_view)>& visit) {
  sql::Statement statement = QUORL_TRY(connection.prepare(ordered_keys_statement(order, conditions)));
  QUORL_TRY(bind_page_conditions(statement, conditions));
  while (QUORL_TRY(statement.step())) {
    // The view passed to the visitor points into this string and ends with the iteration. A false
    // result stops the walk as a success; an error is returned.
    const std::string key = QUORL_TRY(statement.text(0));
    if (!QUORL_TRY(visit(key))) break;
  }
  return {};
}

Result<KeyPage> select_page_keys(const sql::Connection& connection, const KeyedRowOrder& order,
                                 const std::vector<RowCondition>& conditions,
                                 const pagination::ListPageRequest& request) {
  std::optional<std::uint64_t> count;
  if (request.count) count = QUORL_TRY(count_page_matches(connection, order, conditions));
  KeyPage out;
  // SQLite offsets are signed 64-bit. A larger one would turn negative in the cast and be read as
  // zero, returning the first page, so an empty page is answered here, still with the count.
  if (request.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out.facts = pagination::page_facts(request, 0, false, count);
    return out;
  }
  {
    sql::Statement statement =
        QUORL_TRY(connection.prepare(ordered_keys_statement(order, conditions) + " LIMIT ? OFFSET ?"));
    const int parameter = QUORL_TRY(bind_page_conditions(statement, conditions));
    // Asks for one row beyond the page to learn whether more follow.
    QUORL_CHECK(statement.bind(parameter, sql::Value::integer(static_cast<std::int64_t>(request.limit) + 1)));
    QUORL_CHECK(statement.bind(parameter + 1, sql::Value::integer(static_cast<std::int64_t>(request.offset))));
    while (QUORL_TRY(statement.step())) out.keys.push_back(QUORL_TRY(statement.text(0)));
  }
  // With limit 2 and keys a, b, c, the page keeps a and b, and c becomes the following key; with
  // only a and b, there is none.
  if (out.keys.size() > request.limit) {
    out.following = std::move(out.keys.back());
    out.keys.pop_back();
  }
  out.facts = pagination::page_facts(request, out.keys.size(), out.following.has_value(), count);
  return out;
}

}  // namespace quorl::ledger
