// The keys of one page of an `index.db` table, cut in SQL: the rows that
// pass every condition, ordered by the given columns (the last one a unique
// key, so the order is total), one window of them.
//
// The statement is "SELECT key FROM table [INDEXED BY index] [WHERE c1 AND
// c2 ...] ORDER BY o1 D, o2 D, ... LIMIT ? OFFSET ?" with D one direction for
// every column, so the descending order is the exact reverse of the
// ascending one. It asks for limit + 1 rows: the row past the page says that
// more follow without counting them. A count, when the request asks for one,
// is a second statement, "SELECT COUNT(*)" over the same conditions, and is
// the only part whose cost follows the number of matches.
//
// walk_ordered_keys runs the same ordered statement without a window.
//
// An offset above the largest signed 64-bit value (SQLite's integer) has no
// rows to skip to: the page is empty and untruncated, its count still exact.
//
// The column texts are the caller's constants, never input; every value a
// condition compares is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "pagination/pagination.hpp"

namespace quorl::ledger {

struct RowCondition {
  std::string text;  // "change_id = ?", or a fixed predicate
  std::string value;
  bool binds = true;  // false for a condition without a parameter
};

// " WHERE c1 AND c2 ..." of `conditions` in their order; empty for none.
std::string page_where_clause(const std::vector<RowCondition>& conditions);

struct KeyedRowOrder {
  std::string_view table;
  std::string_view key;
  // The order columns, most significant first, ending with the key.
  std::span<const std::string_view> columns;
  bool descending = false;
  // A navigation index the statement must use (INDEXED BY), or none to
  // leave the choice to SQLite.
  std::optional<std::string_view> index = std::nullopt;
};

// The page's keys in order, with the page's facts (count when asked).
struct KeyPage {
  std::vector<std::string> keys;
  // The key of the first row after the page, when one follows.
  std::optional<std::string> following;
  pagination::PageFacts facts;
};

// The limit is the caller's to check first.
Result<KeyPage> select_page_keys(const sql::Connection& connection, const KeyedRowOrder& order,
                                 const std::vector<RowCondition>& conditions,
                                 const pagination::ListPageRequest& request);

// The keys of every row that passes the conditions, in the order, handed to
// `visit` one by one until it answers false or fails (its failure is
// returned): for a list that must test each row on more than its columns.
// `visit` may run other statements on the connection meanwhile.
Result<void> walk_ordered_keys(const sql::Connection& connection, const KeyedRowOrder& order,
                               const std::vector<RowCondition>& conditions,
                               const std::function<Result<bool>(std::string_view)>& visit);

}  // namespace quorl::ledger
