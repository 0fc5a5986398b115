// The working-copy status document and text as exact bytes: a root without
// record or canonical main (every optional null, no changes, no mounts), and
// a dirty root behind main with changes and a foreign mount whose name needs
// escaping. The attach, sync and recovery documents and texts as exact
// bytes, each with its optional identifiers absent and present and each flag
// both ways.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "render/working_copy_json.hpp"
#include "render/working_copy_text.hpp"
#include "support/bytes.hpp"
#include "working_copy/identity.hpp"

namespace quorl::cli {
namespace {
namespace working_copy_render_test {

using working_copy::WorkingCopyStatusView;

// Each ID has its own kind and byte, so a renderer that puts one identifier in the place of
// another produces different text and fails the comparison.
const id::ObjectId kTree = test::oid(id::ObjectKind::Tree, 0x0e);
const id::ObjectId kApplied = test::oid(id::ObjectKind::Checkpoint, 0xa1);
const id::ObjectId kAppliedEvent = test::oid(id::ObjectKind::Event, 0xe1);
const id::ObjectId kMainEvent = test::oid(id::ObjectKind::Event, 0xe2);
const id::ObjectId kMainCheckpoint = test::oid(id::ObjectKind::Checkpoint, 0xa2);
const id::ObjectId kBlob = test::oid(id::ObjectKind::Blob, 0x0b);

// Apart from the tree, the view is left as constructed, so this also pins its defaults:
// unregistered, unborn, no recovery, and no value in any optional.
TEST(WorkingCopyRender, AnUnregisteredRootWithoutMain) {
  WorkingCopyStatusView view;
  view.root_tree_id = kTree;
  const std::string tree = kTree.to_string();
  // nlohmann::json keeps object members sorted by name and dump() without an argument adds no
  // whitespace. The expected string therefore lists the members alphabetically, whatever order the
  // renderer sets them in.
  EXPECT_EQ(working_copy_status_json(view).dump(),
            R"({"applied_checkpoint_id":null,"applied_main_event_id":null,"canonical_state":"unborn","changes":[],)"
            R"("current_main":null,"foreign_mounts":[],"recovery_state":"none","root_tree_id":")" +
                tree + R"(","source_state":"unregistered"})");
  // Missing identifiers are written as the word null rather than dropped, so the first five lines
  // are always present. Empty lists add no line, and the text ends without a newline.
  EXPECT_EQ(display_working_copy_status(view),
            "Working copy | source=unregistered | canonical=unborn | recovery=none\n"
            "applied checkpoint: null\n"
            "applied main event: null\n"
            "current main: null\n"
            "root tree: " +
                tree);
}

// The opposite of the test above: every optional is set and both lists have entries, so the
// separators between items are checked as well.
TEST(WorkingCopyRender, ADirtyRootBehindMainWithAForeignMount) {
  WorkingCopyStatusView view;
  view.source_state = working_copy::WorkingCopySourceState::Dirty;
  view.canonical_state = working_copy::WorkingCopyCanonicalState::Behind;
  view.recovery_state = working_copy::WorkingCopyRecoveryState::PublishedCleanup;
  view.applied_checkpoint_id = kApplied;
  view.applied_main_event_id = kAppliedEvent;
  // The JSON document shows all of these members, while the text below shows only the update Event
  // and the target Checkpoint.
  view.current_main = ledger::CanonicalRefView{
      .name = "main",
      .update_event_id = kMainEvent,
      .updated_at = history::Timestamp::make(12, 5).value(),
      .target_checkpoint_id = kMainCheckpoint,
      .accepted_change_id = test::typed<history::ChangeId>(0xc1),
      .candidate_run_id = test::typed<history::RunId>(0xd1),
      .decision_actor_id = test::typed<history::ActorId>(0xf1),
  };
  view.root_tree_id = kTree;
  // Used for both sides of the modified entry. The two states are equal, so the expected
  // "modified" and "M" can come only from the kind stored in the change, not from comparing the
  // states.
  const diff::EntryState file{"file", false, kBlob};
  // The added file has no earlier state, which the document shows as a null before instead of
  // leaving the member out.
  view.changes = {{"a.txt", diff::DiffKind::Modified, file, file}, {"new", diff::DiffKind::Added, std::nullopt, file}};
  // The name ends in the control byte 0x07. The displayed form replaces it with the four
  // characters \x07, and bytes_base64 keeps the byte itself, so the real name can be recovered
  // from the document.
  view.foreign_mounts = {{"mnt\x07", "directory", 66, 7}};

  const nlohmann::json document = working_copy_status_json(view);
  // The fragment for one file state. It occurs three times: on both sides of the modified file and
  // after the added one.
  const std::string state = R"({"executable":false,"kind":"file","object_id":")" + kBlob.to_string() + R"("})";
  // In the raw string the mount is written mnt\\x07 because JSON escapes the backslash of the
  // display form once more. The timestamp made from (12, 5) reads as seconds 12 and nanoseconds 5,
  // with nanoseconds first by name.
  EXPECT_EQ(document.dump(),
            R"({"applied_checkpoint_id":")" + kApplied.to_string() + R"(","applied_main_event_id":")" +
                kAppliedEvent.to_string() + R"(","canonical_state":"behind","changes":[{"after":)" + state +
                R"(,"before":)" + state +
                R"(,"change":"modified","path":{"bytes_base64":"YS50eHQ=","display":"a.txt"}},{"after":)" + state +
                R"(,"before":null,"change":"added","path":{"bytes_base64":"bmV3","display":"new"}}],"current_main":)" +
                R"({"accepted_change_id":")" + view.current_main->accepted_change_id.to_string() +
                R"(","candidate_run_id":")" + view.current_main->candidate_run_id.to_string() +
                R"(","decision_actor_id":")" + view.current_main->decision_actor_id.to_string() +
                R"(","name":"main","target_checkpoint_id":")" + kMainCheckpoint.to_string() +
                R"(","update_event_id":")" + kMainEvent.to_string() +
                R"(","updated_at":{"nanoseconds":5,"seconds":12}},"foreign_mounts":[{"device":66,"inode":7,)"
                R"("kind":"directory","path":{"bytes_base64":"bW50Bw==","display":"mnt\\x07"}}],)"
                R"("recovery_state":"published_cleanup","root_tree_id":")" +
                kTree.to_string() + R"(","source_state":"dirty"})");

  // Two changes and one mount: eight lines.
  EXPECT_EQ(display_working_copy_status(view),
            "Working copy | source=dirty | canonical=behind | recovery=published_cleanup\n"
            "applied checkpoint: " +
                kApplied.to_string() + "\napplied main event: " + kAppliedEvent.to_string() +
                "\ncurrent main: " + kMainEvent.to_string() + " -> " + kMainCheckpoint.to_string() +
                "\nroot tree: " + kTree.to_string() +
                "\nM a.txt\nA new\nforeign mount mnt\\x07 | kind=directory | device=66 | inode=7");
}

