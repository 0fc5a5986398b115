// The read-only opening of a real installed index: the file checks, the
// exact schema check against every way of tampering with the schema, the
// hardening, the budget, and what the VFS reads.
#include "ledger/index/open.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ledger/index/index_fixture.hpp"
#include "ledger/index/read_only_vfs.hpp"
#include "ledger/index/schema_check.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::ledger {
namespace {
namespace open_test {

namespace fs = std::filesystem;
using test::IndexFixture;
using test::tamper;

// Runs the opening of an index against real files: a test installs one through the fixture, alters
// its schema, rows, mode or directory entry, opens it, and compares the result with the exact text
// expected. The cases of a table share one path, index_file(), so their loops install, reset the
// mode or clear the path before the next case. Opening judges the file and its schema, while wrong
// or absent row values surface only in the checks and reads made on the connection afterwards.
// Later tests hold the connection to being unable to write, to staying with the file it opened,
// and to a bounded amount of work.
class OpenIndex : public IndexFixture {};

TEST_F(OpenIndex, AnInstalledIndexOpensWithItsSchemaAndMeta) {
  install_empty();
  auto connection = open();
  ASSERT_TRUE(connection) << connection.error().message();
  auto meta = read_index_meta(*connection);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->schema_version, "11");
  EXPECT_EQ(meta->event_count, "0");
  EXPECT_EQ(meta->event_set_fingerprint, test::kEmptyFingerprint);
  // These two checks are asked for separately because opening does not stand in for them: an index
  // holding a value of the wrong type still opens and fails only at the quick check.
  EXPECT_TRUE(verify_index_quick_check(*connection));
  EXPECT_TRUE(verify_index_foreign_keys(*connection));
}

// Each tamper with the schema, on a real index, and the exact refusal; the
// definitions are SQL the way an attacker or a stray tool would write them.
TEST_F(OpenIndex, SchemaTamperingIsRefusedWithItsReason) {
  struct Case {
    std::string name;
    std::string sql;
    std::string reason;  // empty: the index still opens
  };
  // The first reason covers a definition that was added or altered, the second one that is absent.
  // An index dropped and created again in other words counts as altered, so it gets the first.
  const std::string unexpected(kUnexpectedSchemaDefinition);
  const std::string incomplete(kIncompleteSchema);
  // The comparison is on the definition's text, not its meaning. ACTOR_ID names the same column to
  // SQLite, a second space changes nothing, and WHERE 1 keeps every row, yet all three are
  // refused.
  const std::vector<Case> cases = {
      {"extra index", "CREATE INDEX meta_value ON meta(value);", unexpected},
      {"extra well-formed copy of an index under another name",
       "CREATE INDEX events_actor_2 ON events(actor_id, topo_position);", unexpected},
      {"extra table", "CREATE TABLE extra (x TEXT PRIMARY KEY NOT NULL) STRICT, WITHOUT ROWID;", unexpected},
      {"view", "CREATE VIEW everything AS SELECT * FROM meta;", unexpected},
      {"trigger", "CREATE TRIGGER t AFTER INSERT ON meta BEGIN SELECT 1; END;", unexpected},
      {"dropped index", "DROP INDEX events_actor;", incomplete},
      {"dropped navigation index", "DROP INDEX events_topo_head;", incomplete},
      {"re-spaced index", "DROP INDEX events_actor; CREATE INDEX events_actor ON events(actor_id,  topo_position);",
       unexpected},
      {"re-cased index", "DROP INDEX events_actor; CREATE INDEX events_actor ON events(ACTOR_ID, topo_position);",
       unexpected},
      {"index with another column order",
       "DROP INDEX events_actor; CREATE INDEX events_actor ON events(topo_position, actor_id);", unexpected},
      {"index made partial",
       "DROP INDEX events_actor; CREATE INDEX events_actor ON events(actor_id, topo_position) WHERE 1;", unexpected},
      {"smuggled column type",
       "UPDATE sqlite_schema SET sql = replace(sql, 'value TEXT NOT NULL', 'value ANY NOT NULL') WHERE name = 'meta';",
       unexpected},
      {"table no longer strict",
       "UPDATE sqlite_schema SET sql = replace(sql, ') STRICT, WITHOUT ROWID', ') WITHOUT ROWID') WHERE name = 'meta';",
       unexpected},
      // SQLite itself refuses a stored definition that does not begin with CREATE.
      {"whitespace after a stored definition",
       "UPDATE sqlite_schema SET sql = sql || char(9, 10, 32) WHERE name = 'events_actor';", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh index for each case keeps the tampering from piling up: once events_actor was
    // dropped, the DROP INDEX of a later case would have nothing to drop.
    install_empty();
    // The chmod after the edit settles the mode at 0600, so a permission refusal cannot take the
    // place of the schema's reason.
    tamper(index_file(), c.sql);
    ::chmod(index_file().c_str(), 0600);
    auto opened = open();
    if (c.reason.empty()) {
      EXPECT_TRUE(opened) << opened.error().message();
    } else {
      EXPECT_EQ(quorl::test::outcome(opened, "INDEX_CORRUPT"), corrupt(c.reason));
    }
  }
}

TEST_F(OpenIndex, OnlyOwnerPermissionBitsAreAccepted) {
  struct Case {
    mode_t mode;
    std::string reason;  // empty: accepted
  };
  // What counts is the mode masked with 077. 0700 gives 0 and is accepted, owner execute bit and
  // all; 0640 gives 040 and is refused. The message shows the whole mode in three octal digits, so
  // 0004 reads 004.
  const std::vector<Case> cases = {
      {0600, ""},
      {0400, ""},
      {0700, ""},
      {0640, "index has group or other permission bits 640"},
      {0604, "index has group or other permission bits 604"},
      {0601, "index has group or other permission bits 601"},
      {0610, "index has group or other permission bits 610"},
      {0004, "index has group or other permission bits 004"},
      {0666, "index has group or other permission bits 666"},
  };
  // One installation serves all the cases, since only the mode changes between them.
  install_empty();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(index_file().c_str(), c.mode), 0);
    auto opened = open();
    if (c.reason.empty()) {
      EXPECT_TRUE(opened) << opened.error().message();
    } else {
      EXPECT_EQ(quorl::test::outcome(opened, "INDEX_CORRUPT"), corrupt(c.reason));
    }
  }
}

