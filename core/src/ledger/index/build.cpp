#include "ledger/index/build.hpp"

#include <sqlite3.h>

#include "ledger/index/schema.hpp"

namespace quorl::ledger::index_writer {

namespace {

constexpr int kBuildFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr std::string_view kBuildPragmas =
    "PRAGMA trusted_schema=OFF;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA temp_store=MEMORY;";

// KiB: a negative cache size is a size in KiB, allocated as pages are used.
constexpr std::string_view kBuildCacheSize = "PRAGMA cache_size=-1048576;";
// No practical limit on the image: the index of any history fits memory
// long before this.
constexpr sqlite3_int64 kBuildImageLimit = sqlite3_int64{1} << 50;

}  // namespace

Result<sql::Connection> open_build_database(std::string control_path) {
  sql::Connection connection = QUORL_TRY(sql::Connection::open(std::move(control_path), ":memory:", kBuildFlags, nullptr));
  // An empty resizeable image: the main database becomes a memdb, whose
  // pages sqlite3_serialize can hand out in place.
  if (sqlite3_deserialize(connection.handle(), "main", nullptr, 0, 0,
                          SQLITE_DESERIALIZE_RESIZEABLE | SQLITE_DESERIALIZE_FREEONCLOSE) != SQLITE_OK)
    return fail(connection.failure());
  sqlite3_int64 limit = kBuildImageLimit;
  if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_SIZE_LIMIT, &limit) != SQLITE_OK)
    return fail(connection.failure());
  QUORL_CHECK(connection.execute_batch(kBuildPragmas));
  QUORL_CHECK(connection.execute_batch(kBuildCacheSize));
  QUORL_CHECK(connection.execute_batch(index_schema_tables()));
  return connection;
}

Result<void> create_schema_indexes(sql::Connection& connection) {
  return connection.execute_batch(index_schema_indexes());
}

Result<std::uint64_t> IndexInsertStatements::execute(std::string_view sql, std::initializer_list<sql::Value> values) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sql::Statement prepared = QUORL_TRY(connection_.prepare(sql));
    found = statements_.emplace(std::string(sql), std::move(prepared)).first;
  }
  sql::Statement& statement = found->second;
  QUORL_CHECK(statement.bind_all(std::span<const sql::Value>(values.begin(), values.size())));
  auto stepped = statement.step_done();
  // Reset whatever the step did, so a failed row leaves the statement reusable.
  auto reset = statement.reset();
  QUORL_CHECK(stepped);
  QUORL_CHECK(reset);
  return connection_.changes();
}

}  // namespace quorl::ledger::index_writer