// The digest part is 62 zeros and "7f", 64 hexadecimal digits in all. value() runs while the
// globals are initialized, so an ID that parse() rejects fails before any test starts.
const working_copy::WorkingCopyOperationId kOperation =
    working_copy::WorkingCopyOperationId::parse("working-copy-operation:v1:b3:" + std::string(62, '0') + "7f").value();
// Written out separately instead of being taken from kOperation, so the tests also check that a
// parsed ID is rendered back to the same characters.
const std::string kOperationText = "working-copy-operation:v1:b3:" + std::string(62, '0') + "7f";

// A clean root at main, as the status after a finished operation reads.
WorkingCopyStatusView status_after() {
  // The recovery state is not set and current_main stays empty, so the expected strings below
  // contain "none" and null for them. Whoever changes this view has to change both strings as
  // well.
  WorkingCopyStatusView view;
  view.source_state = working_copy::WorkingCopySourceState::Clean;
  view.canonical_state = working_copy::WorkingCopyCanonicalState::Current;
  view.applied_checkpoint_id = kMainCheckpoint;
  view.applied_main_event_id = kMainEvent;
  view.root_tree_id = kTree;
  return view;
}

// Built from the ID constants above. Globals in one source file are initialized in the order of
// their definitions, so this string has to stay below them.
const std::string kStatusAfter =
    R"({"applied_checkpoint_id":")" + kMainCheckpoint.to_string() + R"(","applied_main_event_id":")" +
    kMainEvent.to_string() +
    R"(","canonical_state":"current","changes":[],"current_main":null,"foreign_mounts":[],"recovery_state":"none",)"
    R"("root_tree_id":")" +
    kTree.to_string() + R"(","source_state":"clean"})";
