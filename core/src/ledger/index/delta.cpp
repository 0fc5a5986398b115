/*
 * Updates the previous query index to match a new snapshot instead of filling an empty database.
 * The installed index is accepted only with a proven stamp that describes the expected
 * predecessor. The snapshot is then projected into recorded row keys, each table is compared with
 * its keys, and the differences are applied in one transaction and checked after COMMIT. The
 * projection is always complete; only the writes are reduced to the changes. Every failure ends as
 * an empty result, with its reason dropped, so the caller needs another way to build the index.
 */
#include "ledger/index/delta.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ledger/index/build.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/index/verify.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger::index_writer {

namespace {

// One table's insert statement taken apart: its name and its columns in
// order, and the statements the delta runs on it.
struct TableShape {
  // A view, not a copy: the statement text must outlive the shape and every delta that holds it.
  std::string_view insert;
  std::string table;
  std::vector<std::string> columns;

  std::string column_list() const {
    std::string out;
    for (const std::string& column : columns) out += (out.empty() ? "" : ", ") + column;
    return out;
  }
  // Every column equal (IS, so that NULL matches NULL) to ?1, ?2, ...
  std::string row_condition() const {
    // Columns a and b give `a IS ?1 AND b IS ?2`. The numbers follow the column order, so values
    // must be bound in that same order.
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i)
      out += (i == 0 ? "" : " AND ") + columns[i] + " IS ?" + std::to_string(i + 1);
    return out;
  }
};

// "INSERT INTO name(a, b) VALUES (...)" taken apart; none for another form.
std::optional<TableShape> shape_of(std::string_view table, std::string_view insert) {
  const std::string prefix = "INSERT INTO " + std::string(table) + "(";
  if (!insert.starts_with(prefix)) return std::nullopt;
  // The first closing parenthesis ends the column list, so the VALUES part is never examined.
  const std::size_t close = insert.find(')', prefix.size());
  if (close == std::string_view::npos) return std::nullopt;
  TableShape shape{insert, std::string(table), {}};
  std::string_view columns = insert.substr(prefix.size(), close - prefix.size());
  while (!columns.empty()) {
    const std::size_t comma = columns.find(',');
    std::string_view column = trim_ascii_whitespace(columns.substr(0, comma));
    if (column.empty()) return std::nullopt;
    // Column names are later pasted into SELECT and DELETE text, so only lower-case letters,
    // digits and underscores are let through. A quoted or upper-case name makes the whole delta
    // build give up.
    for (const char c : column)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    shape.columns.emplace_back(column);
    if (comma == std::string_view::npos) break;
    columns.remove_prefix(comma + 1);
  }
  if (shape.columns.empty()) return std::nullopt;
  return shape;
}

// The rows of one table to delete and to insert.
struct TableDelta {
  TableShape shape;
  // Number of rows the table must hold afterwards, counting repeated projected rows separately.
  std::uint64_t projected = 0;
  std::vector<std::string> deleted;
  std::vector<std::string> inserted;
};

// Stored rows are keyed one at a time into one reused buffer and looked up
// among the projected rows, so a table of any size costs no allocation per
// stored row that matches.
Result<TableDelta> diff_table(const sql::Connection& connection, TableShape shape, const RowKeys* projected) {
  // With stored rows A and B and projected rows B and C, B is matched, A goes to deleted and C to
  // inserted, while projected is 2.
  TableDelta delta{std::move(shape), projected != nullptr ? projected->size() : 0, {}, {}};
  // Each projected row's first position, and whether a stored row matched it;
  // a row projected twice matches once, and its second copy is inserted.
  std::unordered_map<std::string_view, std::size_t> first_position;
  // Stays empty when nothing was projected for the table, so the last loop never dereferences the
  // null pointer and every stored row is deleted.
  std::vector<bool> matched;
  if (projected != nullptr) {
    first_position.reserve(projected->size());
    matched.assign(projected->size(), false);
    for (std::size_t i = 0; i < projected->size(); ++i) first_position.try_emplace((*projected)[i], i);
  }
  // Selects the columns in insert order, because the stored key must equal the projected key byte
  // for byte to count as the same row.
  sql::Statement select =
      QUORL_TRY(connection.prepare("SELECT " + delta.shape.column_list() + " FROM " + delta.shape.table));
  const int width = static_cast<int>(delta.shape.columns.size());
  std::string key;
  while (QUORL_TRY(select.step())) {
    key.clear();
    for (int column = 0; column < width; ++column) QUORL_CHECK(select.append_column_key(column, key));
    const auto found = first_position.find(key);
    // A stored row that repeats an already matched one is listed for deletion, since each
    // projected key can be matched only once.
    if (found != first_position.end() && !matched[found->second])
      matched[found->second] = true;
    else
      delta.deleted.push_back(key);
  }
  for (std::size_t i = 0; i < matched.size(); ++i)
    if (!matched[i]) delta.inserted.emplace_back((*projected)[i]);
  return delta;
}

