// The Integration rows of the query index: built whole and by delta they
// verify against history in every Integration state, and each kind of
// tampered row is refused with its own reason, the first Run in Run ID
// order reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ledger/index/index_fixture.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/integration_fixture.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_verify_test {

namespace h = quorl::history;

// Integration Runs planned, clean, conflicted, resolved citing a Rationale
// and completed after a resolution that kept the destination's entries, and the index of that history installed
// whole.
struct IndexedIntegrations {
  // Members are initialized in the order they are declared, and every view below is made through
  // this fixture, so it has to stay first. The Runs are written to one shared history in the same
  // order.
  IntegrationRoad road;
  IntegrationRunView planned = road.integrate({road.three});
  IntegrationRunView clean = road.apply(road.integrate({road.one}).run.run_id);
  IntegrationRunView conflicted = road.apply(road.integrate({road.one, road.two}).run.run_id);
  // The lambda runs while the object is still being constructed, so it may use only the members
  // declared above it. It applies first and resolves after, because the resolution takes the view
  // that the application returned.
  IntegrationRunView resolved = [this] {
    const IntegrationRunView applied = road.apply(road.integrate({road.one, road.three}).run.run_id);
    // This is the one Rationale cited in the whole history. The row count of 1 and the rationale
    // position case both rest on it.
    return road.resolve(applied, road.bob, {road.rationale(applied, "why")});
  }();
  IntegrationRunView completed = [this] {
    const IntegrationRunView done =
        road.resolve(road.apply(road.integrate({road.two, road.three}).run.run_id), road.alice, {}, false);
    // The view returned was taken before this call, so its own state does not show the completion.
    // Tests use it for its identifiers and resolution, and read the completed state from the
    // index.
    road.complete(done.run.run_id, done.resolution->result_checkpoint_id);
    return done;
  }();

  // The constructor body runs after all five Runs exist, so the rebuild covers every one of them.
  // A failed rebuild is recorded without stopping the test, since a fatal assertion cannot return
  // from a constructor.
  IndexedIntegrations() { EXPECT_EQ(failure_of(rebuild_index(repo())), "ok"); }

  const repository::Repository& repo() const { return road.lab.repo(); }
  std::string index_file() const { return repo().control_path + "/index.db"; }
  // "ok", or the reason of the index's refusal (the message of any other
  // failure).
  std::string verify() {
    // The lock is held until the function returns, over both the load and the verification.
    // History is loaded again on each call, so a check made after a write compares the index with
    // a history that includes that write.
    const HistoryLock lock = lock_repository_control_with(repo(), false).value();
    const LedgerSnapshot snapshot = load_history_locked(repo()).value();
    const Result<void> verified = verify_index(repo(), lock.directory(), snapshot);
    if (verified) return "ok";
    const std::string prefix = "query index at " + index_file() + " is corrupt or cannot be rebuilt: ";
    const std::string message = verified.error().message();
    if (verified.error().variant() == error::Variant::IndexCorrupt && message.starts_with(prefix))
      return message.substr(prefix.size());
    return message;
  }
  // The first Conflict Resolution of `run`, in recorded order, that `pick`
  // chooses.
  template <class Pick>
  std::string first_resolution(const IntegrationRunView& run, Pick pick) {
    // The Run must have been resolved, as the resolution is dereferenced unchecked. Callers pass
    // only the resolved and the completed Run.
    const IntegrationResolutionView& resolution = *run.resolution;
    for (const integration::ConflictResolutionId& id : resolution.conflict_resolution_ids)
      if (pick(load_conflict_resolution(repo(), id, resolution.event_id).value())) return id.to_string();
    // The failure does not end the test. The empty identifier returned then goes into the expected
    // reason.
    ADD_FAILURE() << "no such Conflict Resolution";
    return {};
  }
  // Returns the first column of the query's first row as text, with SQL NULL turned into the word
  // NULL. The callers cast a row count to TEXT in the query itself.
  std::string column(const std::string& sql) {
    const HistoryLock lock = lock_repository_control_with(repo(), false).value();
    sql::Connection index = open_index_read_only(repo().control_path, lock.directory()).value();
    sql::Statement row = index.prepare(sql).value();
    row.step_row().value();
    return row.optional_text(0).value().value_or("NULL");
  }
};

// Nothing is escaped, so the text must hold no single quote. It is used here for identifiers.
std::string q(const std::string& text) { return "'" + text + "'"; }

