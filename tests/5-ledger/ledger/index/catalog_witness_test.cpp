// The Event catalogue proved from the `events` rows alone, and the row
// witnesses of Runs, Actors and Evidence over it.
#include <gtest/gtest.h>

#include "ledger/index/event_catalog.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/run_rows.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "ledger/index/witnesses.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"

namespace quorl::ledger::test {
namespace {
namespace catalog_witness_test {

namespace h = quorl::history;

// Checks the catalogue reader and the row verifiers against an index built from a fixture
// snapshot. One group of tests forges rows in the index file and reopens it, so the fault has to
// be found from what is stored. The others start from a catalogue that reads without error and
// alter one view, or the list of views, in memory before handing it to a verifier. Refusals are
// compared by their full text, so rewording an error in the ledger means changing the expectations
// here too.
class CatalogAndWitnesses : public SnapshotIndex {
 protected:
  CatalogAndWitnesses() {
    install();
    for (const auto& [event_id, event] : snapshot->events) event_ids.push_back(event_id);
  }

  // Opens a new connection for each read, so a file reinstalled or tampered with since the last
  // call is what gets read.
  Result<VerifiedEventCatalog> catalog() {
    return read_verified_event_catalog(repo(), open().value(), event_ids);
  }
  // Usable only where a failure carries a text field named `reason`; the field is taken without a
  // check.
  std::string catalog_reason() {
    auto read = catalog();
    return read ? "ok" : std::get<std::string>(*read.error().field("reason"));
  }

