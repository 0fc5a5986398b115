#include "ledger/index/delta.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "ledger/index/build.hpp"
#include "ledger/index/in_place_vfs.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/index/verify.hpp"
#include "repository/repository.hpp"
#include "unix_fs/status.hpp"

namespace quorl::ledger::index_writer {

namespace {

// One table's insert statement taken apart: its name and its columns in
// order, and the statements the delta runs on it.
struct TableShape {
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
  const std::size_t close = insert.find(')', prefix.size());
  if (close == std::string_view::npos) return std::nullopt;
  TableShape shape{insert, std::string(table), {}};
  std::string_view columns = insert.substr(prefix.size(), close - prefix.size());
  while (!columns.empty()) {
    const std::size_t comma = columns.find(',');
    std::string_view column = trim_ascii_whitespace(columns.substr(0, comma));
    if (column.empty()) return std::nullopt;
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
  std::uint64_t projected = 0;
  std::vector<std::string> deleted;
  std::vector<std::string> inserted;
};

// A table's projected rows by key: each row's first position, and whether a
// stored row matched it. A row projected twice matches once, and its second
// copy is inserted. Marks are bytes, not bits, so that the readers of
// several ranges of one table can set theirs at once (one key is in one
// range only).
struct ProjectedRows {
  const RowKeys* rows = nullptr;
  std::unordered_map<std::string_view, std::size_t> first_position;
  std::vector<unsigned char> matched;

  void index() {
    if (rows == nullptr) return;
    first_position.reserve(rows->size());
    matched.assign(rows->size(), 0);
    for (std::size_t i = 0; i < rows->size(); ++i) first_position.try_emplace((*rows)[i], i);
  }
};

// The stored rows of one table whose first column is in [from, to) (either
// bound absent: unbounded), read by one item of the pool.
struct ScanRange {
  std::size_t table = 0;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// Tables of one row or more per Event, keyed by the Event ID first, are read
// in sixteen ranges of the ID's first hex digit, where they spread evenly.
// The bounds cover every value whatever its form, and a whole range is met
// in key order, so the ranges one after another meet the rows in the order
// one scan of the table does.
std::vector<ScanRange> scan_ranges(std::span<const TableShape> shapes) {
  const std::string event_prefix = id::text_prefix(id::ObjectKind::Event);
  std::vector<ScanRange> ranges;
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    if (shapes[t].table != "events" && shapes[t].table != "event_parents") {
      ranges.push_back({t, std::nullopt, std::nullopt});
      continue;
    }
    std::optional<std::string> from;
    for (const char digit : std::string_view("123456789abcdef")) {
      std::string to = event_prefix + digit;
      ranges.push_back({t, from, to});
      from = std::move(to);
    }
    ranges.push_back({t, from, std::nullopt});
  }
  return ranges;
}

// Stored rows are keyed one at a time into one reused buffer and looked up
// among the projected rows, so a table of any size costs no allocation per
// stored row that matches. Returns the keys of the stored rows no projected
// row matched, in the order they were read.
Result<std::vector<std::string>> scan_range(const sql::Connection& connection, const TableShape& shape,
                                            const ScanRange& range, ProjectedRows& projected) {
  std::string sql = "SELECT " + shape.column_list() + " FROM " + shape.table;
  const std::string& first = shape.columns.front();
  if (range.from && range.to)
    sql += " WHERE " + first + " >= ?1 AND " + first + " < ?2";
  else if (range.from)
    sql += " WHERE " + first + " >= ?1";
  else if (range.to)
    sql += " WHERE " + first + " < ?1";
  sql::Statement select = QUORL_TRY(connection.prepare(sql));
  std::vector<sql::Value> bounds;
  if (range.from) bounds.push_back(sql::Value::text(*range.from));
  if (range.to) bounds.push_back(sql::Value::text(*range.to));
  if (!bounds.empty()) QUORL_CHECK(select.bind_all(bounds));
  const int width = static_cast<int>(shape.columns.size());
  std::vector<std::string> unmatched;
  std::string key;
  while (QUORL_TRY(select.step())) {
    key.clear();
    for (int column = 0; column < width; ++column) QUORL_CHECK(select.append_column_key(column, key));
    const auto found = projected.first_position.find(key);
    if (found != projected.first_position.end() && projected.matched[found->second] == 0)
      projected.matched[found->second] = 1;
    else
      unmatched.push_back(key);
  }
  return unmatched;
}

// Opens one more connection that reads the database being compared.
using OpenReader = std::function<Result<sql::Connection>()>;

// Compares every table of the database `open_reader` reads with its
// projected rows (`rows_of`, by insert statement): the readers of the
// tables and ranges work on the thread pool, each on a connection of its
// own over the same database, and their findings are put together table by
// table in range order.
Result<std::vector<TableDelta>> diff_tables(const OpenReader& open_reader, std::vector<TableShape> shapes,
                                            const std::unordered_map<std::string_view, const RowKeys*>& rows_of) {
  std::vector<ProjectedRows> projected(shapes.size());
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    const auto found = rows_of.find(shapes[t].insert);
    if (found != rows_of.end()) projected[t].rows = found->second;
  }
  thread_pool::run(projected.size(), [&](std::size_t t) { projected[t].index(); });

  const std::vector<ScanRange> ranges = scan_ranges(shapes);
  std::vector<std::vector<std::string>> unmatched(ranges.size());
  std::vector<std::optional<error::Error>> failures(ranges.size());
  // Readers are opened as threads need them and passed on between items,
  // so that no more are opened than threads work (each reads the schema).
  std::mutex readers_mutex;
  std::vector<sql::Connection> readers;
  thread_pool::run(ranges.size(), [&](std::size_t r) {
    auto scanned = [&]() -> Result<std::vector<std::string>> {
      std::optional<sql::Connection> reader;
      {
        std::lock_guard lock(readers_mutex);
        if (!readers.empty()) {
          reader.emplace(std::move(readers.back()));
          readers.pop_back();
        }
      }
      if (!reader) reader.emplace(QUORL_TRY(open_reader()));
      auto result = scan_range(*reader, shapes[ranges[r].table], ranges[r], projected[ranges[r].table]);
      std::lock_guard lock(readers_mutex);
      readers.push_back(std::move(*reader));
      return result;
    }();
    if (scanned)
      unmatched[r] = std::move(*scanned);
    else
      failures[r] = std::move(scanned).error();
  });
  for (std::optional<error::Error>& failure : failures)
    if (failure) return fail(std::move(*failure));

  std::vector<TableDelta> deltas;
  deltas.reserve(shapes.size());
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    const ProjectedRows& rows = projected[t];
    deltas.push_back({std::move(shapes[t]), rows.rows != nullptr ? rows.rows->size() : 0, {}, {}});
  }
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    std::vector<std::string>& deleted = deltas[ranges[r].table].deleted;
    for (std::string& key : unmatched[r]) deleted.push_back(std::move(key));
  }
  for (std::size_t t = 0; t < shapes.size(); ++t)
    for (std::size_t i = 0; i < projected[t].matched.size(); ++i)
      if (projected[t].matched[i] == 0) deltas[t].inserted.emplace_back((*projected[t].rows)[i]);
  return deltas;
}

