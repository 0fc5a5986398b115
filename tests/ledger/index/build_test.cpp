// The build database: tables first, indexes after the rows, no limit of its
// own on the image, and a statement cache that survives a failed row.
#include "ledger/index/build.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ledger/index/meta.hpp"
#include "ledger/index/schema_check.hpp"
#include "support/result.hpp"

namespace quorl::ledger::index_writer {
namespace {
namespace build_test {

using quorl::test::outcome;

TEST(BuildDatabase, HasTheTablesThenTheWholeSchemaOnceIndexesAreCreated) {
  auto connection = open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ(outcome(verify_index_schema(*connection)),
            "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: "
            "index does not contain the exact installed schema");
  ASSERT_TRUE(create_schema_indexes(*connection));
  EXPECT_EQ(outcome(verify_index_schema(*connection)), "ok");
}

// SQLite caps an in-memory image at 1 GiB by default; the index of a long
// history is larger.
TEST(BuildDatabase, TheImageHasNoLimitOfItsOwn) {
  auto connection = open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection);
  sqlite3_int64 limit = -1;  // asks without changing
  ASSERT_EQ(sqlite3_file_control(connection->handle(), "main", SQLITE_FCNTL_SIZE_LIMIT, &limit), SQLITE_OK);
  EXPECT_GE(limit, sqlite3_int64{1} << 50);
}

TEST(BuildDatabase, AFailedRowLeavesItsStatementReusable) {
  auto connection = open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection);
  IndexInsertStatements statements(*connection);
  const std::string_view insert = "INSERT INTO meta(key, value) VALUES (?1, ?2)";
  ASSERT_EQ(statements.execute(insert, {sql::Value::text("a"), sql::Value::text("1")}).value_or(0), 1u);
  EXPECT_EQ(outcome(statements.execute(insert, {sql::Value::text("a"), sql::Value::text("2")})),
            "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: UNIQUE constraint failed: meta.key");
  EXPECT_EQ(statements.execute(insert, {sql::Value::text("b"), sql::Value::text("3")}).value_or(0), 1u);
  EXPECT_EQ(outcome(statements.execute("SELECT 1", {})),
            "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: "
            "statement returned a row where none was expected");
  statements.release();
  EXPECT_EQ(read_meta(*connection, "b").value_or("?"), "3");
  EXPECT_TRUE(connection->close());
}

}  // namespace build_test
}  // namespace
}  // namespace quorl::ledger::index_writer
