// Structural checks of an open index, independent of history. Each only
// reads through the connection it is given and fails with one INDEX_CORRUPT
// error at its first finding.
//
//   verify_index_schema          exactly the installed schema: every stored
//                                definition (tables, indexes, and any view or
//                                trigger) trimmed equals one statement of the
//                                schema text, and all 85 are present
//   verify_index_quick_check     SQLite's own quick check answers "ok"
//   verify_index_foreign_keys    no row references a missing row
//   verify_derived_navigation_index
//                                one of the 24 indexes `index browse` relies
//                                on exists on its table with its definition,
//                                compared after normalisation
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"

namespace quorl::ledger {

inline constexpr std::string_view kUnexpectedSchemaDefinition = "index contains an unexpected schema definition";
inline constexpr std::string_view kIncompleteSchema = "index does not contain the exact installed schema";

// One index that a browse page may name with INDEXED BY, and its table.
struct NavigationIndex {
  std::string_view name;
  std::string_view table;
};

// The 24 navigation indexes. Their expected definitions are the schema
// text's statements of the same name.
std::span<const NavigationIndex> navigation_indexes();

Result<void> verify_index_schema(const sql::Connection& connection);
// "SQLite quick_check: {answer}" unless the answer is exactly "ok".
Result<void> verify_index_quick_check(const sql::Connection& connection);
// "SQLite foreign_key_check: table {} row {} references {} constraint {}"
// for the first violation; a table without row IDs shows "without-rowid".
Result<void> verify_index_foreign_keys(const sql::Connection& connection);
Result<void> verify_derived_navigation_index(const sql::Connection& connection, std::string_view table,
                                             std::string_view index);

// Trailing ";" removed (repeatedly), then every blank, tab, line feed, form
// feed and carriage return removed, then ASCII letters lower-cased. A
// vertical tab and non-ASCII bytes stay as they are.
std::string normalize_index_definition(std::string_view definition);

}  // namespace quorl::ledger