Result<std::vector<sql::Value>> values_of(const sql::Connection& connection, std::string_view key) {
  std::optional<std::vector<sql::Value>> values = sql::row_key::values(key);
  if (!values) return fail(connection.reason("malformed row key"));
  return std::move(*values);
}

Result<std::int64_t> count_matching(const sql::Connection& connection, sql::Statement& select, std::string_view key) {
  const std::vector<sql::Value> values = QUORL_TRY(values_of(connection, key));
  QUORL_CHECK(select.reset());
  QUORL_CHECK(select.bind_all(values));
  QUORL_CHECK(select.step_row());
  return select.integer(0);
}

// The Event-set fingerprint the meta rows take, asked for only once every
// other row is written (a write may still be hashing it).
using FingerprintSource = std::function<Result<std::string_view>()>;

// Opens one transaction and applies the deltas and the meta rows in it; the
// caller verifies and commits. Returns the fingerprint the meta rows took.
Result<std::string> apply(sql::Connection& connection, const std::vector<TableDelta>& deltas, std::uint64_t event_count,
                          const FingerprintSource& fingerprint_source) {
  QUORL_CHECK(connection.execute_batch("BEGIN DEFERRED; PRAGMA defer_foreign_keys=ON;"));
  {
    IndexInsertStatements statements(connection);
    for (auto it = deltas.rbegin(); it != deltas.rend(); ++it) {
      if (it->deleted.empty()) continue;
      sql::Statement remove = QUORL_TRY(
          connection.prepare("DELETE FROM " + it->shape.table + " WHERE " + it->shape.row_condition()));
      for (const std::string& row : it->deleted) {
        const std::vector<sql::Value> values = QUORL_TRY(values_of(connection, row));
        QUORL_CHECK(remove.reset());
        QUORL_CHECK(remove.bind_all(values));
        QUORL_CHECK(remove.step_done());
        if (connection.changes() != 1) return fail(connection.reason("delta row to delete is not stored once"));
      }
    }
    for (const TableDelta& delta : deltas)
      for (const std::string& row : delta.inserted) {
        const std::vector<sql::Value> values = QUORL_TRY(values_of(connection, row));
        QUORL_CHECK(statements.execute(delta.shape.insert, values));
      }
    const std::string fingerprint(QUORL_TRY(fingerprint_source()));
    QUORL_CHECK(connection.execute_batch("DELETE FROM meta"));
    QUORL_CHECK(write_meta_rows(statements, event_count, fingerprint));
    statements.release();
    return fingerprint;
  }
}

// The rows `table` holds.
Result<std::uint64_t> stored_count(const sql::Connection& reader, std::string_view table) {
  sql::Statement count = QUORL_TRY(reader.prepare("SELECT COUNT(*) FROM " + std::string(table)));
  QUORL_CHECK(count.step_row());
  const std::int64_t rows = QUORL_TRY(count.integer(0));
  if (rows < 0) return fail(reader.reason(std::string(table) + " index row count is negative"));
  return static_cast<std::uint64_t>(rows);
}

// The rows of table `t` inside the transaction: counted, or, with the
// rows `before` the transaction counted on the same file (in table order),
// those with the delta's deleted rows taken away and its inserted rows
// added. Each delete removed exactly one stored row (apply checks it), each
// plain INSERT that succeeded added exactly one, and the schema, proven
// exact, holds no trigger and no cascading key that could change another:
// so the sum is the count, exactly, without walking the table again.
Result<std::uint64_t> rows_inside(const sql::Connection& connection, const TableDelta& delta, std::size_t t,
                                  const std::vector<std::uint64_t>* before) {
  if (before == nullptr) {
    sql::Statement count = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM " + delta.shape.table));
    QUORL_CHECK(count.step_row());
    const std::int64_t rows = QUORL_TRY(count.integer(0));
    if (rows < 0) return fail(connection.reason(delta.shape.table + " index row count differs from authoritative history"));
    return static_cast<std::uint64_t>(rows);
  }
  const std::uint64_t was = (*before)[t];
  if (was < delta.deleted.size()) return fail(connection.reason(delta.shape.table + " index row count is negative"));
  return was - delta.deleted.size() + delta.inserted.size();
}

// The checks inside the transaction, before COMMIT: meta rows, every count,
// every changed row. With `rows_before` (the rows of every table, in table
// order, counted on the file the transaction began from), the counts are
// those rows moved by the delta (rows_inside).
Result<void> verify(const sql::Connection& connection, const std::vector<TableDelta>& deltas,
                    std::uint64_t event_count, std::string_view fingerprint,
                    const std::vector<std::uint64_t>* rows_before = nullptr) {
  QUORL_CHECK(verify_index_meta(connection, event_count, fingerprint));
  if (rows_before != nullptr && rows_before->size() != deltas.size())
    return fail(connection.reason("index row counts taken before do not cover every table"));
  for (std::size_t t = 0; t < deltas.size(); ++t) {
    const TableDelta& delta = deltas[t];
    const std::uint64_t rows = QUORL_TRY(rows_inside(connection, delta, t, rows_before));
    if (rows != delta.projected)
      return fail(connection.reason(delta.shape.table + " index row count differs from authoritative history"));
    if (delta.deleted.empty() && delta.inserted.empty()) continue;
    sql::Statement select = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM " + delta.shape.table + " WHERE " +
                                                         delta.shape.row_condition()));
    for (const std::string& row : delta.deleted)
      if (QUORL_TRY(count_matching(connection, select, row)) != 0)
        return fail(connection.reason("delta left a row that history no longer projects"));
    for (const std::string& row : delta.inserted)
      if (QUORL_TRY(count_matching(connection, select, row)) != 1)
        return fail(connection.reason("delta did not store a projected row"));
  }
  return {};
}

// The shapes of every table; none when an insert is of another form.
std::optional<std::vector<TableShape>> table_shapes() {
  std::vector<TableShape> shapes;
  shapes.reserve(kTableInserts.size());
  for (const TableInsert& insert : kTableInserts) {
    std::optional<TableShape> shape = shape_of(insert.table, insert.statement);
    if (!shape) return std::nullopt;
    shapes.push_back(std::move(*shape));
  }
  return shapes;
}