TEST_F(OpenIndex, OnlyARegularFileNamedIndexDbIsOpened) {
  // Failures to open the entry, or to find a regular file behind it, carry this prefix. The
  // garbage and the empty file are regular files, so they get past that point and are refused for
  // their content.
  const std::string prefix = "cannot open index as a regular no-follow file: ";
  struct Case {
    std::string name;
    // Called with the path the index should have and the path of a sound index kept elsewhere; it
    // puts the case's entry at the first.
    std::function<void(const std::string& index, const std::string& valid)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&, const std::string&) {}, prefix + "No such file or directory (os error 2)"},
      {"symbolic link to a valid index",
       [](const std::string& index, const std::string& valid) { fs::create_symlink(valid, index); },
       prefix + "Too many levels of symbolic links (os error 40)"},
      // A FIFO would block an ordinary open until a writer came.
      {"FIFO", [](const std::string& index, const std::string&) { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); },
       prefix + "opened entry is not a regular file"},
      {"directory", [](const std::string& index, const std::string&) { fs::create_directory(index); },
       prefix + "opened entry is not a regular file"},
      {"garbage",
       [](const std::string& index, const std::string&) {
         // Two pages' worth of bytes without the header string that starts a SQLite database.
         repository::test_support::write_file(index, std::string(8192, 'x'));
         ::chmod(index.c_str(), 0600);
       },
       "file is not a database"},
      {"empty file",
       [](const std::string& index, const std::string&) {
         // SQLite takes a file of zero length for a database with nothing in it, so it is the
         // schema check that refuses this one, for lacking its definitions.
         repository::test_support::write_file(index, "");
         ::chmod(index.c_str(), 0600);
       },
       std::string(kIncompleteSchema)},
  };
  install_empty();
  // The sound index is moved aside, which frees its path and gives the symbolic link a good
  // target: that case can then fail only for being a link.
  const std::string valid = tmp_path() + "/valid.db";
  fs::rename(index_file(), valid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case may have left a directory, hence remove_all. On a symbolic link it removes the
    // link and not its target, and a path with nothing at it is no error.
    fs::remove_all(index_file());
    c.make(index_file(), valid);
    EXPECT_EQ(quorl::test::outcome(open(), "INDEX_CORRUPT"), corrupt(c.reason));
  }
}

TEST_F(OpenIndex, ATruncatedImageIsRefused) {
  install_empty();
  const std::string bytes = repository::test_support::read_file(index_file());
  repository::test_support::write_file(index_file(), bytes.substr(0, bytes.size() / 2));
  auto opened = open();
  ASSERT_FALSE(opened);
  // Only the code is compared here; the wording of the refusal is left open.
  EXPECT_EQ(opened.error().code(), "INDEX_CORRUPT");
}

