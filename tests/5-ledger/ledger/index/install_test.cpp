// Installing an index: its exact logical content and mode, replacement,
// staging names, the failure of every step, crashes at every step, and the
// staging files that crashed installs left, which the next holder of the
// exclusive history lock sweeps (sweep_left_staging stands for it here).
#include "ledger/index/install.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ledger/index/image.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/lock/staging_sweep.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::ledger::index_writer {
namespace {
namespace install_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using quorl::test::outcome;
using test::dump_file;
using test::meta_rows;
using test::staging_files;

// The same schema and meta rows made by plain SQLite: what an installed
// index of no Events must hold, row for row.
std::vector<std::string> reference_dump(std::uint64_t event_count) {
  // Everything lives in memory, so no file, staging name or mode is involved: the reference
  // depends only on the schema text and the rows inserted below. A dump that differs from it
  // points at the installer, not at shared build code.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The count is quoted so that it is stored as text: for 2 Events the dump shows "text:2", and an
  // installed row has to match in type as well as in value.
  const std::string sql = std::string(kIndexSchema) +
                          "INSERT INTO meta(key, value) VALUES ('schema_version', '11'), ('event_count', '" +
                          std::to_string(event_count) + "'), ('event_set_fingerprint', '" +
                          std::string(test::kEmptyFingerprint) + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> dump = test::dump_database(db);
  sqlite3_close(db);
  return dump;
}

// Tests tell one index from another by its event count alone, since the fingerprint stays the
// same. Index 1 is usually installed first and an attempt at index 2 follows; the dump then equals
// reference_dump(1) if the old file was kept and reference_dump(2) if the new one was published.
class InstallIndex : public test::IndexFixture {
 protected:
  // An index for `event_count` Events, installed or the test fails.
  void install_count(std::uint64_t event_count) {
    // A failed ASSERT returns from this helper only, so the calling test runs on with the failure
    // recorded.
    auto installed = install(meta_rows(event_count));
    ASSERT_TRUE(installed) << installed.error().message();
  }

  // What the next holder of the exclusive history lock does to `tmp`.
  std::size_t sweep_left_staging() const {
    // The result is the number of staging files removed, which the test of the sweep's limit
    // relies on.
    return ledger::sweep_stopped_staging(unix_fs::DirFd::open_ambient(tmp_path()).value());
  }

  // The default error is EIO, the one an armed fault gives when a case names none. On Linux,
  // io("sync rebuilt index", p) ends in "Input/output error (os error 5)".
  std::string io(std::string_view action, std::string_view path, int error = EIO) const {
    return "I/O failure while attempting to " + std::string(action) + " " + std::string(path) + ": " +
           std::strerror(error) + " (os error " + std::to_string(error) + ")";
  }

