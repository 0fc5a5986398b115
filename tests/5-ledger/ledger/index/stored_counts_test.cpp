// The counts an update in place takes from the file against the walks of
// the snapshot. One history is written twice from the same start, in two
// repositories, every Event by the writer onto kept rows: once as the
// program writes, where the counts of the Candidate, Candidate Evidence,
// Integration source, Conflict Set and Conflict Resolution tables are the
// stored counts moved by the rows replaced, and once with
// set_stored_counts_ignored (every count walked from the snapshot). The
// proof the writer starts from varies (read ahead, recorded, every byte
// read with every table counted inside the transaction), on a small index
// and on one large enough to have its proof recorded. After each Event
// both indexes are the same file changed in place, hold the same bytes and
// record the same counts, which are each table's rows; and the rows are the
// full build's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/indexed_history.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "ledger/integration_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace stored_counts_test {

namespace h = history;

// What one write left: the digest of the index's bytes, whether it is the
// file it was before (changed in place), the counts its proof record holds
// (none while the index is too small to be hashed by subtrees), and the
// rows of each table counted on the file.
struct Left {
  digest::Digest bytes;
  bool in_place = false;
  std::vector<std::uint64_t> recorded;
  std::vector<std::uint64_t> counted;
  friend bool operator==(const Left&, const Left&) = default;
};

struct Ignored {
  explicit Ignored(bool on) : on_(on) { index_writer::set_stored_counts_ignored(on_); }
  ~Ignored() { index_writer::set_stored_counts_ignored(false); }
  bool on_;
};

// A repository with the full history and its index installed, written
// onto by the writer one Event at a time; every write's result kept.
class Writer : public IndexedHistory {
 public:

  void write(h::EventPayload semantic, id::ObjectId* event_id = nullptr) {
    if (::testing::Test::HasFatalFailure()) return;
    h::Event event = lab.make_event(std::move(semantic));
    SCOPED_TRACE(std::string(h::as_str(event.event_type())));
    if (event_id != nullptr) *event_id = event.id();
    lab.events().emplace(event.id(), event);
    // The proof the write starts from, in turn: read ahead under the lock,
    // the last writer's record, every byte read again (no record).
    const std::size_t way = writes++ % 3;
    if (way == 0) index_writer::read_installed_image_ahead(*lock);
    if (way == 2) std::remove((lab.repo().control_path + "/index-proof").c_str());
    bool in_place = false;
    append(std::move(event), in_place);
    if (::testing::Test::HasFatalFailure() || !recording) return;
    Left now{index_stamp::image_hasher().update(quorl::test::read_file(index_file())).finish(), in_place, {}, {}};
    if (std::optional<index_proof::Record> record = index_proof::read(lock->directory())) now.recorded = record->table_rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(index_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const index_writer::TableInsert& insert : index_writer::kTableInserts) {
      const std::vector<std::string> rows = rows_of(db, "SELECT COUNT(*) FROM " + std::string(insert.table));
      now.counted.push_back(rows.size() == 1 ? std::stoull(rows[0].substr(rows[0].find(':') + 1)) : ~0ull);
    }
    sqlite3_close(db);
    left.push_back(std::move(now));
  }

  // Changes with long intents until the index is large enough for its
  // writers to record their proof, so that the counts are taken from the
  // record too.
  void grow() {
    recording = false;
    IndexedHistory::grow([&](const std::string& intent) { (void)changed(intent); });
    recording = true;
    grown = left.size();
  }

  h::ChangeId changed(const std::string& intent) {
    const h::ChangeId change = lab.change(f.bob, intent);
    write(h::ChangeCreated{change});
    return change;
  }
  h::RunId started(const h::ChangeId& change, const h::ActorId& actor, const id::ObjectId& base) {
    const h::RunId run = lab.run(change, actor, base);
    write(h::RunStarted{run});
    return run;
  }
  // Starts `operation` of `from` for `change` by Bob onto `main`.
  Started start(const h::ChangeId& change, integration::IntegrationOperation operation,
                const integration::IntegrationSource& from) {
    const StartOnMain s = start_on_main(lab, *current.canonical_main, change, f.bob, operation, from);
    write(s.event);
    return s.started;
  }
  h::IntegrationApplyOutcome apply(const Started& started) {
    const h::IntegrationApplied applied = application_of(lab, started, f.bob);
    write(applied);
    return applied.outcome;
  }