// A value of another type in a STRICT column can only be smuggled in by
// rewriting the schema around the insert; the schema then reads as before.
TEST_F(OpenIndex, ASmuggledValueTypeFailsTheQuickCheckAndEveryRead) {
  install_empty();
  // The line break is part of the stored definition. replace() changes nothing where the text does
  // not match to the byte.
  const std::string strict = "value TEXT NOT NULL\n) STRICT, WITHOUT ROWID";
  const std::string loose = "value NOT NULL\n) WITHOUT ROWID";  // no type, so no conversion
  // The order matters: loosen the definition, store the integer under it, then put the exact text
  // back. With TEXT still declared, SQLite would turn 11 into '11' and nothing would be wrong with
  // the row.
  tamper(index_file(), "UPDATE sqlite_schema SET sql = replace(sql, '" + strict + "', '" + loose + "') WHERE name = 'meta';");
  tamper(index_file(), "UPDATE meta SET value = 11 WHERE key = 'schema_version';");
  tamper(index_file(), "UPDATE sqlite_schema SET sql = replace(sql, '" + loose + "', '" + strict + "') WHERE name = 'meta';");
  ::chmod(index_file().c_str(), 0600);
  auto connection = open();
  // Opening succeeds because the definition is again the expected one, and the row is not looked
  // at.
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ(quorl::test::outcome(verify_index_quick_check(*connection)),
            corrupt("SQLite quick_check: non-TEXT value in meta.value"));
  // The failure belongs to the one damaged row; event_count still holds text and reads normally.
  EXPECT_EQ(quorl::test::outcome(read_meta(*connection, kMetaSchemaVersion)), corrupt("datatype mismatch"));
  EXPECT_EQ(quorl::test::outcome(read_meta(*connection, kMetaEventCount)), "ok");
}

TEST_F(OpenIndex, MissingMetaRowIsAnIndexError) {
  install_empty();
  tamper(index_file(), "DELETE FROM meta WHERE key = 'event_count';");
  auto connection = open();
  // Deleting a row leaves the schema as it was, so the loss shows only when the row is read.
  ASSERT_TRUE(connection);
  EXPECT_EQ(quorl::test::outcome(read_index_meta(*connection)), corrupt("query returned no rows"));
}

TEST_F(OpenIndex, TheConnectionCannotWrite) {
  install_empty();
  const std::vector<std::string> before = test::dump_file(index_file());
  auto connection = open();
  ASSERT_TRUE(connection);
  EXPECT_EQ(quorl::test::outcome(connection->execute_batch("DELETE FROM meta")),
            corrupt("attempt to write a readonly database"));
  EXPECT_EQ(quorl::test::outcome(connection->execute_batch("PRAGMA query_only=OFF; DELETE FROM meta")),
            corrupt("attempt to write a readonly database"));
  // ATTACH would ordinarily create the file it names, so this also tests that the connection
  // brings no new file into being.
  EXPECT_EQ(quorl::test::outcome(connection->execute_batch("ATTACH 'other.db' AS other")),
            corrupt("unable to open database: other.db"));
  EXPECT_EQ(test::dump_file(index_file()), before);
  EXPECT_EQ(fs::exists(control_path() + "/other.db"), false);
}

TEST_F(OpenIndex, TheConnectionReadsTheFileItCheckedEvenAfterAReplace) {
  // The event count marks the image: 1 for the one opened first, 2 for the one installed while
  // that connection is still open.
  ASSERT_TRUE(install(test::meta_rows(1)));
  auto connection = open();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(install(test::meta_rows(2)));
  // The connection stays with the file it opened, whatever the path now leads to. value_or turns a
  // failed read into a plain mismatch.
  EXPECT_EQ(read_meta(*connection, kMetaEventCount).value_or("?"), "1");
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(read_meta(*reopened, kMetaEventCount).value_or("?"), "2");
}

TEST_F(OpenIndex, TheVfsIsNeverTheDefault) {
  install_empty();
  // The opening comes first so that the VFS is registered when it is looked up by name.
  ASSERT_TRUE(open());
  sqlite3_vfs* ours = sqlite3_vfs_find(read_only_vfs::kVfsName);
  ASSERT_NE(ours, nullptr);
  // Given a null name, sqlite3_vfs_find returns the default VFS, the one any other SQLite
  // connection in the process gets if it names none.
  EXPECT_NE(sqlite3_vfs_find(nullptr), ours);
}

