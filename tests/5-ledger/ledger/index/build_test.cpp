// The build database: tables first, indexes after the rows, no limit of its
// own on the image, and a statement cache that survives a failed row.
#include "ledger/index/build.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "ledger/index/meta.hpp"
#include "ledger/index/schema_check.hpp"
#include "support/result.hpp"
#include "support/sqlite_allocator.hpp"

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

// SQLite refuses any single block of about 2 GiB or more, and an image it
// owned grew by reallocating itself whole: no index over that size could be
// built or changed. Here SQLite refuses every block over 4 MiB, and images
// begun empty and from an installed index's bytes both grow to six times
// that, in place, and keep every row.
TEST(BuildDatabase, TheImageGrowsPastTheLargestBlockSqliteAllocates) {
  constexpr std::uint64_t kLargest = std::uint64_t{4} << 20;
  quorl::test::SqliteAllocatorLimit allocator;
  const auto installed = [] {
    auto connection = open_build_database("/repo/.quorl");
    EXPECT_TRUE(connection);
    std::string bytes;
    if (!connection) return bytes;
    EXPECT_EQ(outcome(connection->execute_batch("INSERT INTO meta(key, value) VALUES ('kept', 'yes');")), "ok");
    sqlite3_int64 length = 0;
    unsigned char* image = sqlite3_serialize(connection->handle(), "main", &length, 0);
    EXPECT_NE(image, nullptr);
    if (image != nullptr) bytes.assign(reinterpret_cast<const char*>(image), static_cast<std::size_t>(length));
    sqlite3_free(image);
    return bytes;
  }();
  ASSERT_FALSE(installed.empty());
  quorl::test::SqliteAllocatorLimit::largest = kLargest;

  for (const bool from_image : {false, true}) {
    SCOPED_TRACE(from_image ? "from an image" : "begun empty");
    std::optional<ImageMemory> image;
    if (from_image) {
      image = allocate_image(installed.size());
      ASSERT_TRUE(image);
      std::memcpy(image->bytes.get(), installed.data(), installed.size());
    }
    auto connection = from_image ? open_build_database_from_image("/repo/.quorl", std::move(*image))
                                 : open_build_database("/repo/.quorl");
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_EQ(outcome(connection->execute_batch("CREATE TABLE bulk(x BLOB NOT NULL);")), "ok");
    const auto before = share_image(*connection);
    ASSERT_TRUE(before);
    {
      auto insert = connection->prepare("INSERT INTO bulk VALUES (randomblob(100000))");
      ASSERT_TRUE(insert);
      for (int row = 0; row < 250; ++row) {
        ASSERT_EQ(outcome(insert->step_done()), "ok") << "row " << row;
        ASSERT_TRUE(insert->reset());
      }
    }
    const auto after = share_image(*connection);
    ASSERT_TRUE(after);
    EXPECT_GT(after->length, 6 * kLargest);
    EXPECT_EQ(after->bytes, before->bytes) << "the image moved";
    {
      auto total = connection->prepare("SELECT count(*), sum(length(x)) FROM bulk");
      ASSERT_TRUE(total);
      ASSERT_TRUE(total->step_row());
      EXPECT_EQ(total->integer(0).value_or(-1), 250);
      EXPECT_EQ(total->integer(1).value_or(-1), 25'000'000);
    }
    EXPECT_EQ(read_meta(*connection, "kept").value_or("-"), from_image ? "yes" : "-");
    EXPECT_TRUE(connection->close());
  }
}

// Where the kernel refuses the reservation (here a limit on the address
// space; strict overcommit accounting refuses it alike), the image is a
// block of SQLite's, resizeable, and a build still succeeds.
TEST(BuildDatabase, WithoutAReservationTheImageIsSqlitesAndStillGrows) {
  {
    std::optional<ImageMemory> image = allocate_image(1 << 20);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->reserved());
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto address_space = [] {
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
      return 0ull;
    }();
    const rlimit limit{address_space + (1ull << 30), address_space + (1ull << 30)};
    if (address_space == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    std::optional<ImageMemory> image = allocate_image(1 << 20);
    if (!image || image->reserved()) ::_exit(11);
    image.reset();
    auto connection = open_build_database("/repo/.quorl");
    if (!connection) ::_exit(12);
    if (!connection->execute_batch("CREATE TABLE bulk(x BLOB NOT NULL);"
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                   "INSERT INTO bulk SELECT randomblob(100000) FROM n;"))
      ::_exit(13);
    auto total = connection->prepare("SELECT sum(length(x)) FROM bulk");
    if (!total || !total->step_row() || total->integer(0).value_or(-1) != 10'000'000) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