// The text form of the same view. Only the attach text contains it in full; the sync and recovery
// texts do without it.
const std::string kStatusAfterText = "Working copy | source=clean | canonical=current | recovery=none\n"
                                     "applied checkpoint: " +
                                     kMainCheckpoint.to_string() + "\napplied main event: " +
                                     kMainEvent.to_string() + "\ncurrent main: null\nroot tree: " +
                                     kTree.to_string();

// One outcome has its optional IDs empty and both flags false, the other has the IDs set and both
// flags true, so each conditional part of the document is seen both ways.
TEST(WorkingCopyRender, AttachDocumentsAndTexts) {
  // The two flags are not named here and keep their default of false. The attached Checkpoint
  // differs from the one inside the status, so a renderer that mixes up the two is caught.
  working_copy::WorkingCopyAttachOutcome first{.status = status_after(),
                                               .operation_id = kOperation,
                                               .attached_checkpoint_id = kApplied,
                                               .previous_checkpoint_id = std::nullopt,
                                               .previous_main_event_id = std::nullopt,
                                               .attached_main_event_id = std::nullopt};
  // Copied from the first outcome, so the operation, the attached Checkpoint and the status stay
  // the same and only the members set below differ.
  working_copy::WorkingCopyAttachOutcome again = first;
  again.already_attached = true;
  again.replayed = true;
  // The previous Checkpoint equals the attached one, as it does for a root that was attached there
  // already. Both members are still written out.
  again.previous_checkpoint_id = kApplied;
  again.previous_main_event_id = kAppliedEvent;
  again.attached_main_event_id = kAppliedEvent;
  const struct {
    working_copy::WorkingCopyAttachOutcome outcome;
    std::string document;
  } rows[] = {
      // The first attach of a root: nothing before it, no Event bound.
      {first, R"({"already_attached":false,"attached_checkpoint_id":")" + kApplied.to_string() +
                  R"(","attached_main_event_id":null,"operation_id":")" + kOperationText +
                  R"(","previous_checkpoint_id":null,"previous_main_event_id":null,"replayed":false,"status":)" +
                  kStatusAfter + "}"},
      {again, R"({"already_attached":true,"attached_checkpoint_id":")" + kApplied.to_string() +
                  R"(","attached_main_event_id":")" + kAppliedEvent.to_string() + R"(","operation_id":")" +
                  kOperationText + R"(","previous_checkpoint_id":")" + kApplied.to_string() +
                  R"(","previous_main_event_id":")" + kAppliedEvent.to_string() + R"(","replayed":true,"status":)" +
                  kStatusAfter + "}"},
  };
  // "status" sorts after all the other members, which is why each expected document ends with the
  // whole status document and one closing brace.
  for (const auto& row : rows) {
    EXPECT_EQ(working_copy_attach_operation_json(row.outcome).dump(), row.document);
    // The operation ID alone on the first line, then the whole status text.
    EXPECT_EQ(display_working_copy_attach_operation(row.outcome), kOperationText + "\n" + kStatusAfterText);
  }
}