// Every row of `snapshot` projected and kept, by insert statement; none
// when the projection ran a statement that is neither a known table insert
// nor the meta rows.
//
// With `first_event` above 0, the rows of the Events before that position
// are left out: their rows are the ones stored (see kept_prefix).
struct ProjectedSnapshot {
  RecordedRows recorded;
  std::unordered_map<std::string_view, const RowKeys*> rows_of;
  std::size_t first_event = 0;
};
Result<std::optional<ProjectedSnapshot>> project_rows(const repository::Repository& repo,
                                                      const LedgerSnapshot& snapshot, std::size_t first_event = 0) {
  std::optional<ProjectedSnapshot> out(ProjectedSnapshot{
      QUORL_TRY(record_snapshot_rows(repo, snapshot, kEventsPerItem, first_event)), {}, first_event});
  for (const RecordedRows::Statement& statement : out->recorded.statements)
    out->rows_of.emplace(statement.sql, &statement.rows);
  std::size_t known = out->rows_of.contains(kInsertMetaRows) ? 1 : 0;
  for (const TableInsert& insert : kTableInserts) known += out->rows_of.contains(insert.statement) ? 1 : 0;
  if (known != out->rows_of.size()) return std::optional<ProjectedSnapshot>();
  return out;
}

// The tables whose rows are the Events' own, one or more per Event.
bool is_event_table(std::string_view table) { return table == "events" || table == "event_parents"; }

// The deltas of every table for `projected`. Without a kept prefix every
// table is compared (diff_tables). With one, the rows of the Events before
// `first_event` are the stored ones and are not read: the Event tables gain
// the projected rows of the later Events and lose none, their counts being
// the snapshot's (one row per Event, one per parent of each); every other
// table is compared whole.
Result<std::vector<TableDelta>> diff_projection(const OpenReader& open_reader, std::vector<TableShape> shapes,
                                                const ProjectedSnapshot& projected, const LedgerSnapshot& snapshot,
                                                std::uint64_t parent_rows) {
  if (projected.first_event == 0) return diff_tables(open_reader, std::move(shapes), projected.rows_of);
  std::vector<TableShape> compared;
  std::vector<std::optional<TableDelta>> appended(shapes.size());
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    if (!is_event_table(shapes[t].table)) {
      compared.push_back(std::move(shapes[t]));
      continue;
    }
    TableDelta delta{std::move(shapes[t]), 0, {}, {}};
    delta.projected = delta.shape.table == "events" ? snapshot.events.size() : parent_rows;
    const auto rows = projected.rows_of.find(delta.shape.insert);
    if (rows != projected.rows_of.end())
      for (std::size_t i = 0; i < rows->second->size(); ++i) delta.inserted.emplace_back((*rows->second)[i]);
    appended[t] = std::move(delta);
  }
  std::vector<TableDelta> compared_deltas =
      QUORL_TRY(diff_tables(open_reader, std::move(compared), projected.rows_of));
  // Back in the order of the tables.
  std::vector<TableDelta> deltas;
  deltas.reserve(appended.size());
  std::size_t next = 0;
  for (std::optional<TableDelta>& delta : appended)
    deltas.push_back(delta ? std::move(*delta) : std::move(compared_deltas[next++]));
  return deltas;
}

std::atomic<bool> g_stored_counts_ignored{false};
std::atomic<bool> g_recorded_fingerprint_ignored{false};

// The tables whose count the snapshot gives only by a walk of every Run,
// Evidence or Integration (index_counts, candidate_evidence_count) rather
// than as the size of one of its maps (index_map_sizes).
bool count_is_walked(std::string_view table) {
  return table == "candidates" || table == "candidate_evidence" || table == "integration_sources" ||
         table == "conflict_sets" || table == "conflict_resolutions";
}

// The count of `table` the snapshot keeps as the size of a family of its
// records (index_counts); none for a table whose rows are derived further.
std::optional<std::uint64_t> family_count(const IndexRebuildOutcome& counts, std::string_view table) {
  const std::pair<std::string_view, std::uint64_t> families[] = {
      {"actors", counts.actors_indexed},
      {"changes", counts.changes_indexed},
      {"runs", counts.runs_indexed},
      {"leases", counts.leases_indexed},
      {"intent_reservations", counts.intent_reservations_indexed},
      {"evidence", counts.evidence_indexed},
      {"rationales", counts.rationales_indexed},
      {"context_manifests", counts.context_manifests_indexed},
      {"selections", counts.selections_indexed},
      {"candidates", counts.candidates_indexed},
      {"integrations", counts.integration_runs_indexed},
      {"integration_sources", counts.integration_sources_indexed},
      {"conflict_sets", counts.conflict_sets_indexed},
      {"conflict_resolutions", counts.conflict_resolutions_indexed},
      {"canonical_refs", counts.refs_indexed},
      {"events", counts.events_indexed},
  };
  for (const auto& [name, count] : families)
    if (name == table) return count;
  return std::nullopt;
}

// The keys of the stored rows of `shape` whose column `column` (empty: the
// first) is `key`; none when the table has no such column.
Result<std::optional<std::vector<std::string>>> stored_rows_of(const sql::Connection& reader, const TableShape& shape,
                                                               std::string_view key, std::string_view column) {
  if (column.empty()) column = shape.columns.front();
  if (std::find(shape.columns.begin(), shape.columns.end(), column) == shape.columns.end())
    return std::optional<std::vector<std::string>>();
  sql::Statement select = QUORL_TRY(reader.prepare("SELECT " + shape.column_list() + " FROM " + shape.table +
                                                   " WHERE " + std::string(column) + " = ?1"));
  QUORL_CHECK(select.bind(1, sql::Value::text(key)));
  const int width = static_cast<int>(shape.columns.size());
  std::vector<std::string> rows;
  while (QUORL_TRY(select.step())) {
    std::string& row = rows.emplace_back();
    for (int c = 0; c < width; ++c) QUORL_CHECK(select.append_column_key(c, row));
  }
  return std::optional(std::move(rows));
}

