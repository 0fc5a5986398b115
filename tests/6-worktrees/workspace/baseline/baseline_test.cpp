// The effective baseline of a Workspace and the recognized record check:
// history preferred over a lagging record, restores and other Workspaces'
// or Runs' captures never vouching for a record, an Integration Run's
// Workspace held on or after the Integration result (record first), and the
// plain and snapshot forms agreeing on every history.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/conflict_set.hpp"
#include "integration/plan.hpp"
#include "ledger/load/integration_checkpoint.hpp"
#include "ledger/replay/loaders.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/baseline/baseline_lab.hpp"

namespace quorl::workspace {
namespace {
namespace baseline_test {

using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

// The record under test belongs to this Workspace in all but one check; the other id supplies
// captures that must not count for it, and in the last test a second record that sits on its base.
const WorkspaceId kOurs = workspace_of(0x11);
const WorkspaceId kOther = workspace_of(0x22);

// The baseline's Checkpoint, or "CODE: message".
std::string shown(const Result<id::ObjectId>& r) { return r ? r->to_string() : coded(r); }
// A refusal stays apart from a plain "false": an error is shown as its code and message, so
// comparing two answers as text also compares how they failed.
std::string shown(const Result<bool>& r) { return r ? (*r ? "true" : "false") : coded(r); }

// What one history should give for the Workspace `kOurs` whose record's last
// Checkpoint is `last`.
struct Expected {
  // The Checkpoint written into the container as the record's last one. It may lag behind, or
  // differ from, what history holds, which is what the rows vary.
  id::ObjectId last;
  std::string baseline;
  std::string recognized;
};

// One history and its answers. `build` appends the events and returns the expectations together,
// because the Checkpoint ids they name exist only once it has run.
struct Row {
  const char* name;
  std::function<Expected(BaselineLab&)> build;
};

// Both checks, in both forms, for the container of `kOurs` written with
// `last`: the forms must agree, and the answers must be the expected ones.
void expect_both_forms(BaselineLab& l, const Expected& e) {
  // The container is written after the history is built, since its record names a Checkpoint that
  // the row has just stored. A failed ASSERT below leaves only this helper, so the caller still
  // goes on to its next row.
  l.write_container(l.record(kOurs, e.last));
  auto loaded = l.load(kOurs);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Held to the end of the helper. The plain forms take it as an argument and the snapshot is read
  // under it, so both forms judge the same history. The events were appended before this point.
  const ledger::HistoryLock held = l.lock();
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();

  // The two forms are compared with each other first and with the row's answer second, so a
  // failure shows whether they drifted apart or agree on something unexpected.
  const auto plain = effective_workspace_baseline(l.repo(), held, *loaded);
  EXPECT_EQ(shown(plain), shown(effective_workspace_baseline_with_history(l.repo(), *loaded, history)));
  EXPECT_EQ(shown(plain), e.baseline);

  // The snapshot form is handed the list read from the store and the one
  // read from the snapshot alike.
  const std::vector<WorkspaceOperationEvent> stored = workspace_operation_events(l.repo()).value();
  // This check is separate from the baseline: it asks whether the record's own Checkpoint can be
  // accounted for, and several rows expect a baseline together with "false" here.
  const auto recognized = workspace_record_baseline_is_recognized(l.repo(), held, *loaded);
  EXPECT_EQ(shown(recognized),
            shown(workspace_record_baseline_is_recognized_with_history(l.repo(), *loaded, history, stored)));
  // Same call with the list derived from the snapshot instead of the store. A difference between
  // this and the call above would mean that the two ways of listing the events disagree.
  EXPECT_EQ(shown(recognized), shown(workspace_record_baseline_is_recognized_with_history(
                                   l.repo(), *loaded, history, workspace_operation_events_from_history(history))));
  EXPECT_EQ(shown(recognized), e.recognized);
}

// Each row gives two answers, and they are meant to move independently: the baseline may come from
// history while the record is not recognized, or be refused while the record is.
TEST(WorkspaceBaseline, PlainAndSnapshotFormsAgreeOverHistories) {
  const Row rows[] = {
      {"no capture: the record's last Checkpoint, even on the base",
       [](BaselineLab& l) {
         // With no capture to prefer, the baseline falls back to the record. The base needs no
         // capture to vouch for it, so it is recognized even in a history without one.
         return Expected{l.road.base, l.road.base.to_string(), "true"};
       }},
      {"no capture of this Workspace, record ahead of its base: only another Workspace captured that Checkpoint",
       [](BaselineLab& l) {
         // The other Workspace's capture is of the same Run and the same Checkpoint, so only the
         // Workspace id sets it apart. The baseline is still c1, because the fallback to the
         // record does not ask whether that record is recognized.
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         l.capture(kOther, c1, l.road.base, 3);
         return Expected{c1, c1.to_string(), "false"};
       }},
      {"one capture, record up to date",
       [](BaselineLab& l) {
         // The last argument of capture is the size of the Checkpoint's one file, so it has to
         // follow the content: "one" is 3 bytes, "two!" is 4 and "three" is 5.
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         l.capture(kOurs, c1, l.road.base, 3);
         return Expected{c1, c1.to_string(), "true"};
       }},
      {"one capture, record lagging on the base",
       [](BaselineLab& l) {
         // The capture is in history but the record still names the base. The baseline moves on to
         // c1, while the stale record remains recognized because it lies on its own base.
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         l.capture(kOurs, c1, l.road.base, 3);
         return Expected{l.road.base, c1.to_string(), "true"};
       }},
      {"several captures, record lagging one behind",
       [](BaselineLab& l) {
         // Each Checkpoint has the one before it as parent, and the captures are appended in that
         // order. The record names c2 and the baseline is c3, yet c2 is recognized: an earlier
         // capture of this Workspace vouches for a record, not just the latest.
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         const id::ObjectId c2 = l.checkpoint("two!", c1);
         const id::ObjectId c3 = l.checkpoint("three", c2);
         l.capture(kOurs, c1, l.road.base, 3);
         l.capture(kOurs, c2, c1, 4);
         l.capture(kOurs, c3, c2, 5);
         return Expected{c2, c3.to_string(), "true"};
       }},
      {"a record on a Checkpoint history never captured",
       [](BaselineLab& l) {
         // Both Checkpoints are stored and have the same parent, so being in the store or
         // descending from the base is not enough. History's c1 wins as baseline, and the record's
         // Checkpoint is not recognized.
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         const id::ObjectId unknown = l.checkpoint("unknown", l.road.base);
         l.capture(kOurs, c1, l.road.base, 3);
         return Expected{unknown, c1.to_string(), "false"};
       }},
      {"a record on the source of a restore, which never counts",
       [](BaselineLab& l) {
         // The policy is recorded before the restore, which names it. A restore takes one path
         // from its source and does not put the Workspace on that Checkpoint, so it neither
         // supplies a baseline (the record's own is returned) nor vouches for the record.
         const id::ObjectId source = l.checkpoint("restored", l.road.base);
         l.set_policy(kOurs, l.policy);
         l.restore(kOurs, source, "restored");
         return Expected{source, source.to_string(), "false"};
       }},
      {"the same Checkpoint captured by a Workspace of another Run",
       [](BaselineLab& l) {
         // Here both the Workspace and the Run differ from the record's. The capture neither binds
         // this Workspace to the other Run nor counts for it, so the baseline comes from the
         // record without an error.
         const history::RunId other = l.other_run();
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         l.capture(kOther, c1, l.road.base, 3, other);
         return Expected{c1, c1.to_string(), "false"};
       }},
      {"history binding the Workspace to another Run",
       [](BaselineLab& l) {
         // The capture carries this Workspace's id but another Run's, which contradicts the
         // record. The baseline cannot be chosen and fails, while the recognized check still
         // answers "true", since a record on its base does not depend on who captured what.
         const history::RunId other = l.other_run();
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         l.capture(kOurs, c1, l.road.base, 3, other);
         return Expected{l.road.base,
                         "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() +
                             " history belongs to Run " + other.to_string() + ", not " + l.road.run.to_string(),
                         "true"};
       }},
      {"this Workspace captured by another Run: the capture state is refused, the capture vouches for nothing",
       [](BaselineLab& l) {
         // Same history as the row above, with the record on the captured Checkpoint instead of
         // the base. The recognized check answers "false" rather than failing: the capture's Run
         // is not the record's, so the capture is passed over.
         const history::RunId other = l.other_run();
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         l.capture(kOurs, c1, l.road.base, 3, other);
         return Expected{c1,
                         "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() +
                             " history belongs to Run " + other.to_string() + ", not " + l.road.run.to_string(),
                         "false"};
       }},
  };
  // A new lab for each row keeps one row's captures out of the next row's history.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BaselineLab l;
    const Expected expected = row.build(l);
    expect_both_forms(l, expected);
  }
}

// The plain forms load the history themselves, so a load failure has to come out of both
// unchanged, without a fallback to the record.
TEST(WorkspaceBaseline, HistoryThatCannotLoadFailsBothPlainFormsAlike) {
  BaselineLab l;
  const id::ObjectId c1 = l.checkpoint("one", l.road.base);
  l.capture(kOurs, c1, l.road.base, 3);
  l.write_container(l.record(kOurs, c1));
  // The container is loaded while the history is still intact, so the failures below can come only
  // from the checks reading history.
  auto loaded = l.load(kOurs);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // A Blob's frame filed under an Event's name: the Event namespace no
  // longer loads.
  const id::ObjectId blob = l.history().blob("not an event");
  // Same digest, different kind: the path is the one the store would use for an Event with the
  // Blob's digest.
  const std::string posing = l.repo().objects.object_path(id::ObjectId{id::ObjectKind::Event, blob.digest});
  // The Event side may have no directory for this digest yet, and copy_file does not create one. A
  // directory that already exists is no error here.
  std::filesystem::create_directories(std::filesystem::path(posing).parent_path());
  std::filesystem::copy_file(l.repo().objects.object_path(blob), posing);
  const ledger::HistoryLock held = l.lock();
  // The loader's own failure serves as the expected value, so this test pins that the checks pass
  // it on, not how it is worded.
  const auto expected = ledger::locked_history_snapshot(l.repo());
  ASSERT_FALSE(expected);
  EXPECT_EQ(coded(effective_workspace_baseline(l.repo(), held, *loaded)), coded(expected));
  EXPECT_EQ(coded(workspace_record_baseline_is_recognized(l.repo(), held, *loaded)), coded(expected));
}

// ---- Integration Runs ----
//
// Nothing in this build records an Integration, so these histories are the
// loaded snapshot with the Run's Integration record set in by hand.

integration::IntegrationPlan plan_for(BaselineLab& l) {
  using quorl::test::oid;
  // A single source Run, with the Road's base given for both of its Checkpoints. The plan's target
  // is the Road's own Run, the one the records under test belong to.
  auto source = integration::IntegrationSource::make(l.other_run(), oid(id::ObjectKind::Event, 0x31), l.road.base,
                                                     l.road.base)
                    .value();
  return integration::IntegrationPlan::make({}, l.road.run, l.road.change, l.road.actor,
                                            oid(id::ObjectKind::Event, 0x32), l.road.base,
                                            integration::IntegrationOperation::Integrate, {source})
      .value();
}

// An Integration that has started and nothing more. Callers fill in `application` and `resolution`
// to reach the later states; left as it is, the record stands for one not applied yet.
ledger::IntegrationRecord integration_record(BaselineLab& l) {
  const integration::IntegrationPlan plan = plan_for(l);
  // The plan is copied into the record, not moved, because its id is still read for
  // `integration_plan_id` further down in the same initializer.
  return ledger::IntegrationRecord{.plan = plan,
                                   .mutation = l.history().mutation(l.road.actor, {}),
                                   .application = std::nullopt,
                                   .resolution = std::nullopt,
                                   .started_at = l.history().next_time(),
                                   .integration_plan_id = plan.id(),
                                   .start_event_id = quorl::test::oid(id::ObjectKind::Event, 0x40)};
}

// Clean means a result Checkpoint and no Conflict Set. Tests that need a conflicted application
// start from this one, clear the result and set the Conflict Set id instead.
ledger::IntegrationApplicationRecord clean_application(BaselineLab& l, const id::ObjectId& result) {
  return {.mutation = l.history().mutation(l.road.actor, {}), .applied_at = l.history().next_time(),
          .result_checkpoint_id = result, .conflict_set_id = std::nullopt,
          .event_id = quorl::test::oid(id::ObjectKind::Event, 0x41), .actor_id = l.road.actor};
}

// Only the forms that take a snapshot are asked here: the Integration is added to the snapshot in
// memory, and the plain forms would load a history from disk that lacks it.
TEST(WorkspaceBaseline, IntegrationRunWorkspaceMustLieOnOrAfterTheRecordedResult) {
  struct IntegrationRow {
    const char* name;
    // Builds history; gives the record's last Checkpoint, the Integration
    // result, the expected baseline (or failure) and recognized answer.
    std::function<Expected(BaselineLab&, id::ObjectId& result)> build;
  };
  // In these rows `baseline` may hold a marker instead of an answer: "record" for a refusal of the
  // record's Checkpoint, "baseline " and an id for a refusal of the effective baseline. The loop
  // below expands both into the full message.
  const IntegrationRow rows[] = {
      {"record on the result, no capture",
       [](BaselineLab& l, id::ObjectId& result) {
         // The result counts as lying on itself, so no later Checkpoint is needed, and it is
         // recognized without a capture, much as the base is.
         result = l.checkpoint("result", l.road.base);
         return Expected{result, result.to_string(), "true"};
       }},
      {"record after the result, never captured",
       [](BaselineLab& l, id::ObjectId& result) {
         // Descending from the result makes the Checkpoint usable as a baseline, but does not
         // vouch for it: with no capture of it, the record is not recognized.
         result = l.checkpoint("result", l.road.base);
         const id::ObjectId later = l.checkpoint("later", result);
         return Expected{later, later.to_string(), "false"};
       }},
      {"record on the base, before the result: the record is refused",
       [](BaselineLab& l, id::ObjectId& result) {
         // The base is the result's parent, so it does not descend from the result. The recognized
         // check still says "true", because it accepts the base without asking about the result.
         result = l.checkpoint("result", l.road.base);
         return Expected{l.road.base, "record", "true"};
       }},
      {"record lagging before the result while the capture lies after it: the record is refused first",
       [](BaselineLab& l, id::ObjectId& result) {
         // The captured Checkpoint would pass as baseline, so the refusal can come only from the
         // record. This row would change its answer if the record were skipped whenever history
         // has something newer.
         result = l.checkpoint("result", l.road.base);
         const id::ObjectId later = l.checkpoint("later", result);
         l.capture(kOurs, later, result, 5);
         return Expected{l.road.base, "record", "true"};
       }},
      {"record on the result, captured Checkpoint beside it: the baseline is refused",
       [](BaselineLab& l, id::ObjectId& result) {
         // Both Checkpoints have the base as parent, so neither descends from the other. The
         // record passes, being the result itself, and the refusal then names the captured
         // Checkpoint.
         result = l.checkpoint("result", l.road.base);
         const id::ObjectId beside = l.checkpoint("beside", l.road.base);
         l.capture(kOurs, beside, l.road.base, 6);
         return Expected{result, "baseline " + beside.to_string(), "true"};
       }},
  };
  for (const IntegrationRow& row : rows) {
    SCOPED_TRACE(row.name);
    BaselineLab l;
    // Filled in by `build`, since the result must be stored before the application can name it.
    id::ObjectId result;
    Expected e = row.build(l, result);
    l.write_container(l.record(kOurs, e.last));
    auto loaded = l.load(kOurs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Taken after the row's captures, which it must contain. The Integration goes into this copy
    // alone, under the Run that the Workspace's record belongs to.
    ledger::LockedHistorySnapshot history = l.snapshot();
    ledger::IntegrationRecord record = integration_record(l);
    record.application = clean_application(l, result);
    history.snapshot.integrations.emplace(l.road.run, std::move(record));

    std::string expected = e.baseline;
    const std::string usable =
        "Workspace " + kOurs.to_string() + " is not usable by Integration Run " + l.road.run.to_string() + ": ";
    // The marker "baseline " is nine characters long, so substr(9) leaves just the Checkpoint id.
    // An expectation that matches neither marker is already the full answer and stays as it is.
    if (e.baseline == "record")
      expected = "INTEGRATION_WORKSPACE_MISMATCH: " + usable + "Workspace record " + e.last.to_string() +
                 " does not descend from Integration result " + result.to_string();
    else if (e.baseline.starts_with("baseline "))
      expected = "INTEGRATION_WORKSPACE_MISMATCH: " + usable + "effective Workspace baseline " +
                 e.baseline.substr(9) + " does not descend from Integration result " + result.to_string();
    const auto baseline = effective_workspace_baseline_with_history(l.repo(), *loaded, history);
    EXPECT_EQ(shown(baseline), expected);
    // The message is matched above; the variant is checked too, because code that branches on the
    // error uses the type and not the text.
    if (!baseline) {
      EXPECT_EQ(baseline.error().variant(), error::Variant::IntegrationWorkspaceMismatch);
    }
    EXPECT_EQ(shown(workspace_record_baseline_is_recognized_with_history(
                  l.repo(), *loaded, history, workspace_operation_events_from_history(history))),
              e.recognized);
  }
}

TEST(WorkspaceBaseline, IntegrationCheckpointComesFromTheResolutionFirst) {
  BaselineLab l;
  const id::ObjectId applied = l.checkpoint("applied", l.road.base);
  const id::ObjectId resolved = l.checkpoint("resolved", l.road.base);
  ledger::LockedHistorySnapshot history = l.snapshot();
  // Without an Integration record for the Run the answer is an empty value, not an error, which is
  // how an ordinary Run passes through the same check.
  EXPECT_EQ(ledger::integration_workspace_checkpoint_from_history(l.repo(), history, l.road.run).value(),
            std::nullopt);

  // The record is kept as a local and copied into the snapshot, so it can be changed and put in
  // again. Changing the local alone would not reach the snapshot.
  ledger::IntegrationRecord record = integration_record(l);
  record.application = clean_application(l, applied);
  history.snapshot.integrations.emplace(l.road.run, record);
  EXPECT_EQ(ledger::integration_workspace_checkpoint_from_history(l.repo(), history, l.road.run).value(),
            (ledger::IntegrationWorkspaceCheckpoint{applied, record.application->event_id}));

  // A resolution replaces the application's outcome, clean or conflicted.
  const ledger::IntegrationResolutionView resolution{
      .conflict_resolution_ids = {},
      .mutation = l.history().mutation(l.road.actor, {}),
      .resolved_at = l.history().next_time(),
      .event_id = quorl::test::oid(id::ObjectKind::Event, 0x42),
      .conflict_set_id = quorl::test::typed<integration::ConflictSetId>(0x43),
      .result_checkpoint_id = resolved};
  // The application now looks conflicted: no result, and the same Conflict Set that the resolution
  // names. An answer taken from the application would have no Checkpoint to give.
  record.application->result_checkpoint_id.reset();
  record.application->conflict_set_id = resolution.conflict_set_id;
  record.resolution = resolution;
  // The Run already has an entry, and emplace would leave the old one in place; insert_or_assign
  // replaces it.
  history.snapshot.integrations.insert_or_assign(l.road.run, record);
  EXPECT_EQ(ledger::integration_workspace_checkpoint_from_history(l.repo(), history, l.road.run).value(),
            (ledger::IntegrationWorkspaceCheckpoint{resolved, resolution.event_id}));
  // Another Run is no Integration Run.
  EXPECT_EQ(ledger::integration_workspace_checkpoint_from_history(l.repo(), history, l.other_run()).value(),
            std::nullopt);
}

// An Integration that is not applied, or applied with conflicts left open,
// refuses every Workspace check that asks for its Checkpoint; a record on
// its base needs no answer to be recognized.
TEST(WorkspaceBaseline, UnusableIntegrationRefusesTheChecks) {
  // Two records under one history: one past the base, whose checks need the Integration's
  // Checkpoint, and one on the base. Nothing is captured, so the event lists passed below are
  // empty.
  BaselineLab l;
  const id::ObjectId later = l.checkpoint("later", l.road.base);
  l.write_container(l.record(kOurs, later));
  l.write_container(l.record(kOther));
  auto ours = l.load(kOurs);
  auto on_base = l.load(kOther);
  ASSERT_TRUE(ours && on_base);
  ledger::LockedHistorySnapshot history = l.snapshot();
  ledger::IntegrationRecord record = integration_record(l);

  // Not applied yet.
  history.snapshot.integrations.insert_or_assign(l.road.run, record);
  // The expected Event is the one that started the Integration. The actual one is None because no
  // application has been recorded.
  const std::string conflict = "INTEGRATION_STATE_CONFLICT: Integration Run " + l.road.run.to_string() +
                               " changed state (expected Event " + record.start_event_id.to_string() +
                               ", actual None)";
  // The lookup's failure is the reference: the checks below must return it as it is, neither
  // reworded nor turned into "false".
  const auto not_applied = ledger::integration_workspace_checkpoint_from_history(l.repo(), history, l.road.run);
  EXPECT_EQ(coded(not_applied), conflict);
  EXPECT_EQ(coded(effective_workspace_baseline_with_history(l.repo(), *ours, history)), coded(not_applied));
  EXPECT_EQ(coded(workspace_record_baseline_is_recognized_with_history(l.repo(), *ours, history, {})),
            coded(not_applied));
  // Same snapshot, same unusable Integration, but the record lies on its base, which is accepted
  // before the Integration is consulted.
  EXPECT_EQ(shown(workspace_record_baseline_is_recognized_with_history(l.repo(), *on_base, history, {})), "true");

  // Applied with a Conflict Set that cannot be read: the read's failure.
  using quorl::test::oid;
  // One side of a conflict, its ids all derived from `n`: side(0x20) is Run 0x20 with Checkpoints
  // 0x22 and 0x23. An empty entry means that the path is absent at that Checkpoint.
  auto side = [](std::uint8_t n, std::optional<integration::ExactEntry> base,
                 std::optional<integration::ExactEntry> result) {
    return integration::ConflictSource::make(quorl::test::typed<history::RunId>(n), oid(id::ObjectKind::Checkpoint, n + 2),
                                             base, oid(id::ObjectKind::Checkpoint, n + 3), result)
        .value();
  };
  // The two sides differ in direction: 0x20 goes from nothing to a directory, 0x10 from a symlink
  // to nothing. This is the set's only conflict, hence the count of 1 in the message below.
  const integration::ConflictRecord rename =
      integration::ConflictRecord::make(
          integration::ConflictKind::RenameAmbiguity, "x", {"y", "z"}, std::nullopt,
          {side(0x20, std::nullopt,
                integration::ExactEntry::make(object::EntryKind::Directory, false, oid(id::ObjectKind::Tree, 0x34))
                    .value()),
           side(0x10,
                integration::ExactEntry::make(object::EntryKind::Symlink, false, oid(id::ObjectKind::Blob, 0x35))
                    .value(),
                std::nullopt)},
          {})
          .value();
  // Uses the same offsets as `side`, so both describe the same Runs and Checkpoints: for 0x10 that
  // is Checkpoints 0x12 and 0x13, for 0x20 it is 0x22 and 0x23.
  auto plan_source = [](std::uint8_t n) {
    return integration::IntegrationSource::make(quorl::test::typed<history::RunId>(n), oid(id::ObjectKind::Event, n + 1),
                                                oid(id::ObjectKind::Checkpoint, n + 2),
                                                oid(id::ObjectKind::Checkpoint, n + 3))
        .value();
  };
  // The list of Checkpoints holds the base 5 and then each source's second one, 0x13 and 0x23. A
  // change to the offsets above has to be carried over here.
  const integration::ConflictSet set =
      integration::ConflictSet::make(quorl::test::typed<integration::IntegrationPlanId>(0x50),
                                     oid(id::ObjectKind::Checkpoint, 5), {plan_source(0x20), plan_source(0x10)},
                                     {oid(id::ObjectKind::Checkpoint, 5), oid(id::ObjectKind::Checkpoint, 0x13),
                                      oid(id::ObjectKind::Checkpoint, 0x23)},
                                     oid(id::ObjectKind::Tree, 0x60), {rename})
          .value();
  // Starts from a clean application and turns it into a conflicted one. The set's id is known
  // before the set is stored, so the record can name a Conflict Set that the store does not have
  // yet.
  record.application = clean_application(l, later);
  record.application->result_checkpoint_id.reset();
  record.application->conflict_set_id = set.id();
  history.snapshot.integrations.insert_or_assign(l.road.run, record);
  // Read with the same set and Event that the check will use, so that the two failures can be
  // compared word for word.
  const auto unreadable = ledger::load_conflict_set(l.repo(), set.id(), record.application->event_id);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(coded(effective_workspace_baseline_with_history(l.repo(), *ours, history)), coded(unreadable));

  // Stored: unresolved, with its number of conflicts.
  l.history().put(set);
  // The snapshot is the same as before; only the store has gained the set. The answer changes
  // because the check reads the Conflict Set from the store when it is called.
  const std::string unresolved = "INTEGRATION_UNRESOLVED: Integration Run " + l.road.run.to_string() +
                                 " cannot complete while Conflict Set " + set.id().to_string() +
                                 " has 1 unresolved conflicts";
  EXPECT_EQ(coded(effective_workspace_baseline_with_history(l.repo(), *ours, history)), unresolved);
  // The recognized check is refused as well, because this record has moved past its base and the
  // Integration has no Checkpoint to measure it against.
  EXPECT_EQ(coded(workspace_record_baseline_is_recognized_with_history(l.repo(), *ours, history, {})), unresolved);
}

}  // namespace baseline_test
}  // namespace
}  // namespace quorl::workspace