TEST(IndexReadBudget, ScalesWithTheFileAboveTwelvePointEightMegabytes) {
  // The budget is the size divided by 128, rounded up, and at least 100,000. 12,800,128 / 128 is
  // exactly 100,001, and one byte more makes 100,002. The last case rules out rounding by adding
  // 127 first, which would wrap around to a tiny size and yield the minimum.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 100'000},
      {4096, 100'000},
      {12'800'000, 100'000},
      {12'800'001, 100'001},
      {12'800'128, 100'001},
      {12'800'129, 100'002},
      {1'280'000'000, 10'000'000},
      {UINT64_MAX, UINT64_MAX / 128 + 1},
  };
  for (const auto& [size, budget] : cases) EXPECT_EQ(index_read_budget(size), budget) << size;
}

// The opening spends part of the budget on the schema check; the rest is
// what a query of the caller may spend.
TEST_F(OpenIndex, TheBudgetIsTheFileSizesAndRunawayQueriesStop) {
  install_empty();
  auto connection = open();
  ASSERT_TRUE(connection);
  const std::uint64_t remaining = connection->remaining_read_budget();
  EXPECT_LE(remaining, 100'000u);
  // The empty index is small enough for the minimum of 100,000, so its opening must have spent
  // fewer than 100.
  EXPECT_GT(remaining, 99'900u);
  // The recursion has no end and count(*) gives no row before it, so a single step runs until the
  // budget stops it.
  auto endless = connection->prepare(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n");
  ASSERT_TRUE(endless);
  EXPECT_EQ(quorl::test::outcome(endless->step()), corrupt("interrupted"));
  // Spent for good: the next statement stops at its first progress call.
  auto next = connection->prepare("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 1000) SELECT count(*) FROM n");
  // This recursion would end by itself after 1,000 rows. Only a budget that belongs to the
  // connection, not to the statement, can interrupt it, and it does so at the step, not at the
  // prepare.
  ASSERT_TRUE(next);
  EXPECT_EQ(quorl::test::outcome(next->step()), corrupt("interrupted"));
}

// A point query on a large index reads a few pages, not the file.
TEST_F(OpenIndex, APointQueryReadsOnlyThePagesItNeeds) {
  constexpr int kActors = 20'000;
  auto installed = install([](index_writer::IndexInsertStatements& statements) -> Result<void> {
    QUORL_CHECK(write_meta_rows(statements, 0, test::kEmptyFingerprint));
    for (int i = 0; i < kActors; ++i) {
      // Starting at 100,000 gives all ids six digits, so their text order is their numeric order.
      // The actor looked up below, 117777, is the one of i = 17,777.
      const std::string actor = "actor:" + std::to_string(100'000 + i);
      QUORL_CHECK(statements.execute(
          "INSERT INTO actors(actor_id, registration_event_id, registered_seconds, registered_nanoseconds, "
          "actor_type, name, system, model, principal) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
          {sql::Value::text(actor), sql::Value::text("event:" + actor), sql::Value::integer(i), sql::Value::u32(0),
           sql::Value::text("agent"), sql::Value::text(std::string(200, 'n')), sql::Value::null(), sql::Value::null(),
           sql::Value::null()}));
    }
    return {};
  });
  ASSERT_TRUE(installed) << installed.error().message();
  const auto pages = fs::file_size(index_file()) / 4096;
  // The names alone take 20,000 * 200 = 4,000,000 bytes, about 976 pages of 4,096. Without a file
  // this large, the limit on reads at the end would prove little.
  ASSERT_GT(pages, 1000u);

  std::uint64_t reads = 0;
  // Set before the opening so that its reads count too. Only the Read step is counted, not the
  // others that the observer is told of.
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view) {
    if (step == unix_fs::fault::ReadStep::Read) ++reads;
  });
  auto connection = open();
  ASSERT_TRUE(connection);
  auto select = connection->prepare("SELECT name FROM actors WHERE actor_id = ?1");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->bind(1, sql::Value::text("actor:117777")));
  ASSERT_TRUE(select->step_row());
  // The observer refers to the local counter, so it is taken off before the counter goes out of
  // scope.
  unix_fs::fault::observe_reads(nullptr);
  EXPECT_EQ(select->text(0).value_or("?"), std::string(200, 'n'));
  // The header, the schema pages and one path down the table's tree.
  EXPECT_LE(reads, 12u) << "of " << pages << " pages";
}

}  // namespace open_test
}  // namespace
}  // namespace quorl::ledger