// The deltas of one appended Event that changes only the records `touched`
// names (projection.hpp), on an index whose every byte is proven and whose
// Event rows before it are kept: the stored rows of each named record are
// read by key (or by the column the record names) and those that differ
// from its projected rows are replaced; the Event tables gain the rows of
// `events` (the new Event's); every other table is left as it is. Each
// table's count to verify is the snapshot's where the snapshot keeps it as
// a family's size (one per Event parent for `event_parents`, one per
// Evidence about a Candidate's result for `candidate_evidence`, one per
// Relation for `relations`); for a table derived further (the parents of an
// Integration, its conflicts, the rationales of its Conflict Resolutions),
// and for one the snapshot counts only by walking every Run, Evidence or
// Integration (count_is_walked: the Candidates and their Evidence, the
// Integrations' sources, the Conflict Sets and Conflict Resolutions), its
// stored count (the one of `rows_before` when given: the rows of every
// table in table order, counted on the same file) moved by the rows
// replaced under the named records, the only ones of it that can change.
// So a write costs the records it touches, not the families they belong
// to. The stored count is a derived fact, never authority: the file's
// every byte is proven to be the image the last writer verified (its
// counts then equal to the snapshot's before this Event, by induction from
// the full build, which counts every family), and the Event changes no row
// of those tables outside the records it names, whose rows are read and
// replaced here. QUORL_TEST_IGNORE_STORED_COUNTS takes every count the
// snapshot gives from the snapshot, walks and all.
// None when a projected row falls in a table that no named record
// belongs to, or a record names a column its table lacks: the caller
// compares every row.
Result<std::optional<std::vector<TableDelta>>> diff_touched(const sql::Connection& reader,
                                                            std::vector<TableShape> shapes,
                                                            const RecordedRows& events, const TouchedRows& touched,
                                                            const LedgerSnapshot& snapshot, std::uint64_t parent_rows,
                                                            const std::vector<std::uint64_t>* rows_before) {
  using Deltas = std::optional<std::vector<TableDelta>>;
  std::unordered_map<std::string_view, const RowKeys*> rows_of;
  for (const RecordedRows::Statement& statement : events.statements) rows_of.emplace(statement.sql, &statement.rows);
  for (const RecordedRows::Statement& statement : touched.rows.statements) {
    if (!rows_of.emplace(statement.sql, &statement.rows).second) return Deltas();
  }
  const bool walk = g_stored_counts_ignored.load(std::memory_order_relaxed);
  const IndexRebuildOutcome counts = walk ? index_counts(snapshot) : index_map_sizes(snapshot);

  if (rows_before != nullptr && rows_before->size() != shapes.size()) rows_before = nullptr;
  std::vector<TableDelta> deltas;
  deltas.reserve(shapes.size());
  for (TableShape& shape : shapes) {
    const std::size_t t = deltas.size();
    TableDelta delta{std::move(shape), 0, {}, {}};
    // One Relation row per Relation of the snapshot, like a family's.
    std::optional<std::uint64_t> expected;
    if (delta.shape.table == "event_parents")
      expected = parent_rows;
    else if (delta.shape.table == "relations")
      expected = snapshot.relations.size();
    else if (!walk && count_is_walked(delta.shape.table))
      expected = std::nullopt;
    else if (delta.shape.table == "candidate_evidence")
      expected = candidate_evidence_count(snapshot);
    else
      expected = family_count(counts, delta.shape.table);
    const auto rows = rows_of.find(delta.shape.insert);
    std::vector<std::string> projected;
    if (rows != rows_of.end())
      for (std::size_t i = 0; i < rows->second->size(); ++i) projected.emplace_back((*rows->second)[i]);
    if (is_event_table(delta.shape.table)) {
      delta.inserted = std::move(projected);
    } else {
      std::vector<const TouchedRecord*> keys;
      for (const TouchedRecord& record : touched.records)
        if (record.insert == delta.shape.insert &&
            std::find_if(keys.begin(), keys.end(), [&](const TouchedRecord* k) {
              return k->key == record.key && k->column == record.column;
            }) == keys.end())
          keys.push_back(&record);
      if (keys.empty() && !projected.empty()) return Deltas();
      std::vector<std::string> was;
      for (const TouchedRecord* key : keys) {
        std::optional<std::vector<std::string>> stored =
            QUORL_TRY(stored_rows_of(reader, delta.shape, key->key, key->column));
        if (!stored) return Deltas();
        for (std::string& row : *stored) was.push_back(std::move(row));
      }
      // Two keys of different columns may read the same row once each.
      std::sort(was.begin(), was.end());
      was.erase(std::unique(was.begin(), was.end()), was.end());
      std::sort(projected.begin(), projected.end());
      std::set_difference(was.begin(), was.end(), projected.begin(), projected.end(),
                          std::back_inserter(delta.deleted));
      std::set_difference(projected.begin(), projected.end(), was.begin(), was.end(),
                          std::back_inserter(delta.inserted));
    }
    // A derived table keeps the count it has, moved by the rows the named
    // records replaced in it (no other row of it changes); every other
    // count is the snapshot's, verified after the change.
    if (expected) {
      delta.projected = *expected;
    } else {
      const std::uint64_t stored =
          rows_before != nullptr ? (*rows_before)[t] : QUORL_TRY(stored_count(reader, delta.shape.table));
      if (stored < delta.deleted.size()) return Deltas();
      delta.projected = stored - delta.deleted.size() + delta.inserted.size();
    }
    deltas.push_back(std::move(delta));
  }
  return Deltas(std::move(deltas));
}

// Applies the deltas, verifies them and commits, in one transaction of
// `connection`; rolls back on any failure.
// With `rows_before`, the counts verified are those rows moved by the delta
// (rows_inside).
Result<void> apply_verified(sql::Connection& connection, const std::vector<TableDelta>& deltas,
                            std::uint64_t event_count, const FingerprintSource& fingerprint_source,
                            const std::vector<std::uint64_t>* rows_before = nullptr) {
  auto done = [&]() -> Result<void> {
    const std::string fingerprint = QUORL_TRY(apply(connection, deltas, event_count, fingerprint_source));
    QUORL_CHECK(verify(connection, deltas, event_count, fingerprint, rows_before));
    // Foreign keys deferred to here: a violation fails the COMMIT.
    return connection.execute_batch("COMMIT");
  }();
  if (!done) (void)connection.execute_batch("ROLLBACK");
  return done;
}

Result<std::optional<sql::Connection>> delta_build(const repository::Repository& repo, ImageMemory image,
                                                   const LedgerSnapshot& snapshot) {
  std::optional<ProjectedSnapshot> projected = QUORL_TRY(project_rows(repo, snapshot));
  std::optional<std::vector<TableShape>> shapes = table_shapes();
  if (!projected || !shapes) return std::optional<sql::Connection>();

  sql::Connection connection = QUORL_TRY(open_build_database_from_image(repo.control_path, std::move(image)));
  QUORL_CHECK(verify_index_schema(connection));
  const SharedImage shared = QUORL_TRY(share_image(connection));
  const std::vector<TableDelta> deltas = QUORL_TRY(diff_tables(
      [&] { return open_image_reader(connection, shared); }, std::move(*shapes), projected->rows_of));
  const std::string& fingerprint = snapshot.event_set_fingerprint();
  QUORL_CHECK(apply_verified(connection, deltas, snapshot.events.size(),
                             [&]() -> Result<std::string_view> { return std::string_view(fingerprint); }));
  return std::optional<sql::Connection>(std::move(connection));
}

}  // namespace

void set_stored_counts_ignored(bool ignored) { g_stored_counts_ignored.store(ignored, std::memory_order_relaxed); }
void set_recorded_fingerprint_ignored(bool ignored) {
  g_recorded_fingerprint_ignored.store(ignored, std::memory_order_relaxed);
}

const std::string& IndexPredecessor::fingerprint() const {
  if (later == nullptr || !event_set_fingerprint.empty()) return event_set_fingerprint;
  event_set_fingerprint = event_set_facts(*later, &appended).fingerprint_without;
  return event_set_fingerprint;
}

