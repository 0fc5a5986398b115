// The index of a snapshot: what an install writes, that it verifies, and
// that the readers give back exactly the snapshot's views.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/thread_pool.hpp"
#include "ledger/index/actor_change_rows.hpp"
#include "ledger/index/candidate_rows.hpp"
#include "ledger/index/coordination_rows.hpp"
#include "ledger/index/evidence_rows.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/relation_rows.hpp"
#include "ledger/index/run_rows.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "support/fault.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/provenance.hpp"

namespace quorl::ledger::test {
namespace {
namespace snapshot_index_test {

TEST_F(SnapshotIndex, InstalledIndexVerifiesAndReadsBackEveryView) {
  install();
  EXPECT_EQ(mode_of(index_file()), 0600);
  auto verified = verify();
  ASSERT_TRUE(verified) << verified.error().message();
  sql::Connection connection = open().value();
  EXPECT_EQ(read_actor_views(connection).value(), actor_views(*snapshot));
  EXPECT_EQ(read_change_views(connection).value(), change_views(*snapshot));
  EXPECT_EQ(read_run_views(connection).value(), run_views(*snapshot));
  EXPECT_EQ(read_candidate_views(connection).value(), candidate_views(*snapshot).value());
  EXPECT_EQ(read_evidence_views(connection).value(), evidence_views(*snapshot).value());
  EXPECT_EQ(read_relation_views(connection).value(), relation_views(*snapshot));
  EXPECT_EQ(read_indexed_lease_views(connection).value(), indexed_lease_views(*snapshot).value());
  EXPECT_EQ(read_intent_reservation_views(connection).value(), intent_reservation_views(*snapshot).value());
  EXPECT_EQ(read_run_view(connection, f.failed_run).value(), run_view(*snapshot, f.failed_run));
  EXPECT_EQ(read_actor_view(connection, f.bob).value(), actor_view(*snapshot, f.bob));
  EXPECT_EQ(read_evidence_view(connection, f.about_base).value(), evidence_view(*snapshot, f.about_base).value());
  EXPECT_EQ(read_run_view(connection, history::RunId::from_digest(f.bob.digest())).value(), std::nullopt);
}

TEST_F(SnapshotIndex, CountsAreTheRowsOfEachTable) {
  install();
  const IndexRebuildOutcome counts = index_counts(*snapshot);
  EXPECT_EQ(counts.events_indexed, snapshot->events.size());
  EXPECT_EQ(counts.actors_indexed, 2u);
  EXPECT_EQ(counts.changes_indexed, 5u);
  EXPECT_EQ(counts.runs_indexed, 3u);
  EXPECT_EQ(counts.candidates_indexed, 2u);
  EXPECT_EQ(counts.refs_indexed, 1u);
  EXPECT_EQ(counts.selections_indexed, 1u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto rows = [&](const std::string& table) { return rows_of(db, "SELECT COUNT(*) FROM " + table).front(); };
  EXPECT_EQ(rows("events"), "integer:" + std::to_string(counts.events_indexed));
  EXPECT_EQ(rows("candidates"), "integer:2");
  EXPECT_EQ(rows("candidate_evidence"), "integer:1");
  EXPECT_EQ(rows("leases"), "integer:2");
  EXPECT_EQ(rows("intent_reservations"), "integer:2");
  EXPECT_EQ(rows("canonical_refs"), "integer:1");
  sqlite3_close(db);
}

TEST_F(SnapshotIndex, ReinstallingGivesTheSameLogicalIndex) {
  install();
  const std::vector<std::string> first = dump_file(index_file());
  install();
  EXPECT_EQ(dump_file(index_file()), first);
}

// Changes one byte of the first Event's row in the file at `path` in place,
// its attributes left as they were.
void change_an_event_byte(const std::string& path, const LedgerSnapshot& snapshot) {
  const std::string bytes = quorl::test::read_file(path);
  const std::string event = snapshot.events.begin()->second.encode_canonical();
  const std::size_t at = bytes.find(event);
  ASSERT_NE(at, std::string::npos);
  const std::size_t changed = at + event.size() / 2;
  const int value = static_cast<unsigned char>(bytes[changed]) ^ 0x01;
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fseek(file, static_cast<long>(changed), SEEK_SET), 0);
  ASSERT_EQ(std::fputc(value, file), value);
  ASSERT_EQ(std::fclose(file), 0);
}

// The full build writes each table in key order; the rows are those of the
// written order, in the database it builds and in the file it installs.
TEST_F(SnapshotIndex, TheKeyOrderBuildHoldsTheRowsOfTheWrittenOrder) {
  const std::vector<std::string> written = full_build_dump(*snapshot);
  ASSERT_FALSE(written.empty());
  auto built = index_writer::build_full_database(
      repo().control_path,
      [&](index_writer::IndexInsertStatements& statements) {
        return project_snapshot_in_key_order(repo(), *snapshot, statements);
      },
      [&](const sql::Connection& connection) { return verify_index_connection(repo(), connection, *snapshot); });
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(dump_database(built->handle()), written);
  install();
  EXPECT_EQ(dump_file(index_file()), written);
}

// The bytes of the key-order build of `snapshot` made as the installer
// makes it, its page cache `cache_kib` KiB, and the pages its cache let go
// of before COMMIT.
struct BuiltBytes {
  std::string image;
  int spilled = 0;
};
BuiltBytes key_order_build_bytes(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                 std::int64_t cache_kib) {
  sql::Connection connection = index_writer::open_build_database(repo.control_path).value();
  EXPECT_TRUE(index_writer::set_cache_kib(connection, cache_kib));
  EXPECT_TRUE(connection.execute_batch("BEGIN DEFERRED"));
  {
    index_writer::IndexInsertStatements statements(connection);
    auto projected = project_snapshot_in_key_order(repo, snapshot, statements);
    EXPECT_TRUE(projected) << projected.error().message();
    statements.release();
  }
  EXPECT_TRUE(index_writer::create_schema_indexes(connection));
  BuiltBytes built;
  int highest = 0;
  EXPECT_EQ(sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_SPILL, &built.spilled, &highest, 0),
            SQLITE_OK);
  EXPECT_TRUE(connection.execute_batch("COMMIT"));
  sqlite3_int64 length = 0;
  unsigned char* bytes = sqlite3_serialize(connection.handle(), "main", &length, 0);
  built.image.assign(reinterpret_cast<const char*>(bytes), bytes == nullptr ? 0 : static_cast<std::size_t>(length));
  sqlite3_free(bytes);
  return built;
}

// The page cache of a build only decides when pages are written out into
// the image, never what they hold: a build whose cache of a few pages lets
// go of pages all the time writes the bytes of one that never lets go of
// any, and those are the bytes installed.
TEST_F(SnapshotIndex, APageCacheThatSpillsBuildsTheSameBytes) {
  const BuiltBytes unspilled = key_order_build_bytes(repo(), *snapshot, 1 << 20);
  ASSERT_EQ(unspilled.spilled, 0);
  const BuiltBytes spilled = key_order_build_bytes(repo(), *snapshot, 16);
  ASSERT_GT(spilled.spilled, 0);
  EXPECT_TRUE(spilled.image == unspilled.image);
  install();
  EXPECT_TRUE(quorl::test::read_file(index_file()) == unspilled.image);
}

// The rows made on a thread of their own and inserted on the build's: the
// installed file holds byte for byte what one thread making and inserting
// every row installs, and a build that fails answers as that one does.
TEST_F(SnapshotIndex, RowsMadeBesideTheInsertsBuildTheSameBytesAndFailTheSame) {
  std::vector<std::string> installed;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    install();
    installed.push_back(quorl::test::read_file(index_file()));
  }
  ASSERT_FALSE(installed.front().empty());
  EXPECT_TRUE(installed.front() == installed.back());
  const std::vector<id::ObjectId> order = snapshot->order.to_vector();
  for (const std::size_t position : {std::size_t{1}, order.size() / 2, order.size() - 1}) {
    EventMap::node_type taken = snapshot->events.extract(order[position]);
    std::vector<std::string> answers;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      thread_pool::ScopedThreadCount pool(threads);
      auto built = index_writer::install_index(repo(), *lock, *snapshot);
      answers.push_back(built ? "installed" : built.error().debug());
    }
    snapshot->events.insert(std::move(taken));
    EXPECT_NE(answers.front(), "installed");
    EXPECT_EQ(answers.front(), answers.back());
  }
}

