// The SQLite layer: typed reads that check the stored type first, binds that
// never turn an empty value into NULL, one statement per text, and the read
// budget.
#include "ledger/index/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/sqlite_allocator.hpp"

namespace quorl::ledger::sql {
namespace {
namespace sqlite_test {

using quorl::test::outcome;

constexpr std::string_view kControl = "/repo/.quorl";
const std::string kMismatch = "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: datatype mismatch";

Connection memory() {
  auto connection = Connection::open(std::string(kControl), ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_TRUE(connection) << connection.error().message();
  return std::move(*connection);
}

// The first row of `sql`.
Statement row(const Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message();
  EXPECT_TRUE(statement->step_row());
  return std::move(*statement);
}

// What each getter makes of one stored value: "ok:<value>" or the error.
template <class T>
std::string read(const Result<T>& value) {
  if (!value) return value.error().message();
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return "ok:" + std::string(*value);
  } else if constexpr (std::is_integral_v<T>) {
    return "ok:" + std::to_string(*value);
  } else {
    if (!value->has_value()) return "ok:absent";
    if constexpr (std::is_same_v<typename T::value_type, std::string>) return "ok:" + **value;
    else return "ok:" + std::to_string(**value);
  }
}

TEST(SqliteLayer, GettersCheckTheStoredTypeFirst) {
  Connection connection = memory();
  struct Case {
    std::string_view value;  // an SQL expression
    std::string text, bytes, integer, u32, optional_text, optional_integer, optional_u32;
  };
  const std::string m = kMismatch;
  const std::vector<Case> cases = {
      {"'7'", "ok:7", m, m, m, "ok:7", m, m},
      {"x'37'", m, "ok:7", m, m, m, m, m},
      {"7", m, m, "ok:7", "ok:7", m, "ok:7", "ok:7"},
      {"7.0", m, m, m, m, m, m, m},
      {"NULL", m, m, m, m, "ok:absent", "ok:absent", "ok:absent"},
      {"''", "ok:", m, m, m, "ok:", m, m},
      {"x''", m, "ok:", m, m, m, m, m},
      {"-1", m, m, "ok:-1", m, m, "ok:-1", m},
      {"4294967295", m, m, "ok:4294967295", "ok:4294967295", m, "ok:4294967295", "ok:4294967295"},
      {"4294967296", m, m, "ok:4294967296", m, m, "ok:4294967296", m},
      {"-9223372036854775808", m, m, "ok:-9223372036854775808", m, m, "ok:-9223372036854775808", m},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Statement s = row(connection, "SELECT " + std::string(c.value));
    EXPECT_EQ(read(s.text(0)), c.text);
    EXPECT_EQ(read(s.bytes(0)), c.bytes);
    EXPECT_EQ(read(s.integer(0)), c.integer);
    EXPECT_EQ(read(s.u32(0)), c.u32);
    EXPECT_EQ(read(s.optional_text(0)), c.optional_text);
    EXPECT_EQ(read(s.optional_integer(0)), c.optional_integer);
    EXPECT_EQ(read(s.optional_u32(0)), c.optional_u32);
  }
}

TEST(SqliteLayer, EmptyValuesBindAsEmptyNotNull) {
  Connection connection = memory();
  struct Case {
    Value value;
    std::string expected;
  };
  const std::string unterminated = "abcdef";
  const std::vector<Case> cases = {
      {Value::text(""), "text:0"},
      {Value::text(std::string_view()), "text:0"},
      {Value::bytes(""), "blob:0"},
      {Value::bytes(std::string_view()), "blob:0"},
      {Value::text(std::string_view(unterminated).substr(1, 3)), "text:3"},
      {Value::text(std::string_view("a\0b", 3)), "text:3"},
      {Value::bytes(std::string_view("\0\1", 2)), "blob:2"},
      {Value::optional_text(std::nullopt), "null:"},
      {Value::optional_text(std::string()), "text:0"},
      {Value::optional_integer(std::nullopt), "null:"},
      {Value::optional_u32(0), "integer:1"},
      {Value::u32(4'294'967'295u), "integer:10"},
      {Value::integer(-1), "integer:2"},
      {Value::null(), "null:"},
  };
  auto statement = connection.prepare("SELECT typeof(?1) || ':' || coalesce(length(CAST(?1 AS BLOB)), '')");
  ASSERT_TRUE(statement);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_TRUE(statement->bind(1, c.value));
    ASSERT_TRUE(statement->step_row());
    EXPECT_EQ(read(statement->text(0)), "ok:" + c.expected);
    ASSERT_TRUE(statement->reset());
  }
}

TEST(SqliteLayer, OneTextIsOneStatement) {
  Connection connection = memory();
  const std::string prefix = "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: ";
  EXPECT_EQ(outcome(connection.prepare("SELECT 1; SELECT 2")),
            prefix + "statement text must hold exactly one statement");
  EXPECT_EQ(outcome(connection.prepare("  ")), prefix + "statement text must hold exactly one statement");
  EXPECT_EQ(outcome(connection.prepare("SELECT 1;\n ")), "ok");
  EXPECT_EQ(outcome(connection.prepare("SELECT x FROM nowhere"), "INDEX_CORRUPT"),
            prefix + "no such table: nowhere");
}

TEST(SqliteLayer, StepRowAndStepDoneRequireWhatTheyName) {
  Connection connection = memory();
  auto none = connection.prepare("SELECT 1 WHERE 0");
  ASSERT_TRUE(none);
  EXPECT_EQ(outcome(none->step_row()),
            "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: query returned no rows");
  auto one = connection.prepare("SELECT 1");
  ASSERT_TRUE(one);
  EXPECT_EQ(outcome(one->step_done()), "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: "
                                       "statement returned a row where none was expected");
}

TEST(SqliteLayer, ReadBudgetInterruptsEveryStatementOnceSpent) {
  Connection connection = memory();
  connection.install_read_budget(20);
  const std::string interrupted = "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: interrupted";
  auto endless = connection.prepare("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n");
  ASSERT_TRUE(endless);
  EXPECT_EQ(outcome(endless->step()), interrupted);
  EXPECT_EQ(connection.remaining_read_budget(), 0u);
  // The budget is never reset: the next statement fails at its first call.
  auto next = connection.prepare("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 2000) SELECT count(*) FROM n");
  ASSERT_TRUE(next);
  EXPECT_EQ(outcome(next->step()), interrupted);
}

TEST(SqliteLayer, ReadBudgetCountsProgressCallsOfAThousandInstructions) {
  Connection connection = memory();
  connection.install_read_budget(1'000'000);
  auto counted = connection.prepare("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 100000) SELECT count(*) FROM n");
  ASSERT_TRUE(counted);
  ASSERT_TRUE(counted->step_row());
  const std::uint64_t spent = 1'000'000 - connection.remaining_read_budget();
  // About a dozen instructions per generated row.
  EXPECT_GT(spent, 100u);
  EXPECT_LT(spent, 10'000u);
}

TEST(SqliteLayer, CloseRefusesWhileAStatementIsOpen) {
  Connection connection = memory();
  {
    auto statement = connection.prepare("SELECT 1");
    ASSERT_TRUE(statement);
    EXPECT_EQ(outcome(connection.close(), "INDEX_CORRUPT"),
              "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: unable to close due to "
              "unfinalized statements or unfinished backups");
  }
  EXPECT_EQ(outcome(connection.close()), "ok");
}

// SQLite running out of memory says nothing of the index: a statement, a
// batch and an opening that meet it fail with the I/O failure of exhausted
// memory, never a corrupt index, and the same work succeeds once memory is
// there again.
TEST(SqliteLayer, RunningOutOfMemoryIsAnIoFailureNotACorruptIndex) {
  const std::string exhausted =
      "I/O failure while attempting to use query index /repo/.quorl/index.db: Cannot allocate memory (os error 12)";
  quorl::test::SqliteAllocatorLimit allocator;
  Connection connection = memory();
  ASSERT_EQ(outcome(connection.execute_batch("CREATE TABLE t(x BLOB);")), "ok");
  auto statement = connection.prepare("INSERT INTO t VALUES (randomblob(1000000))");
  ASSERT_TRUE(statement);

  quorl::test::SqliteAllocatorLimit::largest = 0;
  EXPECT_EQ(outcome(statement->step(), "IO_ERROR"), exhausted);
  EXPECT_EQ(outcome(connection.execute_batch("INSERT INTO t VALUES (randomblob(1000000));"), "IO_ERROR"), exhausted);
  EXPECT_EQ(outcome(Connection::open(std::string(kControl), ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                     nullptr),
                    "IO_ERROR"),
            exhausted);
  quorl::test::SqliteAllocatorLimit::largest = std::numeric_limits<std::uint64_t>::max();

  auto again = connection.prepare("INSERT INTO t VALUES (randomblob(1000000))");
  ASSERT_TRUE(again);
  EXPECT_EQ(outcome(again->step()), "ok");
  EXPECT_EQ(outcome(connection.execute_batch("INSERT INTO t VALUES (randomblob(1000000));")), "ok");
}

}  // namespace sqlite_test
}  // namespace
}  // namespace quorl::ledger::sql