std::optional<ProvenImage> read_proven_image(const unix_fs::DirFd& control_dir, const std::atomic<bool>* stop) {
  auto opened = control_dir.open_regular_with_status(kIndexFileName);
  if (!opened || (opened->status.st_mode & 077) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  std::optional<ImageMemory> image = allocate_image(size);
  if (!image) return std::nullopt;
  std::optional<index_stamp::Stamp> stamp = index_stamp::proven(opened->file, size, image->bytes.get(), stop);
  if (!stamp) return std::nullopt;
  return ProvenImage{std::move(*image), *stamp};
}

std::optional<InstalledBytesProof> prove_installed_bytes(const unix_fs::DirFd& control_dir,
                                                         const std::atomic<bool>* stop) {
  auto opened = control_dir.open_regular_with_status(kIndexFileName);
  if (!opened || !S_ISREG(opened->status.st_mode) || (opened->status.st_mode & 077) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  digest::SubtreeValues subtrees;
  std::optional<index_stamp::Stamp> stamp = index_stamp::proven(opened->file, size, nullptr, stop, &subtrees);
  if (!stamp) return std::nullopt;
  auto after = opened->file.stat();
  if (!after || !unix_fs::same_status(opened->status, *after)) return std::nullopt;
  return InstalledBytesProof{*stamp, *after, std::move(subtrees), {}, false, std::nullopt, {}};
}

std::optional<InstalledBytesProof> recorded_installed_proof(const unix_fs::DirFd& control_dir) {
  return recorded_installed_proof(control_dir, index_proof::read(control_dir));
}

std::optional<InstalledBytesProof> recorded_installed_proof(const unix_fs::DirFd& control_dir,
                                                            std::optional<index_proof::Record> record) {
  if (!record) return std::nullopt;
  auto opened = control_dir.open_regular_with_status(kIndexFileName);
  if (!opened || !S_ISREG(opened->status.st_mode) || (opened->status.st_mode & 077) != 0) return std::nullopt;
  const std::optional<index_stamp::Stamp> stamp = index_stamp::read(opened->file);
  if (!stamp || !index_proof::stands_for(*record, *stamp, opened->status)) return std::nullopt;
  return InstalledBytesProof{*stamp,
                             opened->status,
                             std::move(record->subtrees),
                             std::move(record->table_rows),
                             true,
                             std::move(record->events),
                             std::move(record->event_set)};
}

namespace {

// The proof of the installed file: the last writer's record when it stands
// for the file, else every byte read and hashed.
std::optional<InstalledBytesProof> installed_proof(const unix_fs::DirFd& control_dir) {
  if (std::optional<InstalledBytesProof> recorded = recorded_installed_proof(control_dir)) return recorded;
  return prove_installed_bytes(control_dir);
}

// The rows of every table of `index.db` (COUNT(*) of each, in the order of
// kTableInserts), read through a reader of its own while the file under the
// name keeps the status `proven` (the status of the proof of its bytes)
// from before the reader opened to after the last count; empty when it
// does not, on any failure, or once `stop` is set.
std::vector<std::uint64_t> count_proven_tables(const unix_fs::DirFd& control_dir, const struct stat& proven,
                                               const std::atomic<bool>* stop) {
  const auto unchanged = [&] {
    auto status = control_dir.lstat(kIndexFileName);
    return status && unix_fs::same_status(*status, proven);
  };
  if (!unchanged()) return {};
  auto reader = open_index_read_only("", control_dir);
  if (!reader) return {};
  std::vector<std::uint64_t> rows;
  rows.reserve(kTableInserts.size());
  for (const TableInsert& insert : kTableInserts) {
    if (stop->load(std::memory_order_relaxed)) return {};
    auto counted = stored_count(*reader, insert.table);
    if (!counted) return {};
    rows.push_back(*counted);
  }
  if (!unchanged()) return {};
  return rows;
}

}  // namespace

// The fingerprint of `snapshot`'s Events after the append of `added`, made
// from `values` (event_id_set_fingerprint_after over the snapshot's kept
// IDs) on a thread of its own, so that the rest of the write goes on beside
// the hash, which is most of what a write costs in a long history: the diff
// of the index, the opening of its file and the transaction's other rows
// (update_index_in_place), and, when the write began it as soon as it had
// replayed its Event (InstalledImageReadAhead::begin_fingerprint_after), the
// proof of the record the hash starts from as well. The kept IDs are only
// read, by any number of threads; the snapshot keeps the fingerprint once
// it is awaited, not before, so nothing the command's thread does meanwhile
// meets a fingerprint half made. Where no thread is to be had, wait()
// hashes. Whoever holds one awaits it on every way out, so a failure the
// hash throws (a checkpoint page that fails its proof) is thrown on the
// command's thread, as the hash would throw there.
class FingerprintAfter {
 public:
  // The snapshot must keep its IDs (kept_event_ids()).
  FingerprintAfter(const LedgerSnapshot& snapshot, const id::ObjectId& added, digest::SubtreeValues values)
      : snapshot_(snapshot), ids_(*snapshot.kept_event_ids()), added_(added), from_(values), values_(std::move(values)) {
    helper_ = thread_pool::try_start_helper([this] { hash(); });
  }
  FingerprintAfter(const FingerprintAfter&) = delete;
  FingerprintAfter& operator=(const FingerprintAfter&) = delete;
  // Dropped unawaited (a hash whose values were not proved), it is joined
  // and nothing of it is kept.
  ~FingerprintAfter() = default;

  // Whether this is the hash of `snapshot`'s kept IDs after `added` made
  // from exactly `values`.
  bool hashes(const LedgerSnapshot& snapshot, const id::ObjectId& added, const digest::SubtreeValues& values) const {
    return &snapshot == &snapshot_ && snapshot.kept_event_ids() == &ids_ && added == added_ &&
           values.length == from_.length && values.values == from_.values && values.units == from_.units;
  }

  // The fingerprint, kept by the snapshot, or none when the hash failed.
  const std::string* wait() {
    if (helper_.joinable())
      helper_.join();
    else if (!hashed_)
      hash();
    if (failure_) return nullptr;
    if (!kept_) {
      kept_ = true;
      snapshot_.keep_event_set_fingerprint_after(ids_, fingerprint_);
    }
    return &fingerprint_;
  }
  // The same, the hash's failure thrown again.
  const std::string& await() {
    if (wait() == nullptr) std::rethrow_exception(failure_);
    return fingerprint_;
  }
  // The subtree values after the append once wait() returned a
  // fingerprint: the next record's.
  digest::SubtreeValues& values() { return values_; }

 private:
  void hash() {
    hashed_ = true;
    try {
      fingerprint_ = event_id_set_fingerprint_after(ids_, added_, values_);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const LedgerSnapshot& snapshot_;
  const EventIdList& ids_;
  const id::ObjectId added_;
  // The values the hash began from, as they were.
  const digest::SubtreeValues from_;
  digest::SubtreeValues values_;
  std::string fingerprint_;
  std::exception_ptr failure_;
  bool hashed_ = false;
  bool kept_ = false;
  // Last: joined before anything the hash writes is let go.
  thread_pool::Helper helper_;
};

InstalledImageReadAhead::InstalledImageReadAhead(const unix_fs::DirFd& control_dir) : control_dir_(control_dir) {
  // Without a thread, take() and take_proof() read when they are asked.
  // An index the write will change in place is never read whole into
  // memory: only proved.
  thread_ = thread_pool::try_start([this] {
    std::optional<index_proof::Record> record = index_proof::read(control_dir_);
    {
      const std::lock_guard<std::mutex> held(record_mutex_);
      if (record) recorded_namespace_ = record->events;
      record_done_ = true;
    }
    record_read_.notify_all();
    if (in_place_candidate(control_dir_)) {
      // The last writer's record spares the pass over every byte.
      proof_ = recorded_installed_proof(control_dir_, std::move(record));
      if (proof_) {
        proof_recorded_.store(true, std::memory_order_release);
        return;
      }
      proof_ = prove_installed_bytes(control_dir_, &stop_);
      if (proof_) proof_->table_rows = count_proven_tables(control_dir_, proof_->status, &stop_);
    } else {
      found_ = read_proven_image(control_dir_, &stop_);
    }
  });
  started_ = thread_.joinable();
}

void InstalledImageReadAhead::wait() {
  if (thread_.joinable()) thread_.join();
}

std::optional<ProvenImage> InstalledImageReadAhead::take() {
  if (taken_) return std::nullopt;
  taken_ = true;
  if (!started_) return in_place_candidate(control_dir_) ? std::nullopt : read_proven_image(control_dir_);
  wait();
  return std::move(found_);
}

std::optional<InstalledBytesProof> InstalledImageReadAhead::take_proof() {
  // A later write under the same lock proves the file as it is then.
  if (proof_taken_ || !started_) return installed_proof(control_dir_);
  proof_taken_ = true;
  wait();
  return std::move(proof_);
}

std::optional<index_proof::NamespaceProof> InstalledImageReadAhead::take_recorded_namespace() {
  if (namespace_taken_ || !started_) {
    std::optional<index_proof::Record> record = index_proof::read(control_dir_);
    if (!record) return std::nullopt;
    return std::move(record->events);
  }
  namespace_taken_ = true;
  std::unique_lock<std::mutex> held(record_mutex_);
  record_read_.wait(held, [this] { return record_done_; });
  return std::move(recorded_namespace_);
}

void read_installed_image_ahead(const HistoryLock& lock) {
  lock.attach(std::make_unique<InstalledImageReadAhead>(lock.directory()));
}

namespace {

std::optional<sql::Connection> build_delta_from(const repository::Repository& repo, std::optional<ProvenImage> proven,
                                                const IndexPredecessor& before, const LedgerSnapshot& snapshot) {
  if (!proven ||
      !index_stamp::describes(proven->stamp, repo.format, before.event_count, before.fingerprint()))
    return std::nullopt;
  auto built = delta_build(repo, std::move(proven->image), snapshot);
  if (!built || !*built) return std::nullopt;
  return std::move(**built);
}

}  // namespace

std::optional<sql::Connection> build_delta_database(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir,
                                                    const IndexPredecessor& before, const LedgerSnapshot& snapshot) {
  return build_delta_from(repo, read_proven_image(control_dir), before, snapshot);
}

std::optional<sql::Connection> build_delta_database(const repository::Repository& repo, const HistoryLock& lock,
                                                    const IndexPredecessor& before, const LedgerSnapshot& snapshot) {
  auto* ahead = dynamic_cast<InstalledImageReadAhead*>(lock.attached());
  if (ahead == nullptr) return build_delta_database(repo, lock.directory(), before, snapshot);
  return build_delta_from(repo, ahead->take(), before, snapshot);
}

}  // namespace quorl::ledger::index_writer

namespace quorl::ledger::index_writer {

namespace {

constexpr int kInPlaceFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// The rollback journal, removed at COMMIT; the pages of the transaction
// stay in the cache until then. Synchronous NORMAL: the journal is synced
// once before the first page of the file is overwritten (the VFS makes
// that its name's sync) and the file at COMMIT, which is all the
// durability of an update in place needs (delta.hpp).
constexpr std::string_view kInPlacePragmas =
    "PRAGMA trusted_schema=OFF;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-262144;";

// The installed index opened read-write when it is the file its stamp was
// set on and the stamp describes `before` in this format; none otherwise,
// and none while a journal lies beside it (a transaction that never
// finished: only the full build repairs that).
struct InstalledFile {
  unix_fs::File file;
  struct stat status;
  index_stamp::Stamp stamp;
};
std::optional<InstalledFile> stamped_installed_file(const unix_fs::DirFd& control_dir, std::uint32_t format,
                                                    const IndexPredecessor* before) {
  if (auto journal = control_dir.lstat(in_place_vfs::kJournalName); journal || !journal.error().is(ENOENT))
    return std::nullopt;
  auto file = control_dir.open_regular_read_write(kIndexFileName);
  if (!file) return std::nullopt;
  auto status = file->stat();
  if (!status || !S_ISREG(status->st_mode) || (status->st_mode & 077) != 0) return std::nullopt;
  const std::optional<index_stamp::Stamp> stamp = index_stamp::read(*file);
  if (!stamp || !index_stamp::identifies(*stamp, *status)) return std::nullopt;
  if (before != nullptr && !index_stamp::describes(*stamp, format, before->event_count, before->fingerprint()))
    return std::nullopt;
  return InstalledFile{std::move(*file), *status, *stamp};
}

// The position from which the Events' rows are projected: the count of the
// Events before, when their causal order is the start of the new one and
// every byte of the installed file is proven to be the image its stamp was
// set for (so its rows are the ones the last writer verified, and no edit
// behind the writer's back, even one that put the mtime back, is kept);
// 0 otherwise, and every row is projected and compared with the stored one.
// With the proof, `proven` gets it: the subtree values of the image digest
// and the table counts (when read ahead) are those of the file's bytes as
// it was opened.
// `taken` is the proof the read ahead made, when there is one.
std::size_t kept_prefix(const HistoryLock& lock, const IndexPredecessor& before, const LedgerSnapshot& snapshot,
                        const InstalledFile& installed, std::optional<InstalledBytesProof> taken,
                        std::optional<InstalledBytesProof>& proven) {
  if (!before.order_is_prefix || before.event_count == 0 || snapshot.order.size() <= before.event_count ||
      snapshot.events.size() != snapshot.order.size())
    return 0;
  const bool ahead = dynamic_cast<InstalledImageReadAhead*>(lock.attached()) != nullptr;
  std::optional<InstalledBytesProof> proof = ahead ? std::move(taken) : installed_proof(lock.directory());
  if (!proof || !(proof->stamp == installed.stamp) || !unix_fs::same_status(proof->status, installed.status)) return 0;
  proven = std::move(proof);
  return static_cast<std::size_t>(before.event_count);
}

// The deltas of the one Event appended after the kept rows of the Events
// before `first_event` (0: none kept), when its type changes only the
// records it names (diff_touched); none otherwise.
Result<std::optional<std::vector<TableDelta>>> diff_of_one_event(const repository::Repository& repo,
                                                                 const OpenReader& open_reader,
                                                                 const std::vector<TableShape>& shapes,
                                                                 const LedgerSnapshot& snapshot,
                                                                 std::size_t first_event, std::uint64_t parent_rows,
                                                                 const std::vector<std::uint64_t>* rows_before) {
  using Deltas = std::optional<std::vector<TableDelta>>;
  if (first_event == 0 || snapshot.order.size() != first_event + 1) return Deltas();
  const auto appended = snapshot.events.find(snapshot.order.back());
  if (appended == snapshot.events.end()) return Deltas();
  std::optional<TouchedRows> touched = QUORL_TRY(record_touched_rows(repo, snapshot, appended->second));
  if (!touched) return Deltas();
  const RecordedRows events = QUORL_TRY(record_event_rows(repo, snapshot, first_event));
  const sql::Connection reader = QUORL_TRY(open_reader());
  return diff_touched(reader, shapes, events, *touched, snapshot, parent_rows, rows_before);
}

// What the next writer needs to change the file committed and stamped
// (`stamp`) without reading it first: its subtree values and the rows of
// its tables (each the count the transaction verified, `deltas`' projected
// rows), with the file's identity now that the stamp is set. Left with the
// read ahead, whose write records it with the namespace once its Event is
// stored; written now without one. Best effort: without a record the next
// writer reads the file.
void record_proof(const unix_fs::DirFd& control_dir, InstalledImageReadAhead* ahead, const unix_fs::File& file,
                  const index_stamp::Stamp& stamp, digest::SubtreeValues subtrees, digest::SubtreeValues event_set,
                  const std::vector<TableDelta>& deltas) {
  if (subtrees.values.empty()) return;
  auto status = file.stat();
  if (!status) return;
  index_proof::Record record{stamp, unix_fs::FileIdentity::of(*status), {}, std::move(subtrees), std::nullopt,
                             std::move(event_set)};
  record.table_rows.reserve(deltas.size());
  for (const TableDelta& delta : deltas) record.table_rows.push_back(delta.projected);
  if (ahead != nullptr)
    ahead->leave_record(std::move(record));
  else
    (void)index_proof::write(control_dir, record);
}

}  // namespace

InstalledImageReadAhead::~InstalledImageReadAhead() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void InstalledImageReadAhead::begin_fingerprint_after(const LedgerSnapshot& snapshot, const id::ObjectId& added) {
  begun_.reset();
  const EventIdList* kept = snapshot.kept_event_ids();
  // Only from the proof the record gave the read's thread (never one still
  // being made by a pass over the file, which is not waited for here), and
  // only until the update has taken it.
  if (kept == nullptr || kept->empty() || !snapshot.replayed() || proof_taken_ ||
      !proof_recorded_.load(std::memory_order_acquire) || g_recorded_fingerprint_ignored.load(std::memory_order_relaxed))
    return;
  if (proof_->event_set.values.empty() || proof_->event_set.length != std::uint64_t{kept->size() - 1} * sizeof(id::Digest))
    return;
  begun_ = std::make_unique<FingerprintAfter>(snapshot, added, proof_->event_set);
}

std::unique_ptr<FingerprintAfter> InstalledImageReadAhead::take_fingerprint() { return std::exchange(begun_, nullptr); }

void InstalledImageReadAhead::drop_fingerprint() { begun_.reset(); }

FingerprintBegun::FingerprintBegun(const HistoryLock& lock, const LedgerSnapshot& snapshot, const id::ObjectId& added)
    : ahead_(dynamic_cast<InstalledImageReadAhead*>(lock.attached())) {
  if (ahead_ != nullptr) ahead_->begin_fingerprint_after(snapshot, added);
}

FingerprintBegun::~FingerprintBegun() {
  if (ahead_ != nullptr) ahead_->drop_fingerprint();
}

namespace {

// The transaction on `index.db` itself; see update_index_in_place.
//
// With `proven`, the proof of the bytes the file was opened with (no byte
// of it moves but through the transaction while the exclusive lock is
// held): the stamp's image digest is made again only where the transaction
// wrote, and the counts verified inside the transaction are the tables'
// rows counted on those bytes moved by the delta (rows_inside). Without it
// every byte is read and hashed and every table counted.
Result<bool> update_in_place(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                             InstalledImageReadAhead* ahead, InstalledFile installed, const LedgerSnapshot& snapshot,
                             EventSetFacts& facts, digest::SubtreeValues& event_set, FingerprintAfter* pending,
                             std::size_t first_event, std::optional<InstalledBytesProof> proven) {
  // The fingerprint, when still being hashed, is awaited before its first
  // use (the meta rows, the last rows the transaction writes) and before
  // anything that may read the snapshot's own. A hash that failed fails the
  // transaction, which is rolled back; the caller throws its failure.
  const auto settle = [&] {
    if (pending != nullptr) facts.fingerprint = pending->await();
  };
  const FingerprintSource fingerprint_source = [&]() -> Result<std::string_view> {
    if (pending != nullptr) {
      const std::string* hashed = pending->wait();
      if (hashed == nullptr)
        return fail(error::Error::invalid_repository(repo.control_path, "Event-set fingerprint not made"));
      facts.fingerprint = *hashed;
    }
    return std::string_view(facts.fingerprint);
  };
  digest::SubtreeValues subtrees;
  std::vector<std::uint64_t> rows_before;
  // Values that were recorded, not taken from the bytes, are proved run by
  // run as the transaction first changes each.
  std::optional<index_stamp::ImageRunGuard> guard;
  if (proven) {
    subtrees = std::move(proven->subtrees);
    rows_before = std::move(proven->table_rows);
    if (proven->recorded) guard.emplace(subtrees);
  }
  const std::vector<std::uint64_t>* counted = rows_before.empty() ? nullptr : &rows_before;
  std::optional<std::vector<TableShape>> shapes = table_shapes();
  if (!shapes) return false;
  const OpenReader open_reader = [&] { return open_index_read_only(repo.control_path, control_dir); };
  // The comparison reads the file through the readers' own opening (schema
  // proven on each), before the transaction changes anything.
  std::optional<std::vector<TableDelta>> deltas = QUORL_TRY(
      diff_of_one_event(repo, open_reader, *shapes, snapshot, first_event, facts.parent_count, counted));
  if (!deltas) {
    settle();
    std::optional<ProjectedSnapshot> projected = QUORL_TRY(project_rows(repo, snapshot, first_event));
    if (!projected) return false;
    deltas = QUORL_TRY(diff_projection(open_reader, std::move(*shapes), *projected, snapshot, facts.parent_count));
  }

  if (const int rc = in_place_vfs::ensure_registered(); rc != SQLITE_OK) return false;
  std::vector<digest::ChangedRange> written;
  {
    in_place_vfs::Offer offer(std::move(installed.file), control_dir);
    if (guard)
      offer.announce([&](const unix_fs::File& file, digest::ChangedRange range) { guard->before_change(file, range); });
    const std::string uri = "file:" + offer.filename();
    sql::Connection connection =
        QUORL_TRY(sql::Connection::open(repo.control_path, uri.c_str(), kInPlaceFlags, in_place_vfs::kVfsName));
    QUORL_CHECK(connection.execute_batch(kInPlacePragmas));
    QUORL_CHECK(verify_index_schema(connection));
    QUORL_CHECK(apply_verified(connection, *deltas, snapshot.events.size(), fingerprint_source, counted));
    QUORL_CHECK(connection.close());
    written = offer.written();
  }
  // A run that did not hold its recorded bytes: the file was damaged
  // behind the writer's back, and its new digest may not be made from the
  // values. The full build replaces it.
  if (guard && !guard->intact()) return false;

  // The stamp of the committed file: its digest for readers, its identity
  // for the next writer. The name still holds the file changed: the
  // exclusive lock keeps every other writer out.
  auto file = control_dir.open_regular_read_write(kIndexFileName);
  if (!file) return false;
  auto status = file->stat();
  if (!status || status->st_dev != installed.status.st_dev || status->st_ino != installed.status.st_ino) return false;
  const auto size = static_cast<std::uint64_t>(status->st_size);
  const std::optional<digest::Digest> digest =
      subtrees.values.empty() ? index_stamp::image_digest_of(*file, size, &subtrees)
                              : index_stamp::image_digest_after(*file, size, subtrees, written);
  if (!digest) return false;
  const std::optional<index_stamp::Stamp> stamp =
      index_stamp::make(repo.format, snapshot.events.size(), facts.fingerprint, *digest, size,
                        index_stamp::FileIdentity::of(*status));
  // Not synced: the bytes it stands for are durable already (COMMIT synced
  // them), and a stamp a power cut takes leaves the old one on new bytes,
  // which proves nothing (delta.hpp).
  if (!stamp || !index_stamp::write(*file, *stamp)) return false;
  record_proof(control_dir, ahead, *file, *stamp, std::move(subtrees), std::move(event_set), *deltas);
  return true;
}

// The Event-set facts of the append `before` stands for (its Events not yet
// stored) when the proof record proves the Events before it: the record
// stands for the installed file (`proof` was taken from it, of this very
// stamp and status) and the namespace now for the record, so the Events
// before are the stamp's and its fingerprint is theirs. The fingerprint
// after is made from the record's values of that one where they join to it
// (proof_record.hpp), by hashing only the runs from the appended Event's
// place on, or else from every ID; `event_set` gets the values after, for
// the next record. That hash is left to the caller (FingerprintAfter): the
// facts come back without the fingerprint after. None on any doubt: the
// caller hashes both.
std::optional<EventSetFacts> recorded_set_facts(const repository::Repository& repo, const IndexPredecessor& before,
                                                const LedgerSnapshot& snapshot, const InstalledFile& installed,
                                                InstalledBytesProof& proof, digest::SubtreeValues& event_set) {
  if (g_recorded_fingerprint_ignored.load(std::memory_order_relaxed) || !proof.recorded || !proof.events ||
      !(proof.stamp == installed.stamp) || !unix_fs::same_status(proof.status, installed.status) ||
      installed.stamp.event_count != before.event_count || before.event_count == UINT64_MAX)
    return std::nullopt;
  // The keys the write kept, its Event among them, and the parent links of
  // a causal index of exactly its Events (event_set_facts).
  const EventIdList* kept = snapshot.kept_event_ids();
  const std::size_t events = snapshot.events.size();
  if (kept == nullptr || kept->size() != events || snapshot.causal_index().size() != events ||
      events != before.event_count + 1)
    return std::nullopt;
  if (!index_proof::namespace_is_recorded(repo, *proof.events, before.event_count, snapshot, before.appended))
    return std::nullopt;
  EventSetFacts facts;
  facts.parent_count = snapshot.causal_index().parent_links();
  facts.fingerprint_without = id::encode_hex(installed.stamp.event_set_fingerprint);
  if (event_set_values_make_up(proof.event_set, before.event_count, installed.stamp.event_set_fingerprint))
    event_set = std::move(proof.event_set);
  return facts;
}

}  // namespace

bool in_place_candidate(const unix_fs::DirFd& control_dir) {
  return stamped_installed_file(control_dir, 0, nullptr).has_value();
}

InPlaceOutcome update_index_in_place(const repository::Repository& repo, const HistoryLock& lock,
                                     const IndexPredecessor& before, const LedgerSnapshot& snapshot) {
  // The fingerprint before, when still to be taken, is the stamp's where the
  // proof record proves the Events before (recorded_set_facts); else the
  // keys the snapshot keeps, or one walk of its Events, give it with the new
  // fingerprint and the parent rows.
  const bool before_pending = before.later == &snapshot && before.event_set_fingerprint.empty();
  std::optional<InstalledFile> installed = stamped_installed_file(lock.directory(), repo.format, nullptr);
  if (!installed) return InPlaceOutcome::NotApplicable;
  auto* ahead = dynamic_cast<InstalledImageReadAhead*>(lock.attached());
  std::optional<InstalledBytesProof> taken = ahead != nullptr ? ahead->take_proof() : std::nullopt;
  digest::SubtreeValues event_set;
  std::optional<EventSetFacts> recorded =
      before_pending && taken ? recorded_set_facts(repo, before, snapshot, *installed, *taken, event_set)
                              : std::nullopt;
  // The fingerprint after such facts is hashed beside the diff of the
  // index, which does not need it: the hash the write began once it had
  // replayed its Event, where it began from the values just proved, else
  // one begun now. A hash begun from other values is awaited and dropped.
  std::unique_ptr<FingerprintAfter> begun = ahead != nullptr ? ahead->take_fingerprint() : nullptr;
  std::unique_ptr<FingerprintAfter> pending;
  if (recorded && begun && begun->hashes(snapshot, before.appended, event_set)) pending = std::move(begun);
  begun.reset();
  if (recorded && !pending) pending = std::make_unique<FingerprintAfter>(snapshot, before.appended, std::move(event_set));
  EventSetFacts facts =
      recorded ? std::move(*recorded) : event_set_facts(snapshot, before_pending ? &before.appended : nullptr);
  if (before_pending) before.event_set_fingerprint = facts.fingerprint_without;
  if (!index_stamp::describes(installed->stamp, repo.format, before.event_count, before.fingerprint())) {
    if (pending) (void)pending->await();
    return InPlaceOutcome::NotApplicable;
  }
  std::optional<InstalledBytesProof> proven;
  const std::size_t first_event = kept_prefix(lock, before, snapshot, *installed, std::move(taken), proven);
  // A record left by an earlier write under this lock is no longer the file's.
  if (ahead != nullptr) (void)ahead->take_left_record();
  auto updated = update_in_place(repo, lock.directory(), ahead, std::move(*installed), snapshot, facts,
                                 pending ? pending->values() : event_set, pending.get(), first_event, std::move(proven));
  // A hash that failed on a way out that never awaited it fails here, as
  // it would have before the diff.
  if (pending) (void)pending->await();
  return updated && *updated ? InPlaceOutcome::Updated : InPlaceOutcome::Failed;
}

}  // namespace quorl::ledger::index_writer
