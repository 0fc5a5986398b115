// The delta build against the full build, which is the reference: after
// every Event of a history holding every family the labs write, appended
// one at a time onto the history before it, both give the same logical
// database, and the installed result verifies in full.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "ledger/replay/replay.hpp"

namespace quorl::ledger::test {
namespace {
namespace delta_test {

index_writer::IndexPredecessor predecessor(const LedgerSnapshot& s) {
  return {s.events.size(), s.event_set_fingerprint()};
}

// Every recorded row as its statement and key, in recorded order.
std::vector<std::string> flat(const index_writer::RecordedRows& recorded) {
  std::vector<std::string> rows;
  for (const auto& statement : recorded.statements)
    for (std::size_t i = 0; i < statement.rows.size(); ++i)
      rows.push_back(statement.sql + '\n' + std::string(statement.rows[i]));
  return rows;
}

// A failure with every field ("ok" for none): the Event a failure names is
// in a field, not in its message.
std::string failure_of(const Result<index_writer::RecordedRows>& r) { return r ? "ok" : r.error().debug(); }

Result<index_writer::RecordedRows> sequential_rows(const repository::Repository& repo, const LedgerSnapshot& s) {
  index_writer::RecordedRows recorded;
  index_writer::IndexInsertStatements recorder(recorded);
  QUORL_CHECK(project_snapshot(repo, s, recorder));
  return recorded;
}

using DeltaIndex = SnapshotIndex;

TEST_F(DeltaIndex, EqualsTheFullBuildAfterEveryAppendedEvent) {
  EventMap prefix;
  LedgerSnapshot before = replay_events(repo(), prefix).value();
  ASSERT_TRUE(index_writer::install_index(repo(), *lock, before));
  for (const id::ObjectId& event_id : snapshot->order) {
    const history::Event& event = snapshot->events.at(event_id);
    SCOPED_TRACE(std::string(history::as_str(event.event_type())) + " " +
                 event_id.to_string());
    prefix.emplace(event_id, event);
    LedgerSnapshot after = replay_events(repo(), prefix).value();
    std::optional<sql::Connection> delta =
        index_writer::build_delta_database(repo(), control_dir(), predecessor(before), after);
    ASSERT_TRUE(delta);
    EXPECT_EQ(dump_database(delta->handle()), full_build_dump(after));
    delta.reset();

    ASSERT_TRUE(index_writer::install_index_after(repo(), *lock, after, predecessor(before)));
    EXPECT_EQ(mode_of(index_file()), 0600);
    auto verified = verify_index(repo(), control_dir(), after);
    ASSERT_TRUE(verified) << verified.error().message();
    before = std::move(after);
  }
}

// A writer whose snapshot before the write is not what the stamp describes
// (another process changed history, or the index is of another history)
// takes the full build.
TEST_F(DeltaIndex, AStampOfAnotherHistoryIsNotAStartingPoint) {
  install();
  const LedgerSnapshot empty = replay_events(repo(), EventMap{}).value();
  EXPECT_FALSE(index_writer::build_delta_database(repo(), control_dir(), predecessor(empty), *snapshot));
  EXPECT_TRUE(index_writer::build_delta_database(repo(), control_dir(), predecessor(*snapshot), *snapshot));
  // Installing through the fallback still gives the verified index.
  ASSERT_TRUE(index_writer::install_index_after(repo(), *lock, *snapshot, predecessor(empty)));
  EXPECT_TRUE(verify());
}

// The projection made in parts on the pool is the sequential one, row for
// row and in order, however many threads share it and however the Events
// are cut into runs; and where parts fail, the failure reported is the one
// the sequential projection meets first.
TEST_F(DeltaIndex, RowsRecordedInPartsAreTheSequentialProjection) {
  const std::vector<std::string> sequential = flat(sequential_rows(repo(), *snapshot).value());
  ASSERT_GT(snapshot->order.size(), 6u);
  // Events gone from the map, so that their positions fail: early, late,
  // and two in different runs.
  const std::vector<id::ObjectId> order = snapshot->order.to_vector();
  const std::vector<std::vector<id::ObjectId>> removed = {
      {order[1]}, {order.back()}, {order[order.size() - 2], order[2]}};
  for (const std::size_t threads : {1, 3, 8}) {
    thread_pool::ScopedThreadCount count(threads);
    for (const std::size_t per_item : {std::size_t{1}, std::size_t{2}, std::size_t{5}, kEventsPerItem}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(per_item) + " Events per item");
      auto recorded = record_snapshot_rows(repo(), *snapshot, per_item);
      ASSERT_TRUE(recorded) << recorded.error().message();
      EXPECT_TRUE(flat(*recorded) == sequential);
      for (const std::vector<id::ObjectId>& gone : removed) {
        // Taken out of the snapshot and put back as they were.
        std::vector<EventMap::node_type> taken;
        for (const id::ObjectId& event_id : gone) taken.push_back(snapshot->events.extract(event_id));
        const std::string expected = failure_of(sequential_rows(repo(), *snapshot));
        const std::string answered = failure_of(record_snapshot_rows(repo(), *snapshot, per_item));
        for (EventMap::node_type& node : taken) snapshot->events.insert(std::move(node));
        EXPECT_NE(expected, "ok");
        EXPECT_EQ(answered, expected);
      }
    }
  }
}

// The stored rows of the Event tables are read in ranges of the Event ID on
// several threads. Rows whose keys fall below, between and above the
// ranges' bounds (which only a forged image holds) are still each met by
// exactly one range and taken out, on one thread as on several.
TEST_F(DeltaIndex, StoredRowsOfAnyKeyAreComparedWhicheverRangeTheyFallIn) {
  for (const std::size_t threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    thread_pool::ScopedThreadCount count(threads);
    install();
    std::string forged;
    std::int64_t position = 1'000'000;
    for (const char* event_id : {"", "a", "event:v1:b3:", "event:v1:b3:0zz", "event:v1:b3:8", "event:v1:b3:f~",
                                 "event:v1:b4", "zzz"}) {
      forged += "INSERT INTO events(event_id, event_bytes, topo_position, event_type, seconds, nanoseconds, "
                "actor_id) VALUES ('" + std::string(event_id) + "', x'00', " + std::to_string(position++) +
                ", 'change_created', 0, 0, 'actor');";
      forged += "INSERT INTO event_parents(event_id, parent_id) VALUES ('" + std::string(event_id) + "', 'p');";
    }
    tamper(index_file(), forged);
    restamp_current_bytes();
    std::optional<sql::Connection> delta =
        index_writer::build_delta_database(repo(), control_dir(), predecessor(*snapshot), *snapshot);
    ASSERT_TRUE(delta);
    EXPECT_EQ(dump_database(delta->handle()), full_build_dump(*snapshot));
  }
}

// A writer's lock carries the installed index read ahead: taken once, it is
// exactly what a read of its own at the time of the write gives.
TEST_F(DeltaIndex, TheImageReadAheadIsTheOneTheWriteWouldReadItself) {
  install();
  {
    // An index the write will change in place is never read whole.
    index_writer::InstalledImageReadAhead candidate(control_dir());
    EXPECT_FALSE(candidate.take());
  }
  // With its mtime moved the stamp no longer identifies the file, though
  // its bytes still prove it: the write would start from the image.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, index_file().c_str(), times, 0), 0);
  index_writer::read_installed_image_ahead(*lock);
  auto* ahead = dynamic_cast<index_writer::InstalledImageReadAhead*>(lock->attached());
  ASSERT_NE(ahead, nullptr);
  std::optional<index_writer::ProvenImage> taken = ahead->take();
  std::optional<index_writer::ProvenImage> direct = index_writer::read_proven_image(control_dir());
  ASSERT_TRUE(taken);
  ASSERT_TRUE(direct);
  EXPECT_EQ(taken->stamp, direct->stamp);
  ASSERT_EQ(taken->image.length, direct->image.length);
  EXPECT_EQ(std::memcmp(taken->image.bytes.get(), direct->image.bytes.get(), taken->image.length), 0);
  EXPECT_FALSE(ahead->take());
  // A write under that lock still takes the delta build and installs the
  // verified index, reading the file itself.
  ASSERT_TRUE(index_writer::install_index_after(repo(), *lock, *snapshot, predecessor(*snapshot)));
  EXPECT_TRUE(verify());

  // A read ahead that nobody takes ends with the lock, whether or not it
  // has finished; an index without a stamp yields nothing.
  index_writer::read_installed_image_ahead(*lock);
  unlock();
  ASSERT_EQ(::removexattr(index_file().c_str(), "user.quorl.index-v1"), 0);
  index_writer::InstalledImageReadAhead unstamped(repo().control_dir);
  EXPECT_FALSE(unstamped.take());
}

}  // namespace delta_test
}  // namespace
}  // namespace quorl::ledger::test