  // The message of `installed` with the random staging name as "<staging>".
  static std::string staged_message(const Result<void>& installed) {
    // Only a failed result may be passed, because the error is read without a check. Just the file
    // name is replaced, so the directory before it is still compared exactly.
    return std::regex_replace(installed.error().message(), std::regex("\\.index-[0-9]+-[0-9a-f]{16}\\.db"),
                              "<staging>");
  }
};

TEST_F(InstallIndex, InstallsTheSchemaAndMetaRowsWithModeOwnerOnly) {
  // With a umask of 0 the mode seen is the one the installer asked for. Under 077, a file created
  // with 0666 would also show 0600 and the check below would prove nothing.
  const quorl::repository::test_support::ScopedUmask open_umask(0);
  install_count(0);
  EXPECT_EQ(dump_file(index_file()), reference_dump(0));
  EXPECT_EQ(test::mode_of(index_file()), 0600);
  EXPECT_TRUE(staging_files(tmp_path()).empty());
}

// Indexes are created after the rows: the result must be the database the
// schema text makes when it runs first, with every index holding its rows.
TEST_F(InstallIndex, RowsAndIndexesAreThoseOfTheSchemaRunFirst) {
  // Three Events form a chain: event:1 has parent event:0 and event:2 has parent event:1. The
  // value 100 - i falls as the rows go in (100, 99, 98), so insertion order is not the order of
  // that column. For i = 0 the blob is 300 zero bytes, which survive only if its length is carried
  // along.
  auto installed = install([](IndexInsertStatements& statements) -> Result<void> {
    QUORL_CHECK(write_meta_rows(statements, 3, test::kEmptyFingerprint));
    for (int i = 0; i < 3; ++i) {
      const std::string event = "event:" + std::to_string(i);
      QUORL_CHECK(statements.execute(
          kInsertEvents,
          {sql::Value::text(event), sql::Value::bytes(std::string(300, static_cast<char>(i))), sql::Value::integer(i),
           sql::Value::text(i == 1 ? "change_selected" : "run_started"), sql::Value::integer(100 - i), sql::Value::u32(7),
           sql::Value::text("actor"), sql::Value::text("change"), sql::Value::null(), sql::Value::null(),
           sql::Value::null(), sql::Value::null(), sql::Value::null(), sql::Value::null(), sql::Value::null(),
           sql::Value::null(), sql::Value::null(), sql::Value::null()}));
      // The first Event has no predecessor. Each link is written after both of its Events, so the
      // foreign keys hold at every step.
      if (i > 0)
        QUORL_CHECK(statements.execute(kInsertEventParents,
                                       {sql::Value::text(event), sql::Value::text("event:" + std::to_string(i - 1))}));
    }
    return {};
  });
  ASSERT_TRUE(installed) << installed.error().message();

  // The reference runs the whole schema first and then copies the rows in, so SQLite maintains
  // each index row by row. Only the three tables filled above are copied; the others are empty on
  // both sides.
  sqlite3* reference = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &reference), SQLITE_OK);
  const std::string copy = std::string(kIndexSchema) + "ATTACH '" + index_file() +
                           "' AS installed; INSERT INTO meta SELECT * FROM installed.meta; "
                           "INSERT INTO events SELECT * FROM installed.events; "
                           "INSERT INTO event_parents SELECT * FROM installed.event_parents; DETACH installed;";
  ASSERT_EQ(sqlite3_exec(reference, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(reference);
  EXPECT_EQ(dump_file(index_file()), test::dump_database(reference));
  const std::vector<std::string> rows = test::dump_database(reference);
  // The reference takes its rows from the installed file, so the two dumps would also agree if the
  // installer had lost them. Finding one known parent link rules that out.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "text:event:2 | text:event:1"), rows.end());
  sqlite3_close(reference);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // The dumps list index definitions but not index entries. The integrity check compares the
  // entries with the table rows, and yields the single row "ok" when they agree.
  EXPECT_EQ(test::rows_of(db, "PRAGMA integrity_check"), std::vector<std::string>{"text:ok"});
  // INDEXED BY makes SQLite refuse the query if it cannot use that index, so the answer has to
  // come through it. Only event:1 was given the type change_selected, hence one row.
  EXPECT_EQ(test::rows_of(db, "SELECT event_id FROM events INDEXED BY events_selection_timestamp "
                              "WHERE event_type IN ('change_accepted', 'change_selected') ORDER BY seconds"),
            std::vector<std::string>{"text:event:1"});
  sqlite3_close(db);
}

TEST_F(InstallIndex, ReplacesAnExistingIndexWhateverItsMode) {
  install_count(1);
  // The new index arrives by rename as a file of its own, so the wider mode set here on the old
  // file must not carry over.
  ASSERT_EQ(::chmod(index_file().c_str(), 0644), 0);
  install_count(2);
  EXPECT_EQ(dump_file(index_file()), reference_dump(2));
  EXPECT_EQ(test::mode_of(index_file()), 0600);
}

TEST_F(InstallIndex, MissingTmpFailsBeforeAnythingIsBuilt) {
  // The fixture made this directory and it is still empty, so a plain remove is enough.
  fs::remove(tmp_path());
  bool filled = false;
  auto installed = install([&](IndexInsertStatements&) -> Result<void> {
    filled = true;
    return {};
  });
  EXPECT_EQ(outcome(installed, "IO_ERROR"),
            "I/O failure while attempting to open repository temporary directory for index rebuild " + tmp_path() +
                ": No such file or directory (os error 2)");
  // The flag shows that the directory is opened before any row is asked for; a caller's fill,
  // which may be costly, is not run in vain.
  EXPECT_FALSE(filled);
  EXPECT_FALSE(fs::exists(index_file()));
}

TEST_F(InstallIndex, ATakenStagingNameMovesOnToAFreshOne) {
  fault::DisarmOnExit disarm;
  // EEXIST on the first creation acts out a collision with an existing name. The refused attempt
  // counts as a call too, so a total of 2 means exactly one retry.
  fault::arm({.op = fault::Op::CreateFile, .nth = 1, .error = EEXIST});
  install_count(3);
  EXPECT_EQ(fault::calls(fault::Op::CreateFile), 2u);
  EXPECT_EQ(dump_file(index_file()), reference_dump(3));
}

TEST_F(InstallIndex, StagingNamesArePidRandomAndDb) {
  // The accepted form is a non-empty decimal number, then exactly 16 lower-case hex digits, then
  // the suffix with nothing after it. The refused names each break one part of this: no number, a
  // letter in it, upper-case digits, 15 or 17 digits, a missing or longer suffix, another prefix.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".index-1-0123456789abcdef.db", true},
      {".index-4194304-ffffffffffffffff.db", true},
      {".index--0123456789abcdef.db", false},
      {".index-12a-0123456789abcdef.db", false},
      {".index-1-0123456789ABCDEF.db", false},
      {".index-1-0123456789abcde.db", false},
      {".index-1-0123456789abcdef0.db", false},
      {".index-1-0123456789abcdef", false},
      {".index-1-0123456789abcdef.db-journal", false},
      {"index-1-0123456789abcdef.db", false},
      {".object-1-0123456789abcdef", false},
      {"index.db", false},
  };
  for (const auto& [name, staging] : cases) EXPECT_EQ(is_staging_name(name), staging) << name;
  // Generated names must be recognised as well. Otherwise staging_files would find nothing, and
  // every check that no staging file is left would pass without meaning.
  EXPECT_TRUE(is_staging_name(unix_fs::temporary_name(kStagingPrefix) + std::string(kStagingSuffix)));
}