// Turns a row key back into bindable values; a key that cannot be decoded fails the build instead
// of binding a partial row.
Result<std::vector<sql::Value>> values_of(const sql::Connection& connection, std::string_view key) {
  std::optional<std::vector<sql::Value>> values = sql::row_key::values(key);
  if (!values) return fail(connection.reason("malformed row key"));
  return std::move(*values);
}

Result<std::int64_t> count_matching(const sql::Connection& connection, sql::Statement& select, std::string_view key) {
  const std::vector<sql::Value> values = QUORL_TRY(values_of(connection, key));
  // The statement is shared by many rows and is left standing on its result row, so it must be
  // reset before new values can be bound.
  QUORL_CHECK(select.reset());
  QUORL_CHECK(select.bind_all(values));
  QUORL_CHECK(select.step_row());
  return select.integer(0);
}

// Applies the deltas and the meta rows in one transaction.
Result<void> apply(sql::Connection& connection, const std::vector<TableDelta>& deltas, const LedgerSnapshot& snapshot) {
  // SQLite clears defer_foreign_keys at each COMMIT or ROLLBACK, so it is set inside the
  // transaction it is meant for.
  QUORL_CHECK(connection.execute_batch("BEGIN DEFERRED; PRAGMA defer_foreign_keys=ON;"));
  {
    IndexInsertStatements statements(connection);
    // All deletions run before any insertion, so a changed row's old version is gone before the
    // new one arrives with the same unique key. Tables are taken in reverse here and forwards for
    // the inserts.
    for (auto it = deltas.rbegin(); it != deltas.rend(); ++it) {
      if (it->deleted.empty()) continue;
      sql::Statement remove = QUORL_TRY(
          connection.prepare("DELETE FROM " + it->shape.table + " WHERE " + it->shape.row_condition()));
      for (const std::string& row : it->deleted) {
        const std::vector<sql::Value> values = QUORL_TRY(values_of(connection, row));
        QUORL_CHECK(remove.reset());
        QUORL_CHECK(remove.bind_all(values));
        QUORL_CHECK(remove.step_done());
        // Zero means the stored row was not found again by its values; more than one means the
        // condition matched duplicates. Both abandon the delta.
        if (connection.changes() != 1) return fail(connection.reason("delta row to delete is not stored once"));
      }
    }
    for (const TableDelta& delta : deltas)
      for (const std::string& row : delta.inserted) {
        const std::vector<sql::Value> values = QUORL_TRY(values_of(connection, row));
        QUORL_CHECK(statements.execute(delta.shape.insert, values));
      }
    // The meta rows are not compared like the others: they are cleared and rewritten from the
    // snapshot's Event count and fingerprint, in the same transaction as the rows they describe.
    QUORL_CHECK(connection.execute_batch("DELETE FROM meta"));
    QUORL_CHECK(write_meta_rows(statements, snapshot.events.size(), snapshot.event_set_fingerprint()));
    statements.release();
  }
  // Foreign keys deferred to here: a violation fails the COMMIT.
  return connection.execute_batch("COMMIT");
}

