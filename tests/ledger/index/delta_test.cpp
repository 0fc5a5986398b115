// The delta build against the full build, which is the reference: after
// every Event of a history holding every family the labs write, appended
// one at a time onto the history before it, both give the same logical
// database, and the installed result verifies in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/index/delta.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "ledger/replay/replay.hpp"

namespace quorl::ledger::test {
namespace {

index_writer::IndexPredecessor predecessor(const LedgerSnapshot& s) {
  return {s.events.size(), s.event_set_fingerprint()};
}

class DeltaIndex : public SnapshotIndex {
 protected:
  std::vector<std::string> full_build_dump(const LedgerSnapshot& s) {
    auto built = index_writer::build_full_database(
        repo().control_path,
        [&](index_writer::IndexInsertStatements& statements) { return project_snapshot(repo(), s, statements); },
        [&](const sql::Connection& connection) { return verify_index_connection(repo(), connection, s); });
    EXPECT_TRUE(built) << built.error().message();
    return built ? dump_database(built->handle()) : std::vector<std::string>{};
  }
};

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

}  // namespace
}  // namespace quorl::ledger::test