// A failure of each step: its error, `index.db` untouched before the rename
// and already new after it, and never a staging file left behind.
TEST_F(InstallIndex, EveryStepFailsWithItsErrorAndLeavesNoStagingFile) {
  // Staging names are random: messages show "<staging>" in their place.
  const std::string staging = tmp_path() + "/<staging>";
  // `published` tells whether the failure comes after the rename: the installation then reports an
  // error although `index.db` already holds the new content.
  struct Case {
    fault::Op op;
    std::uint64_t nth;
    std::string expected;
    bool published;
  };
  // The three directory syncs share one operation and are told apart by `nth`: first `tmp` before
  // the rename, then the control directory, then `tmp` again. A failed creation names the
  // directory, since there is no staging file to name yet.
  const std::vector<Case> cases = {
      {fault::Op::CreateFile, 1, io("create rebuilt query index in", tmp_path()), false},
      {fault::Op::Truncate, 1, io("truncate rebuilt index", staging), false},
      {fault::Op::Write, 1, io("write rebuilt index", staging), false},
      {fault::Op::SetMode, 1, io("set rebuilt index mode", staging), false},
      {fault::Op::SyncFile, 1, io("sync rebuilt index", staging), false},
      {fault::Op::SyncDir, 1, io("sync temporary directory before index publication", tmp_path()), false},
      {fault::Op::Rename, 1, io("publish rebuilt query index at", index_file()), false},
      {fault::Op::SyncDir, 2, io("sync repository control directory after index publication", control_path()), true},
      {fault::Op::SyncDir, 3, io("sync temporary directory after index publication", tmp_path()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each round starts from index 1 again, because the cases that fail after the rename leave
    // index 2 behind. This happens before arming, so the fault can only hit the installation under
    // test.
    install_count(1);
    fault::DisarmOnExit disarm;
    fault::arm({.op = c.op, .nth = c.nth});
    auto installed = install(meta_rows(2));
    // The fault is cleared before the checks, so they and the next round run undisturbed; the
    // guard above covers an early exit.
    fault::disarm();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code(), "IO_ERROR");
    EXPECT_EQ(staged_message(installed), c.expected);
    EXPECT_EQ(dump_file(index_file()), reference_dump(c.published ? 2 : 1));
    EXPECT_EQ(staging_files(tmp_path()), std::vector<std::string>());
  }
}

// The build writes its pages into the staging file itself, through SQLite:
// a failed write of any one of them is reported as the file layer's failure
// to write the rebuilt index (not SQLite's bare "disk I/O error"), with the
// old index kept and no staging file left.
TEST_F(InstallIndex, AFailedWriteOfAnyPageIsTheWriteOfTheRebuiltIndex) {
  install_count(1);
  // A trial run counts the writes of replacing index 1 by index 2, the same work the loop below
  // repeats, so `nth` reaches each write of it. The count is read before the next installation
  // adds to it.
  fault::reset_counts();
  install_count(2);
  const std::uint64_t writes = fault::calls(fault::Op::Write);
  // A low count would mean that the page writes bypass the counted file layer, and the loop would
  // then test next to nothing.
  ASSERT_GT(writes, 10u);
  install_count(1);
  const std::string staging = tmp_path() + "/<staging>";
  // Two errors are tried to show that the message carries the real cause: on Linux "os error 5"
  // for EIO and "os error 28" for ENOSPC. No round publishes, so index 1 stays in place throughout
  // and need not be installed again.
  for (const int error : {EIO, ENOSPC}) {
    for (std::uint64_t nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("error " + std::to_string(error) + " at write " + std::to_string(nth) + " of " +
                   std::to_string(writes));
      fault::DisarmOnExit disarm;
      fault::arm({.op = fault::Op::Write, .nth = nth, .error = error});
      auto installed = install(meta_rows(2));
      fault::disarm();
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().code(), "IO_ERROR");
      EXPECT_EQ(staged_message(installed), io("write rebuilt index", staging, error));
      EXPECT_EQ(dump_file(index_file()), reference_dump(1));
      EXPECT_EQ(staging_files(tmp_path()), std::vector<std::string>());
    }
  }
}