  // Candidates born with and without Evidence about their result, Evidence
  // after (about the result and the base), a plain completion, failures,
  // a rejection and a supersession of Changes with Candidates, an
  // acceptance that moves `main` and takes the canonical mark from the
  // Candidate it named; an Integration applied into a Conflict Set, its
  // conflicts resolved, completed and accepted; a clean transplant; an
  // Integration Run that fails.
  void history() {
    const h::ChangeId work = changed("counted");
    const id::ObjectId first_result =
        evidenced_candidate(
            lab, f, work,
            [&](const h::ChangeId& change, const h::ActorId& actor, const id::ObjectId& base) {
              return started(change, actor, base);
            },
            [&](h::EventPayload event, id::ObjectId* id) { write(std::move(event), id); })
            .result;
    const h::RunId plain = started(work, f.b.actor, f.b.base);
    const h::RunId failing = started(work, f.bob, first_result);
    const h::RunId second = started(work, f.b.actor, f.b.base);
    write(h::RunCompleted{plain, lab.checkpoint("plain", {f.b.base})});
    write(h::RunFailed{failing, std::nullopt, std::string("broke")});
    write(h::RunCompletedCandidate{second, lab.checkpoint("second", {f.b.base})});
    write(h::EvidenceAttached{lab.evidence(f.bob, f.b.run, f.r1_result)});

    const h::ChangeId rejected = changed("rejected");
    const h::RunId doomed = started(rejected, f.bob, f.b.base);
    const id::ObjectId doomed_result = lab.checkpoint("doomed", {f.b.base});
    write(h::RunCompletedCandidate{doomed, doomed_result});
    write(h::EvidenceAttached{lab.evidence(f.bob, doomed, doomed_result)});
    write(h::ChangeRejected{f.bob, rejected, std::string("no")});
    const h::ChangeId superseded = changed("superseded");
    write(h::RunCompletedCandidate{started(superseded, f.bob, f.b.base), lab.checkpoint("old", {f.b.base})});
    write(h::ChangeSuperseded{f.bob, superseded, work, std::nullopt});

    const h::ChangeId own = changed("integrated");
    const h::RunId own_run = started(own, f.bob, f.b.base);
    const id::ObjectId own_result = lab.checkpoint("own", {f.b.base});
    id::ObjectId own_completion;
    write(h::RunCompletedCandidate{own_run, own_result}, &own_completion);
    if (::testing::Test::HasFatalFailure()) return;
    const Started conflicted = start(own, integration::IntegrationOperation::Integrate,
                                     source(own_run, own_completion, f.b.base, own_result));
    const h::IntegrationApplyOutcome outcome = apply(conflicted);
    ASSERT_EQ(outcome.kind(), h::IntegrationApplyOutcome::Kind::Conflicted);
    const integration::ConflictSet set = set_of(lab, outcome);
    const std::vector<integration::ConflictResolution> resolutions = keep_current(lab, set, f.bob);
    const auto [ids, resolved] = store_resolutions(lab, set, resolutions);
    write(h::IntegrationConflictsResolved{
        conflicted.run, set.id(), resolved, ids,
        lab.mutation(f.bob, integration_resolution_request_digest(conflicted.run, set.id(), resolutions).value())});
    write(h::RunCompletedCandidate{conflicted.run, resolved});
    write(h::EvidenceAttached{lab.evidence(f.bob, conflicted.run, resolved)});
    write(h::ChangeAccepted{f.bob, own, conflicted.run, resolved, current.canonical_main->main_event_id});

    const h::ChangeId transplanted = changed("transplanted");
    const Started clean = start(transplanted, integration::IntegrationOperation::Transplant,
                                source(f.b.run, f.r1_completion, f.b.base, f.r1_result));
    EXPECT_EQ(apply(clean).kind(), h::IntegrationApplyOutcome::Kind::Clean);
    write(h::RunFailed{clean.run, std::nullopt, std::string("abandoned")});
  }

  std::vector<Left> left;
  // The writes before those after grow(), which grow() does not keep.
  std::size_t grown = 0;
  bool recording = true;
  std::size_t writes = 0;
};

TEST(StoredCounts, EveryWriteLeavesTheBytesAndCountsOfTheWalkedCounts) {
  Writer stored;
  stored.history();
  stored.grow();
  stored.history();
  ASSERT_FALSE(::testing::Test::HasFailure());
  Writer walked;
  {
    Ignored ignore(true);
    walked.history();
    walked.grow();
    walked.history();
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_EQ(stored.left.size(), walked.left.size());
  for (std::size_t i = 0; i < stored.left.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    EXPECT_TRUE(stored.left[i].in_place) << "the index was replaced, not updated in place";
    EXPECT_TRUE(walked.left[i].in_place) << "the index was replaced, not updated in place";
    if (i >= stored.grown) {
      EXPECT_FALSE(stored.left[i].recorded.empty()) << "no proof recorded";
    }
    for (const Left& way : {stored.left[i], walked.left[i]}) {
      if (!way.recorded.empty()) {
        EXPECT_EQ(way.recorded, way.counted);
      }
    }
    EXPECT_TRUE(stored.left[i] == walked.left[i]) << "the two ways left different indexes";
  }
  const repository::Repository& repo = stored.lab.repo();
  auto built = index_writer::build_full_database(
      repo.control_path,
      [&](index_writer::IndexInsertStatements& statements) { return project_snapshot(repo, stored.current, statements); },
      [&](const sql::Connection& connection) { return verify_index_connection(repo, connection, stored.current); });
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(dump_file(stored.index_file()), dump_database(built->handle()));
}

}  // namespace stored_counts_test
}  // namespace
}  // namespace quorl::ledger::test