// The checks after COMMIT: meta rows, every count, every changed row.
Result<void> verify(const sql::Connection& connection, const std::vector<TableDelta>& deltas,
                    const LedgerSnapshot& snapshot) {
  QUORL_CHECK(verify_index_meta(connection, snapshot));
  for (const TableDelta& delta : deltas) {
    sql::Statement count = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM " + delta.shape.table));
    QUORL_CHECK(count.step_row());
    const std::int64_t rows = QUORL_TRY(count.integer(0));
    // The sign is tested before the cast, which would turn a negative count into a huge unsigned
    // one. Unchanged tables are counted too.
    if (rows < 0 || static_cast<std::uint64_t>(rows) != delta.projected)
      return fail(connection.reason(delta.shape.table + " index row count differs from authoritative history"));
    if (delta.deleted.empty() && delta.inserted.empty()) continue;
    sql::Statement select = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM " + delta.shape.table + " WHERE " +
                                                         delta.shape.row_condition()));
    // Deleted rows must now be found zero times and inserted rows exactly once. Rows that matched
    // during the comparison are not looked up again.
    for (const std::string& row : delta.deleted)
      if (QUORL_TRY(count_matching(connection, select, row)) != 0)
        return fail(connection.reason("delta left a row that history no longer projects"));
    for (const std::string& row : delta.inserted)
      if (QUORL_TRY(count_matching(connection, select, row)) != 1)
        return fail(connection.reason("delta did not store a projected row"));
  }
  return {};
}

// An empty optional means the projection or an insert statement has a form this build cannot
// handle; an error means a step failed. The caller treats both alike.
Result<std::optional<sql::Connection>> delta_build(const repository::Repository& repo, ImageMemory image,
                                                   const LedgerSnapshot& snapshot) {
  RecordedRows recorded;
  {
    IndexInsertStatements recorder(recorded);
    QUORL_CHECK(project_snapshot(repo, snapshot, recorder));
  }
  // The keys and row pointers refer into recorded, which therefore must stay alive and unchanged
  // until the tables have been compared.
  std::unordered_map<std::string_view, const RowKeys*> rows_of;
  for (const RecordedRows::Statement& statement : recorded.statements) rows_of.emplace(statement.sql, &statement.rows);
  // Every statement the projection ran must be a known table insert or the
  // meta rows; anything else is a projection this build does not know.
  std::size_t known = rows_of.contains(kInsertMetaRows) ? 1 : 0;
  for (const TableInsert& insert : kTableInserts) known += rows_of.contains(insert.statement) ? 1 : 0;
  // If the projection ran five distinct statements and only four are recognised, the counts differ
  // and the build stops, because the fifth statement's rows would otherwise be left out silently.
  if (known != rows_of.size()) return std::optional<sql::Connection>();

  sql::Connection connection = QUORL_TRY(open_build_database_from_image(repo.control_path, std::move(image)));
  // Checked before any table is read, since the comparison relies on the expected tables and
  // columns.
  QUORL_CHECK(verify_index_schema(connection));
  std::vector<TableDelta> deltas;
  deltas.reserve(kTableInserts.size());
  for (const TableInsert& insert : kTableInserts) {
    std::optional<TableShape> shape = shape_of(insert.table, insert.statement);
    if (!shape) return std::optional<sql::Connection>();
    const auto found = rows_of.find(insert.statement);
    // A known table with no recorded statement gets a null pointer, meaning that it must end up
    // empty.
    deltas.push_back(
        QUORL_TRY(diff_table(connection, std::move(*shape), found == rows_of.end() ? nullptr : found->second)));
  }
  QUORL_CHECK(apply(connection, deltas, snapshot));
  QUORL_CHECK(verify(connection, deltas, snapshot));
  return std::optional<sql::Connection>(std::move(connection));
}

}  // namespace

std::optional<sql::Connection> build_delta_database(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir,
                                                    const IndexPredecessor& before, const LedgerSnapshot& snapshot) {
  auto opened = control_dir.open_regular_with_status(kIndexFileName);
  // An index file that grants any permission to group or others is not used as a starting point.
  if (!opened || (opened->status.st_mode & 077) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  std::optional<ImageMemory> image = allocate_image(size);
  if (!image) return std::nullopt;
  const std::optional<index_stamp::Stamp> stamp = index_stamp::proven(opened->file, size, image->bytes.get());
  // A proven stamp is not enough: it must also match this repository's format and the
  // predecessor's Event count and fingerprint, or the differences would be taken from the wrong
  // history.
  if (!stamp || !index_stamp::describes(*stamp, repo.format, before.event_count, before.event_set_fingerprint))
    return std::nullopt;
  auto built = delta_build(repo, std::move(*image), snapshot);
  // The first test covers errors, the second the empty optional of an unsupported projection.
  if (!built || !*built) return std::nullopt;
  return std::move(**built);
}

}  // namespace quorl::ledger::index_writer