// The already_applied flag decides how the text opens, "synchronized" or "already current". The
// previous identifiers and the status appear only in the JSON document.
TEST(WorkingCopyRender, SyncDocumentsAndTexts) {
  // Going from kApplied to kMainCheckpoint with no previous Event gives the one null in this
  // document.
  const working_copy::WorkingCopySyncOutcome moved{.operation_id = kOperation,
                                                   .previous_checkpoint_id = kApplied,
                                                   .previous_main_event_id = std::nullopt,
                                                   .applied_checkpoint_id = kMainCheckpoint,
                                                   .applied_main_event_id = kMainEvent,
                                                   .status = status_after()};
  // Nothing moved here: previous and applied identifiers are the same, so only the flags and the
  // first words of the text tell that the root was already current.
  working_copy::WorkingCopySyncOutcome current = moved;
  current.previous_checkpoint_id = kMainCheckpoint;
  current.previous_main_event_id = kMainEvent;
  current.already_applied = true;
  current.replayed = true;
  // Document and text stand side by side in each row, so both are checked against the same
  // outcome.
  const struct {
    working_copy::WorkingCopySyncOutcome outcome;
    std::string document;
    std::string text;
  } rows[] = {
      // From a root attached without an Event.
      {moved,
       R"({"already_applied":false,"applied_checkpoint_id":")" + kMainCheckpoint.to_string() +
           R"(","applied_main_event_id":")" + kMainEvent.to_string() + R"(","operation_id":")" + kOperationText +
           R"(","previous_checkpoint_id":")" + kApplied.to_string() +
           R"(","previous_main_event_id":null,"replayed":false,"status":)" + kStatusAfter + "}",
       "Working copy synchronized | operation=" + kOperationText + " | checkpoint=" + kMainCheckpoint.to_string() +
           " | main event=" + kMainEvent.to_string() + " | replayed=false"},
      {current,
       R"({"already_applied":true,"applied_checkpoint_id":")" + kMainCheckpoint.to_string() +
           R"(","applied_main_event_id":")" + kMainEvent.to_string() + R"(","operation_id":")" + kOperationText +
           R"(","previous_checkpoint_id":")" + kMainCheckpoint.to_string() + R"(","previous_main_event_id":")" +
           kMainEvent.to_string() + R"(","replayed":true,"status":)" + kStatusAfter + "}",
       "Working copy already current | operation=" + kOperationText + " | checkpoint=" +
           kMainCheckpoint.to_string() + " | main event=" + kMainEvent.to_string() + " | replayed=true"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(working_copy_sync_operation_json(row.outcome).dump(), row.document);
    EXPECT_EQ(display_working_copy_sync_operation(row.outcome), row.text);
  }
}

// A recovery outcome has an optional Event but no flags, so two rows cover it: one without the
// Event and one with it.
TEST(WorkingCopyRender, RecoveryDocumentsAndTexts) {
  // The applied Checkpoint differs from the one in the status, so the document shows which of the
  // two each member is taken from.
  const working_copy::WorkingCopyRecoveryOutcome attached{
      .status = status_after(),
      .operation_id = kOperation,
      .applied_checkpoint_id = kApplied,
      .applied_main_event_id = std::nullopt};
  // Stands for a recovered operation that has an Event. The status is shared with the row above;
  // only the two applied identifiers change.
  working_copy::WorkingCopyRecoveryOutcome synced = attached;
  synced.applied_checkpoint_id = kMainCheckpoint;
  synced.applied_main_event_id = kMainEvent;
  const struct {
    working_copy::WorkingCopyRecoveryOutcome outcome;
    std::string document;
    std::string text;
  } rows[] = {
      {attached,
       R"({"applied_checkpoint_id":")" + kApplied.to_string() + R"(","applied_main_event_id":null,"operation_id":")" +
           kOperationText + R"(","status":)" + kStatusAfter + "}",
       kOperationText + " " + kApplied.to_string()},
      {synced,
       R"({"applied_checkpoint_id":")" + kMainCheckpoint.to_string() + R"(","applied_main_event_id":")" +
           kMainEvent.to_string() + R"(","operation_id":")" + kOperationText + R"(","status":)" + kStatusAfter +
           "}",
       kOperationText + " " + kMainCheckpoint.to_string()},
  };
  // The text is one line with the operation ID, a space and the Checkpoint. Whether an Event was
  // applied can be read only from the JSON document.
  for (const auto& row : rows) {
    EXPECT_EQ(working_copy_operation_recovery_json(row.outcome).dump(), row.document);
    EXPECT_EQ(display_working_copy_operation_recovery(row.outcome), row.text);
  }
}

}  // namespace working_copy_render_test
}  // namespace
}  // namespace quorl::cli