// A full build given a staging file builds in it: whatever the file held
// before is gone, the committed database is the file's whole content, and a
// second reader of it (for the verification's other thread) reads the same
// rows and writes nothing.
TEST_F(InstallIndex, AFullBuildInAStagingFileReplacesWhatItHeldAndHasASecondReader) {
  const unix_fs::DirFd tmp = unix_fs::DirFd::open_ambient(tmp_path()).value();
  const std::string name = unix_fs::temporary_name(kStagingPrefix) + std::string(kStagingSuffix);
  {
    // The 100,000 bytes are no SQLite database, so the build has to discard them rather than open
    // them. The inner block ends the file handle's life before the build starts.
    unix_fs::File file = tmp.create_file(name, kIndexFileMode).value();
    ASSERT_TRUE(file.write_all(std::string(100'000, 'x')));
  }
  const BuildTarget target{tmp, name, tmp_path() + "/" + name};
  bool read_back = false;
  auto built = build_full_database(
      control_path(), meta_rows(3),
      [&](const sql::Connection& connection) -> Result<void> {
        EXPECT_TRUE(built_in_place(connection));
        std::optional<sql::Connection> reader = open_build_reader(connection);
        // A missing reader is returned as an error, so the build fails with a message instead of
        // the next line using an empty optional.
        if (!reader) return fail(error::Error::invalid_argument("no second reader"));
        // Another connection sees only committed rows, so reading "3" here also shows that the
        // commit came before this callback.
        EXPECT_EQ(read_index_meta(*reader).value().event_count, "3");
        EXPECT_FALSE(reader->execute_batch("DELETE FROM meta"));
        read_back = true;
        return {};
      },
      &target);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_TRUE(read_back);
  EXPECT_EQ(read_index_meta(*built).value().event_count, "3");
  // The build's connection is closed before the file is opened by others and measured, so what
  // they see is the finished file and not the state of an open connection.
  ASSERT_TRUE(built->close());
  EXPECT_EQ(dump_file(target.path), reference_dump(3));
  const index_image::PageGeometry geometry = [&] {
    sql::Connection again = sql::Connection::open(control_path(), target.path.c_str(), SQLITE_OPEN_READONLY, nullptr).value();
    return index_image::PageGeometry::read(again).value();
  }();
  // The size must be exactly that of the database's pages. A build shorter than the old 100,000
  // bytes that did not cut the file would leave a tail of them here, which a dump of the rows
  // would not show.
  EXPECT_EQ(fs::file_size(target.path), geometry.image_length());
  // The test created this staging file itself, outside an installation, so removing it is also up
  // to the test.
  EXPECT_TRUE(tmp.unlink_file(name));
}

TEST_F(InstallIndex, FailedRowsOrVerificationLeaveTheIndexAndNoStagingFile) {
  install_count(1);
  // An error from a callback must come back with its message unchanged, whereas the SQLite
  // refusals further down are wrapped in the message that `corrupt` builds.
  const error::Error refusal = error::Error::invalid_history(std::nullopt, "a projection refused");
  struct Case {
    std::string name;
    FillRows fill;
    VerifyBuild verify;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fill fails", [&](IndexInsertStatements&) -> Result<void> { return fail(refusal); }, test::no_verification,
       refusal.message()},
      {"verification fails", meta_rows(2), [&](const sql::Connection&) -> Result<void> { return fail(refusal); },
       refusal.message()},
      {"a key is repeated",
       [](IndexInsertStatements& statements) -> Result<void> {
         // The first call succeeds; the second repeats its keys and meets the unique constraint.
         QUORL_CHECK(write_meta_rows(statements, 2, test::kEmptyFingerprint));
         return write_meta_rows(statements, 2, test::kEmptyFingerprint);
       },
       test::no_verification, corrupt("UNIQUE constraint failed: meta.key")},
      {"a foreign key is missing",
       [](IndexInsertStatements& statements) -> Result<void> {
         // Neither "a" nor "b" exists as an Event, so the link has nothing to point at.
         QUORL_CHECK(statements.execute("INSERT INTO event_parents(event_id, parent_id) VALUES (?1, ?2)",
                                        {sql::Value::text("a"), sql::Value::text("b")}));
         return {};
       },
       test::no_verification, corrupt("FOREIGN KEY constraint failed")},
      {"a STRICT type is refused",
       [](IndexInsertStatements& statements) -> Result<void> {
         // An ordinary SQLite table would keep a blob in a TEXT column as it is. The refusal comes
         // from the table being STRICT.
         QUORL_CHECK(statements.execute("INSERT INTO meta(key, value) VALUES (?1, ?2)",
                                        {sql::Value::text("k"), sql::Value::bytes("v")}));
         return {};
       },
       test::no_verification, corrupt("cannot store BLOB value in TEXT column meta.value")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(install(c.fill, c.verify)), c.expected);
    // Index 1 was installed once before the loop, so this also shows that none of the earlier
    // cases replaced it.
    EXPECT_EQ(dump_file(index_file()), reference_dump(1));
    EXPECT_EQ(staging_files(tmp_path()), std::vector<std::string>());
  }
}

TEST_F(InstallIndex, VerificationSeesTheCommittedBuild) {
  auto installed = install(meta_rows(4), [](const sql::Connection& connection) -> Result<void> {
    // Autocommit is on only when no transaction is open. Without this check the rows below could
    // be the connection's own uncommitted ones.
    if (!connection.autocommit()) return fail(error::Error::invalid_argument("still in a transaction"));
    const IndexMeta meta = QUORL_TRY(read_index_meta(connection));
    if (meta.event_count != "4") return fail(error::Error::invalid_argument("meta rows missing"));
    return {};
  });
  EXPECT_EQ(outcome(installed), "ok");
}

// A process stopped before any counted step: `index.db` is the old or the
// new index, and the next installation, by the next holder of the lock,
// succeeds and leaves no staging file.
TEST_F(InstallIndex, ACrashAtEveryStepLeavesTheOldOrTheNewIndex) {
  install_count(1);
  // As with the page writes, a trial replacement gives the number of steps, here of every counted
  // kind, so the loop can stop before each of them in turn.
  fault::reset_counts();
  install_count(2);
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  ASSERT_GE(steps, 8u);
  bool left_staging = false;
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    install_count(1);
    // The installation runs in a child process, so stopping it runs no cleanup and leaves the
    // files as a crash would. Its result is dropped because it ends with the child.
    const auto end = fault::run_stopped_at(fault::Op::Any, n, [&] { (void)install(meta_rows(2)); });
    // As n never exceeds the counted steps, each child must reach its stop. One that finished
    // would have tested no crash.
    ASSERT_EQ(end, fault::ChildEnd::Stopped) << fault::to_string(end);
    const std::vector<std::string> after = dump_file(index_file());
    // Both contents are allowed, since the stop may fall on either side of the rename; a damaged
    // or mixed file matches neither.
    EXPECT_TRUE(after == reference_dump(1) || after == reference_dump(2));
    left_staging = left_staging || !staging_files(tmp_path()).empty();
    // An installation does not clear what others left, so without this sweep the last check of the
    // round would fail whenever the crash left a staging file.
    sweep_left_staging();
    install_count(3);
    EXPECT_EQ(dump_file(index_file()), reference_dump(3));
    EXPECT_EQ(staging_files(tmp_path()), std::vector<std::string>());
  }
  EXPECT_TRUE(left_staging);  // the sweep was put to work
}

TEST_F(InstallIndex, TheLockSweepsAtMost128LeftoverStagingFilesAtATime) {
  for (int i = 0; i < 130; ++i) {
    char name[64];
    // Number and suffix both follow i, so all names differ: i = 10 gives
    // ".index-110-000000000000000a.db".
    std::snprintf(name, sizeof name, ".index-%d-%016x.db", 100 + i, i);
    repository::test_support::write_file(tmp_path() + "/" + name, "partial");
  }
  // These resemble staging names or simply share the directory, and must outlive both sweeps.
  const std::vector<std::string> others = {".object-1-0123456789abcdef", ".index-1-0123456789ABCDEF.db", "notes"};
  for (const std::string& name : others) repository::test_support::write_file(tmp_path() + "/" + name, "x");
  // Of the 130 files, 128 go now and 2 wait for the next sweep. The installation in between
  // neither removes those 2 nor adds one of its own.
  EXPECT_EQ(sweep_left_staging(), 128u);
  install_count(0);
  EXPECT_EQ(staging_files(tmp_path()).size(), 2u);
  EXPECT_EQ(sweep_left_staging(), 2u);
  install_count(0);
  EXPECT_EQ(staging_files(tmp_path()).size(), 0u);
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(tmp_path() + "/" + name)) << name;
}

}  // namespace install_test
}  // namespace
}  // namespace quorl::ledger::index_writer
