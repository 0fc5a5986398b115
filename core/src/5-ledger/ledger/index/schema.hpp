// The schema of the query index `index.db`, the one text that both builds the
// database and is the reference every reader compares it with.
//
// Format of the text (17,262 bytes, 85 statements, BLAKE3
// 57fba00cd1f60f09a4066562324e3b5980f82030d4a67cdf259ccbcb2a087a59):
//   - it begins with a line feed; every statement ends with ";" and a line
//     feed, and ";" occurs nowhere else;
//   - 23 "CREATE TABLE name (" statements, one column definition or table
//     constraint per line indented by four spaces, closed by
//     ") STRICT, WITHOUT ROWID;". A column is "name TYPE" then " PRIMARY KEY",
//     " UNIQUE" and " NOT NULL" where they apply, in that order;
//   - then 62 "CREATE INDEX name ON table(columns)" statements. Eight partial
//     indexes put "WHERE ..." on a second line; `changes_created_timestamp`,
//     `intents_actor` through `conflict_resolutions_actor` and
//     `candidates_completed_timestamp` through `relations_recorded_timestamp`
//     put their columns on indented lines of their own. The last eight, after
//     the literal is split in the source, serve the list pages read from rows.
// No table has a CHECK constraint, a default, a trigger or a view; every
// table is STRICT (types enforced) and WITHOUT ROWID (clustered on its key).
//
// A stored definition matches a statement of the text when the two are equal
// after trimming whitespace from both ends; any other difference, inside a
// statement, fails the schema check. Changing one byte inside a statement is
// therefore a new schema: every existing index fails its check and is rebuilt.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quorl::ledger {

// The only version this system writes and reads, and its meta row text.
inline constexpr unsigned kIndexSchemaVersion = 11;
inline constexpr std::string_view kIndexSchemaVersionText = "11";

inline constexpr std::size_t kIndexTableCount = 23;
inline constexpr std::size_t kIndexIndexCount = 62;
inline constexpr std::size_t kIndexStatementCount = kIndexTableCount + kIndexIndexCount;

// The schema text, executed as one batch by the writer.
extern const std::string_view kIndexSchema;

// The statements of the schema text in text order: split at every ";",
// trimmed of whitespace at both ends, empty pieces dropped. Views into
// kIndexSchema.
std::span<const std::string_view> index_schema_statements();

// ASCII whitespace at both ends removed: blank, tab, line feed, vertical tab,
// form feed, carriage return.
std::string_view trim_ascii_whitespace(std::string_view text);

// The schema text in two parts: every CREATE TABLE statement, then every
// CREATE INDEX statement. Executed in this order they make the same schema
// as the whole text.
std::string_view index_schema_tables();
std::string_view index_schema_indexes();

// The trimmed statement that creates the index `name`, if the schema has one.
std::optional<std::string_view> index_schema_index_statement(std::string_view name);

}  // namespace quorl::ledger
