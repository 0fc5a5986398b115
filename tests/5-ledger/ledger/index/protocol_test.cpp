// The query, repair and rebuild protocol: which lock a reader ends with,
// when it installs, and what the explicit rebuild answers.
#include "ledger/index/protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ledger/index/snapshot_index_fixture.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::ledger::test {
namespace {
namespace protocol_test {

namespace h = quorl::history;

// Runs index queries and rebuilds on a repository whose Events the fixture has stored, and checks
// each answer against the fixture's own history in lab and snapshot. The constructor unlocks
// first, because the calls under test take their own lock. A query result carries that lock with
// it, so a result that must not hold back a later query is kept in a block of its own. An index
// goes stale here either by storing an Event after the install or by altering a row of the file.
class IndexProtocol : public SnapshotIndex {
 protected:
  IndexProtocol() { unlock(); }

  // One more Event stored, which the installed index does not describe.
  void append_unindexed() {
    // emit leaves the Event in lab.events(), and the put below stores its object alone. The
    // installed index is then one Event behind while lab.events().size() already counts it.
    const h::ChangeId change = lab.change(f.bob, "later");
    const id::ObjectId event_id = lab.emit(h::ChangeCreated{change});
    ASSERT_TRUE(repo().objects.put(object::Object(lab.events().at(event_id))));
  }

  std::filesystem::file_time_type index_time() const { return std::filesystem::last_write_time(index_file()); }
};

TEST_F(IndexProtocol, AMissingIndexIsInstalledUnderTheExclusiveLockAndThenReadShared) {
  ASSERT_FALSE(std::filesystem::exists(index_file()));
  {
    // The block ends the first result's life, and with it the exclusive lock, before the second
    // query asks for a shared one.
    IndexQuery first = query_index(repo()).value();
    EXPECT_TRUE(first.lock.exclusive());
    EXPECT_EQ(first.snapshot.events.size(), lab.events().size());
  }
  ASSERT_TRUE(std::filesystem::exists(index_file()));
  // Read after the install, so an equal time later shows that the second query wrote nothing.
  const auto installed_at = index_time();
  IndexQuery second = query_index(repo()).value();
  EXPECT_FALSE(second.lock.exclusive());
  EXPECT_EQ(index_time(), installed_at);
}

TEST_F(IndexProtocol, AStaleIndexIsRepairedAndTheRepairVerified) {
  {
    auto first = query_index(repo());
    ASSERT_TRUE(first) << first.error().message();
  }
  append_unindexed();
  IndexQuery repaired = query_index(repo()).value();
  EXPECT_TRUE(repaired.lock.exclusive());
  EXPECT_EQ(repaired.snapshot.events.size(), lab.events().size());
  EXPECT_TRUE(verify_index_connection(repo(), repaired.connection, repaired.snapshot));
}

TEST_F(IndexProtocol, TheVerifiedIndexQueryReplaysNothingOnItsFastPath) {
  ASSERT_TRUE(rebuild_index(repo()));
  VerifiedIndexQuery query = query_verified_index(repo()).value();
  EXPECT_FALSE(query.lock.exclusive());
  EXPECT_EQ(query.catalog.ordered_event_ids.size(), lab.events().size());
  EXPECT_EQ(query.catalog.run_start_events.at(f.r2).size(), 1u);
  EXPECT_EQ(query.catalog.run_terminals.at(f.failed_run).front().reason, std::optional<std::string>("tests failed"));
  EXPECT_EQ(query.catalog.evidence_attachment_events.at(f.about_result),
            std::vector{f.about_result_attachment});
  // Every Event here is wrapped: one per key.
  for (const auto& [key, count] : query.catalog.operation_key_counts) EXPECT_EQ(count, 1u) << key.second;
}

TEST_F(IndexProtocol, MetaRowsOfAnotherEventSetSendTheVerifiedQueryToARepair) {
  ASSERT_TRUE(rebuild_index(repo()));
  // The replacement is still hexadecimal text, so the row differs in the set it names and not in
  // its form.
  tamper(index_file(), "UPDATE meta SET value = '" + std::string(64, 'a') + "' WHERE key = 'event_set_fingerprint'");
  // Tampering writes the file too, so the time is taken after it; a change from here on is the
  // repair's.
  const auto tampered_at = index_time();
  VerifiedIndexQuery query = query_verified_index(repo()).value();
  EXPECT_TRUE(query.lock.exclusive());
  EXPECT_NE(index_time(), tampered_at);
  EXPECT_EQ(read_index_meta(query.connection).value().event_set_fingerprint, snapshot->event_set_fingerprint());
}

TEST_F(IndexProtocol, RebuildRewritesAValidIndexAndCountsItsRecords) {
  const IndexRebuildOutcome first = rebuild_index(repo()).value();
  EXPECT_EQ(first, index_counts(*snapshot));
  const std::vector<std::string> dump = dump_file(index_file());
  // With the file gone the next rebuild starts from nothing, so an equal dump shows that the
  // content follows from the Events alone.
  std::filesystem::remove(index_file());
  EXPECT_EQ(rebuild_index(repo()).value(), first);
  EXPECT_EQ(dump_file(index_file()), dump);
  append_unindexed();
  EXPECT_EQ(rebuild_index(repo()).value().changes_indexed, first.changes_indexed + 1);
}

TEST_F(IndexProtocol, RepositoriesBeforeFormatTwoHaveNoIndex) {
  lab.set_format(1);
  // The braces copy the three errors into a list that lives as long as the loop, so the results
  // they came from may end earlier.
  for (const auto& failure : {query_index(lab.repo()).error(), query_verified_index(lab.repo()).error(),
                              rebuild_index(lab.repo()).error()}) {
    EXPECT_EQ(failure.code(), "REPOSITORY_UPGRADE_REQUIRED");
    EXPECT_NE(failure.message().find("format 2"), std::string::npos) << failure.message();
  }
}

TEST_F(IndexProtocol, AWitnessOutsideTheCatalogueIsRefusedEvenWhenStored) {
  ASSERT_TRUE(rebuild_index(repo()));
  VerifiedIndexQuery query = query_verified_index(repo()).value();
  EXPECT_TRUE(load_event_witness(repo(), query.catalog, f.selection));
  // Stored after the catalogue was loaded: the object can be found in the repository, but
  // query.catalog does not list it.
  const h::ChangeId change = lab.change(f.bob, "unindexed");
  const id::ObjectId stray = lab.emit(h::ChangeCreated{change});
  ASSERT_TRUE(repo().objects.put(object::Object(lab.events().at(stray))));
  EXPECT_EQ(reason_of(load_event_witness(repo(), query.catalog, stray)),
            "Event frame differs from the hash-bound index catalogue");
  EXPECT_EQ(reason_of(load_event_witness(repo(), query.catalog, f.r1_result)), "Event witness resolves to checkpoint");
}

}  // namespace protocol_test
}  // namespace
}  // namespace quorl::ledger::test