  // The IDs the index is expected to hold, taken from the snapshot and not from the index, so that
  // a test can make the two disagree.
  std::vector<id::ObjectId> event_ids;
};

TEST_F(CatalogAndWitnesses, TheCatalogueRefusesEveryRowThatIsNotItsEvent) {
  ASSERT_EQ(catalog_reason(), "ok");
  const std::string first = snapshot->order.front().to_string();
  const std::string second = snapshot->order[1].to_string();
  struct Case {
    std::string sql;
    std::string reason;
  };
  // The first forgery moves positions 0, 1, 2 to 1, 2, 3 by adding 1,000,000 and taking away
  // 999,999; adding 1 directly could put a row on its neighbour's position midway, which a unique
  // column would refuse. The second stores a genuine Event under the wrong ID, so only the hash
  // gives it away. The next two leave the bytes intact and change a column derived from them. The
  // last needs the second Event in order to have a parent.
  const std::vector<Case> cases = {
      {"UPDATE events SET topo_position = topo_position + 1000000; UPDATE events SET topo_position = topo_position - 999999", "Event topological positions are not contiguous from zero"},
      {"UPDATE events SET event_bytes = (SELECT event_bytes FROM events WHERE event_id = '" + second +
           "') WHERE event_id = '" + first + "'",
       "canonical Event bytes do not hash to the indexed Event ID"},
      {"UPDATE events SET nanoseconds = nanoseconds + 1 WHERE event_id = '" + first + "'",
       "Event " + first + " catalogue row differs from canonical Event bytes"},
      {"UPDATE events SET event_type = 'tag_created' WHERE event_id = '" + first + "'",
       "Event " + first + " catalogue row differs from canonical Event bytes"},
      {"DELETE FROM event_parents WHERE event_id = '" + second + "'",
       "Event " + second + " parent rows differ from canonical Event bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new index for each case, so that forgeries do not pile up and hide one another.
    install();
    tamper(index_file(), "PRAGMA foreign_keys=OFF;" + c.sql);
    EXPECT_EQ(catalog_reason(), c.reason);
  }
  install();
  // The opposite mismatch: the index is intact and the expected list is one ID short, so the
  // surplus row must be refused.
  event_ids.pop_back();
  EXPECT_EQ(catalog_reason(), "indexed Event catalogue does not exactly match the retained namespace");
}

TEST_F(CatalogAndWitnesses, EveryIndexedRowPassesItsWitnesses) {
  const VerifiedEventCatalog c = catalog().value();
  sql::Connection connection = open().value();
  // The Run views are read back from the index; the Actor and Evidence views below are derived
  // from the snapshot.
  const std::vector<RunView> runs = read_run_views(connection).value();
  EXPECT_TRUE(verify_run_membership_skeleton(repo(), c, runs));
  for (const RunView& run : runs) EXPECT_TRUE(verify_run_view_witness(repo(), c, run)) << run.run_id.to_string();
  for (const ActorView& actor : actor_views(*snapshot)) EXPECT_TRUE(verify_actor_view_witness(repo(), c, actor));
  // One cache serves all the Evidence, so its sizes afterwards show how many distinct descents and
  // blobs were involved.
  VerifiedEvidenceValidationCache cache;
  const std::vector<EvidenceView> evidence = evidence_views(*snapshot).value();
  for (const EvidenceView& e : evidence)
    EXPECT_EQ(reason_of(verify_evidence_view_witness_cached(repo(), c, e, cache)), "ok");
  EXPECT_EQ(cache.descents.size(), 2u);  // (r2 result, base) and (base, base)
  EXPECT_EQ(cache.blobs.size(), 1u);
  // The summary computed through the index must equal the one computed from the snapshot alone.
  EXPECT_EQ(indexed_evidence_summary(repo(), c, connection, f.about_base, false, cache).value(),
            evidence_summary(*snapshot, f.about_base, false).value());
}

TEST_F(CatalogAndWitnesses, ARowThatDiffersFromItsWitnessesIsRefused) {
  const VerifiedEventCatalog c = catalog().value();
  RunView run = *run_view(*snapshot, f.r2);
  // Works as a forgery because the fixture's r2 is a candidate; were it not, the row would be
  // unchanged and pass.
  run.candidate = false;
  auto refused = verify_run_view_witness(repo(), c, run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), corrupt("Run " + f.r2.to_string() + " row differs from its witnesses"));

  ActorView actor = *actor_view(*snapshot, f.bob);
  actor.name = "robert";
  EXPECT_EQ(verify_actor_view_witness(repo(), c, actor).error().message(),
            corrupt("Actor " + f.bob.to_string() + " row differs from its witnesses"));

  EvidenceView e = *evidence_view(*snapshot, f.about_result).value();
  // Points the Evidence at another Change that does exist in the fixture, so the ID is well formed
  // and only the comparison can refuse it.
  e.change_id = f.rejected;
  VerifiedEvidenceValidationCache cache;
  EXPECT_EQ(verify_evidence_view_witness_cached(repo(), c, e, cache).error().message(),
            corrupt("Evidence " + f.about_result.to_string() + " row differs from its witnesses"));
  // An Evidence ID made from an Actor's digest is valid in form but belongs to no Evidence.
  EXPECT_EQ(indexed_evidence_summary(repo(), c, open().value(), evidence::EvidenceId::from_digest(f.bob.digest()),
                                     false, cache)
                .error()
                .message(),
            corrupt("canonical Evidence " + evidence::EvidenceId::from_digest(f.bob.digest()).to_string() +
                    " is absent"));
}

TEST_F(CatalogAndWitnesses, MembershipIsExactlyTheStartedRuns) {
  const VerifiedEventCatalog c = catalog().value();
  const std::vector<RunView> runs = run_views(*snapshot);
  std::vector<RunView> twice = runs;
  twice.push_back(runs.front());
  EXPECT_EQ(verify_run_membership_skeleton(repo(), c, twice).error().message(),
            corrupt("Run index contains duplicate IDs"));
  // Without its first row the list is still free of duplicates, so the check has to start from the
  // canonical start Events to notice the gap.
  std::vector<RunView> missing(runs.begin() + 1, runs.end());
  EXPECT_EQ(verify_run_membership_skeleton(repo(), c, missing).error().message(),
            corrupt("Run " + runs.front().run_id.to_string() + " is absent from the index"));
  std::vector<RunView> changed = runs;
  changed.back().mode = h::RunMode::Speculative;
  EXPECT_EQ(verify_run_membership_skeleton(repo(), c, changed).error().message(),
            corrupt("Run " + changed.back().run_id.to_string() + " fields differ from its Operation request"));
  std::vector<RunView> extra = runs;
  RunView stray = runs.front();
  // The stray copies a real Run in everything but its ID, and each started Run is still present,
  // so what gives it away is the surplus row.
  stray.run_id = h::RunId::from_digest(f.bob.digest());
  extra.push_back(stray);
  EXPECT_EQ(verify_run_membership_skeleton(repo(), c, extra).error().message(),
            corrupt("Run index contains rows without canonical start Events"));
}

}  // namespace catalog_witness_test
}  // namespace
}  // namespace quorl::ledger::test