// A build that fails answers what the written order answers, with the
// switch set or not.
TEST_F(SnapshotIndex, AFailedBuildAnswersAsTheWrittenOrder) {
  const std::vector<id::ObjectId> order = snapshot->order.to_vector();
  for (const std::size_t position : {std::size_t{1}, order.size() - 1}) {
    EventMap::node_type taken = snapshot->events.extract(order[position]);
    auto keyed = index_writer::install_index(repo(), *lock, *snapshot);
    index_writer::set_key_order_build_ignored(true);
    auto written = index_writer::install_index(repo(), *lock, *snapshot);
    index_writer::set_key_order_build_ignored(false);
    snapshot->events.insert(std::move(taken));
    ASSERT_FALSE(written);
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.error().debug(), written.error().debug());
  }
}

// A write into the staging file that fails is the answer: the build is not
// made again in the written order, which would write every page again and
// answer something else when the failure does not recur.
TEST_F(SnapshotIndex, AFailedWriteOfTheStagingFileIsNotBuiltAgain) {
  unix_fs::fault::DisarmOnExit disarm;
  unix_fs::fault::arm({.op = unix_fs::fault::Op::Write, .nth = 1});
  auto installed = index_writer::install_index(repo(), *lock, *snapshot);
  unix_fs::fault::disarm();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code(), "IO_ERROR");
  EXPECT_NE(installed.error().message().find("write rebuilt index"), std::string::npos) << installed.error().message();
}

// After an install, the file's rows are compared again only when its bytes
// are not the image the install verified: a byte of an Event row changed
// in place (the stamp left as it was) fails as the full verification fails.
TEST_F(SnapshotIndex, AnInstalledFileWhoseBytesAreNotProvenIsVerifiedInFull) {
  install();
  auto proven = verify_installed_index(repo(), control_dir(), *snapshot);
  ASSERT_TRUE(proven) << proven.error().message();

  change_an_event_byte(index_file(), *snapshot);
  ASSERT_FALSE(raw_stamp().empty());

  auto full = verify_index(repo(), control_dir(), *snapshot);
  ASSERT_FALSE(full);
  auto installed = verify_installed_index(repo(), control_dir(), *snapshot);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().debug(), full.error().debug());
}

// With index reads ignored, the file is verified in full however it is
// stamped: a stamp made again for bytes changed behind the installer, which
// the proof takes, does not pass the full verification.
TEST_F(SnapshotIndex, IgnoringIndexReadsVerifiesTheInstalledFileInFull) {
  install();
  change_an_event_byte(index_file(), *snapshot);
  restamp_current_bytes();
  EXPECT_TRUE(verify_installed_index(repo(), control_dir(), *snapshot));
  set_index_reads_ignored(true);
  auto full = verify_installed_index(repo(), control_dir(), *snapshot);
  set_index_reads_ignored(false);
  EXPECT_FALSE(full);
}

}  // namespace snapshot_index_test
}  // namespace
}  // namespace quorl::ledger::test