TEST(IntegrationIndexRows, BuiltWholeAndByDeltaTheyVerify) {
  IndexedIntegrations s;
  ASSERT_EQ(s.verify(), "ok");
  const std::string planned = q(s.planned.run.run_id.to_string());
  EXPECT_EQ(s.column("SELECT state FROM integrations WHERE run_id = " + planned), "planned");
  EXPECT_EQ(s.column("SELECT state FROM integrations WHERE run_id = " + q(s.completed.run.run_id.to_string())),
            "completed");
  EXPECT_EQ(s.column("SELECT CAST(COUNT(*) AS TEXT) FROM conflict_resolution_rationales"), "1");

  // Through the installer of every command the next writes update the
  // installed index by delta; it verifies whole after each.
  const IntegrationRunView applied = must(apply_integration(s.repo(), s.planned.run.run_id, "apply")).view;
  ASSERT_EQ(s.verify(), "ok");
  // The expected state comes from the view the command returned, so the row must follow the Run to
  // whichever state the application reached.
  EXPECT_EQ(s.column("SELECT state FROM integrations WHERE run_id = " + planned), as_str(applied.state));
  must(fail_run_idempotent(s.repo(), {.run = s.conflicted.run.run_id}, "fail"));
  ASSERT_EQ(s.verify(), "ok");
  EXPECT_EQ(s.column("SELECT state FROM integrations WHERE run_id = " + q(s.conflicted.run.run_id.to_string())),
            "failed");
}

TEST(IntegrationIndexRows, EachTamperedRowIsRefusedWithItsReason) {
  // The reason is the text verify() returns once the common prefix has been cut off.
  struct Case {
    const char* name;
    std::string sql;
    std::string reason;
  };
  const auto cases = [](IndexedIntegrations& s) {
    const std::string planned = s.planned.run.run_id.to_string();
    const std::string clean = s.clean.run.run_id.to_string();
    // These dereferences need Runs whose application ended in a Conflict Set, which the planned
    // and clean Runs do not offer.
    const std::string set = s.resolved.application->conflict_set_id->to_string();
    const std::string open_set = s.conflicted.application->conflict_set_id->to_string();
    const std::string done_set = s.completed.application->conflict_set_id->to_string();
    // Four cases share this reason, since the refusal names the row and not the column. The result
    // checkpoint columns sit in the same table but are refused with an outcome reason of their
    // own.
    const std::string run_row = "Integration Run " + planned + " index row differs from authoritative history";
    // The last case copies the planned Run's parent at position 0 to position 99. It is refused by
    // the table's row count and not as a difference in that Run's parents, so comparing the
    // expected rows alone would not reveal it.
    return std::vector<Case>{
        {"state", "UPDATE integrations SET state = 'ready' WHERE run_id = " + q(planned), run_row},
        {"upper-case identifier",
         "UPDATE integrations SET started_event_id = upper(started_event_id) WHERE run_id = " + q(planned), run_row},
        {"plan payload",
         "UPDATE integrations SET definition_payload = substr(definition_payload, 2) WHERE run_id = " + q(planned),
         run_row},
        {"start nanoseconds",
         "UPDATE integrations SET started_nanoseconds = started_nanoseconds + 1 WHERE run_id = " + q(planned), run_row},
        {"outcome", "UPDATE integrations SET automatic_result_checkpoint_id = NULL WHERE run_id = " + q(clean),
         "Integration Run " + clean + " outcome index row differs from authoritative history"},
        {"outcome of a planned Run",
         "UPDATE integrations SET resolved_result_checkpoint_id = destination_checkpoint_id WHERE run_id = " +
             q(planned),
         "Integration Run " + planned + " outcome index row differs from authoritative history"},
        {"source position from 1", "UPDATE integration_sources SET position = position + 1 WHERE run_id = " + q(clean),
         "Integration Run " + clean + " source index rows differ from authoritative history"},
        {"parent",
         "UPDATE integration_parents SET parent_checkpoint_id = upper(parent_checkpoint_id) WHERE run_id = " +
             q(clean) + " AND position = 0",
         "Integration Run " + clean + " parent index rows differ from authoritative history"},
        {"conflict count",
         "UPDATE conflict_sets SET conflict_count = conflict_count + 1 WHERE conflict_set_id = " + q(set),
         "Conflict Set " + set + " index row differs from authority"},
        // The row is looked up by its Conflict Set and its Run: under another
        // Run it is not found, which is not a difference of its columns.
        {"Conflict Set under another Run",
         "UPDATE conflict_sets SET run_id = " + q(clean) + " WHERE conflict_set_id = " + q(open_set),
         std::string(sql::kNoRows)},
        {"upper-case fingerprint",
         "UPDATE conflicts SET fingerprint = upper(fingerprint) WHERE conflict_set_id = " + q(set) +
             " AND position = 0",
         "Conflict Set " + set + " conflict index rows differ from authority"},
        {"empty selected source instead of none",
         "UPDATE conflict_resolutions SET selected_source_run_id = '' WHERE selected_source_run_id IS NULL AND "
         "conflict_set_id = " + q(done_set),
         "Conflict Resolution " + s.first_resolution(s.completed, [](const integration::ConflictResolution& r) {
           // Picks a resolution whose column is NULL in the index, the only kind of row the
           // statement changes. An empty string there must not be accepted as equal to no source.
           return !r.selected_source_run_id();
         }) + " index row differs from authority"},
        {"rationale position from 1", "UPDATE conflict_resolution_rationales SET position = position + 1",
         "Conflict Resolution " + s.first_resolution(s.resolved, [](const integration::ConflictResolution& r) {
           // The statement needs no WHERE clause because the table holds a single row, whose
           // position moves from 0 to 1.
           return !r.rationale_ids().empty();
         }) + " rationale index rows differ from authority"},
        {"extra parent row",
         "INSERT INTO integration_parents(run_id, position, parent_checkpoint_id) SELECT run_id, 99, "
         "upper(parent_checkpoint_id) FROM integration_parents WHERE run_id = " + q(planned) + " AND position = 0",
         "integration_parents index row count differs from authoritative history"},
    };
  };
  IndexedIntegrations s;
  for (const Case& c : cases(s)) {
    SCOPED_TRACE(c.name);
    // Each case damages a freshly installed index.
    ASSERT_EQ(failure_of(rebuild_index(s.repo())), "ok");
    // A clean result before the damage shows that the refusal after it comes from this case's
    // statement alone.
    ASSERT_EQ(s.verify(), "ok");
    tamper(s.index_file(), c.sql);
    EXPECT_EQ(s.verify(), c.reason);
  }
}

TEST(IntegrationIndexRows, OnlyTheFirstRunInRunIdOrderIsReported) {
  IndexedIntegrations s;
  std::vector<h::RunId> runs = {s.planned.run.run_id, s.clean.run.run_id};
  // Which Run has the lower identifier is not assumed. Sorting the typed identifiers gives the
  // order in which the verifier is expected to report, so runs[0] is the one it must name although
  // both rows are damaged.
  std::sort(runs.begin(), runs.end());
  tamper(s.index_file(), "UPDATE integrations SET state = 'failed' WHERE run_id IN (" + q(runs[0].to_string()) + ", " +
                             q(runs[1].to_string()) + ")");
  EXPECT_EQ(s.verify(), "Integration Run " + runs[0].to_string() + " index row differs from authoritative history");
}

// The objects are counted before any table is: a Conflict Set gone from the
// store fails with the loader's refusal naming the application Event, even
// where a table's row count is off too.
TEST(IntegrationIndexRows, AConflictSetMissingFromTheStoreFailsBeforeAnyCount) {
  IndexedIntegrations s;
  const HistoryLock lock = lock_repository_control_with(s.repo(), false).value();
  // The snapshot is loaded while the Conflict Set is still in the store, so the failure below has
  // to come from the verification and not from loading history. That is why verify(), which loads
  // history itself, is not used here.
  const LedgerSnapshot snapshot = load_history_locked(s.repo()).value();
  // One parent row fewer would be enough for a refusal by itself, so the test shows which of two
  // failures is reported.
  tamper(s.index_file(), "DELETE FROM integration_parents WHERE position = 0 AND run_id = " +
                             q(s.planned.run.run_id.to_string()));
  const id::ObjectId set = s.conflicted.application->conflict_set_id->id();
  s.road.lab.lab.remove(set);
  // The expected error comes from calling the loader directly with the same application Event.
  // This must follow the removal, because before it the load would succeed and there would be no
  // error to take.
  const std::string expected =
      load_conflict_set(s.repo(), *s.conflicted.application->conflict_set_id, s.conflicted.application->event_id)
          .error()
          .debug();
  const Result<void> verified = verify_index(s.repo(), lock.directory(), snapshot);
  ASSERT_FALSE(verified);
  // The variant separates a fault in the stored history from a corrupt index, which is what the
  // missing parent row would have been reported as.
  EXPECT_EQ(verified.error().variant(), error::Variant::InvalidHistory);
  EXPECT_EQ(verified.error().debug(), expected);
}

}  // namespace integration_verify_test
}  // namespace
}  // namespace quorl::ledger::test
