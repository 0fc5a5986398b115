// The documents an Operation embeds for records no command of this program
// writes yet (Workspace captures and restores, Integration Runs), built from
// hand-made views, and the operation summary of an Event recorded without
// any idempotency facts, in JSON and as text.
#include <gtest/gtest.h>

#include <string>

#include "cli/document_shapes.hpp"
#include "history/envelope.hpp"
#include "history/payload_records.hpp"
#include "render/integration_json.hpp"
#include "render/operation_json.hpp"
#include "render/operation_text.hpp"
#include "render/workspace_json.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace operation_render_test {

namespace h = quorl::history;
namespace shapes = quorl::test::shapes;
using nlohmann::json;
using quorl::test::oid;
using quorl::test::shape::matches;
using quorl::test::typed;

// Parsed once and shared by the capture and the restore records, which are both compared with or
// shaped around this id.
const workspace::WorkspaceId kWorkspace =
    workspace::WorkspaceId::parse("workspace:v1:" + std::string(32, 'c')).value();

// The Actor and the digest are fixed and the key varies, so each record can carry a key that names
// it, and a document that printed another record's envelope would show the wrong one.
h::MutationEnvelopeV1 envelope_of(const std::string& key) {
  return h::MutationEnvelopeV1::make(typed<h::ActorId>(0x01), key, quorl::test::filled(0x0e)).value();
}

TEST(OperationRender, WorkspaceRecordsPrintEveryKey) {
  // The members are filled by position, so the order here must follow the view's declaration.
  // Neighbouring ids of one type, such as the checkpoints 0x04 and 0x05, get different bytes to
  // stay distinguishable.
  const ledger::CheckpointCaptureView capture{oid(id::ObjectKind::Event, 0x10),
                                              {5, 6},
                                              typed<h::ActorId>(0x01),
                                              typed<h::ChangeId>(0x02),
                                              typed<h::RunId>(0x03),
                                              kWorkspace,
                                              oid(id::ObjectKind::Checkpoint, 0x04),
                                              oid(id::ObjectKind::Checkpoint, 0x05),
                                              typed<capture_policy::CapturePolicyId>(0x06),
                                              h::CaptureRecordStats{1, 2, 3, 4, 5, 6},
                                              envelope_of("capture")};
  const json captured = capture_record_json(capture);
  EXPECT_TRUE(matches(captured, shapes::capture_record_document()));
  EXPECT_EQ(captured["workspace_id"], kWorkspace.to_string());
  // The stats were filled with 1 to 6 in order, and symlinks is expected to show the 3. Equal
  // counters would not reveal a value printed under its neighbour's key.
  EXPECT_EQ(captured["stats"]["symlinks"], 3);
  EXPECT_EQ(captured["mutation"]["idempotency_key"], "capture");

  // This view is not const because it is rendered twice, first without a restored entry and then
  // with one. Its path ends in the byte 0xff, which can't occur in UTF-8 and so could not stand in
  // a JSON string as it is.
  ledger::WorkspaceRestoreView restore{oid(id::ObjectKind::Event, 0x11),
                                       {7, 8},
                                       typed<h::ActorId>(0x01),
                                       typed<h::ChangeId>(0x02),
                                       typed<h::RunId>(0x03),
                                       kWorkspace,
                                       oid(id::ObjectKind::Checkpoint, 0x04),
                                       std::nullopt,
                                       "dir/\xff",
                                       std::nullopt,
                                       envelope_of("restore")};
  json restored = workspace_restore_view_json(restore);
  EXPECT_TRUE(matches(restored, shapes::workspace_restore_document()));
  // On a json that is not const, operator[] adds a missing key with a null value, so this line
  // alone would also pass if the key were absent. The shape check before it is what shows that the
  // key is there.
  EXPECT_TRUE(restored["restored_entry"].is_null());
  // The display form replaces the raw byte with the four characters \xff, which keeps the string
  // valid text.
  EXPECT_EQ(restored["path"]["display"], "dir/\\xff");
  restore.restored_entry = h::RestoredPathEntry::make(object::EntryKind::File, true, oid(id::ObjectKind::Blob, 9)).value();
  restored = workspace_restore_view_json(restore);
  // The same shape has to accept the entry as null and as an object, since both are regular states
  // of one document.
  EXPECT_TRUE(matches(restored, shapes::workspace_restore_document()));
  EXPECT_EQ(restored["restored_entry"]["executable"], true);
}

TEST(OperationRender, IntegrationRunsPrintApplicationResolutionAndAlgorithm) {
  // The Run is a complete view of its own that is embedded in the integration view below. It stays
  // Active throughout, while the integration state changes from Planned to Resolved around it.
  const ledger::RunView run{typed<h::RunId>(0x03),
                            oid(id::ObjectKind::Event, 0x20),
                            {4, 0},
                            std::nullopt,
                            std::nullopt,
                            typed<h::ChangeId>(0x02),
                            typed<h::ActorId>(0x01),
                            oid(id::ObjectKind::Checkpoint, 0x04),
                            h::RunMode::Normal,
                            ledger::RunStatus::Active,
                            std::nullopt,
                            std::nullopt,
                            false};
  // This is the earliest stage: a plan with one source and neither an application nor a
  // resolution, which are the two empty values before the state. The closing 1 is the algorithm
  // version. The test then moves the same view forward by assigning members, so the two documents
  // differ just by those assignments.
  ledger::IntegrationRunView view{
      run,
      typed<integration::IntegrationPlanId>(0x21),
      integration::IntegrationOperation::Revert,
      oid(id::ObjectKind::Event, 0x22),
      oid(id::ObjectKind::Checkpoint, 0x23),
      {integration::IntegrationSource::make(typed<h::RunId>(0x24), oid(id::ObjectKind::Event, 0x25),
                                            oid(id::ObjectKind::Checkpoint, 0x26), oid(id::ObjectKind::Checkpoint, 0x27))
           .value()},
      {3, 0},
      envelope_of("start"),
      std::nullopt,
      std::nullopt,
      ledger::IntegrationState::Planned,
      1};

  json planned = integration_json(view);
  EXPECT_TRUE(matches(planned, shapes::integration_document()));
  // With version 1 the algorithm key is left out entirely, whereas the missing application is
  // written as null. The later document, with version 2, carries the key, and one shape accepts
  // both forms.
  EXPECT_FALSE(planned.contains("algorithm"));
  EXPECT_TRUE(planned["application"].is_null());
  EXPECT_EQ(planned["operation"], "revert");

  // A conflicted application has a Conflict Set and no result checkpoint. The set 0x29 is the one
  // that the resolution below refers to, so the two records tell one consistent story.
  view.application = ledger::IntegrationApplicationView{oid(id::ObjectKind::Event, 0x28), {9, 0},
                                                        typed<h::ActorId>(0x01), std::nullopt,
                                                        typed<integration::ConflictSetId>(0x29), envelope_of("apply")};
  // The envelope is made by hand because envelope_of would use Actor 0x01, the same as in the rest
  // of the view. With 0x2b the check of actor_id below can tell the resolving Actor from the one
  // who started or applied the plan.
  view.resolution = ledger::IntegrationResolutionView{{typed<integration::ConflictResolutionId>(0x2a)},
                                                      h::MutationEnvelopeV1::make(typed<h::ActorId>(0x2b), "resolve",
                                                                                  quorl::test::filled(0x0f))
                                                          .value(),
                                                      {10, 0},
                                                      oid(id::ObjectKind::Event, 0x2c),
                                                      typed<integration::ConflictSetId>(0x29),
                                                      oid(id::ObjectKind::Checkpoint, 0x2d)};
  // The state is a plain member that does not follow from the application and resolution just
  // assigned, so it has to be set with them.
  view.state = ledger::IntegrationState::Resolved;
  view.algorithm_version = 2;
  const json resolved = integration_json(view);
  EXPECT_TRUE(matches(resolved, shapes::integration_document()));
  EXPECT_EQ(resolved["algorithm"]["schema_version"], 2);
  // The checkpoint produced by the resolution belongs to the resolution alone; the application
  // keeps its null result even after the conflicts are resolved.
  EXPECT_TRUE(resolved["application"]["result_checkpoint_id"].is_null());
  // The resolving Actor is the one whose mutation recorded the resolution.
  EXPECT_EQ(resolved["resolution"]["actor_id"], typed<h::ActorId>(0x2b).to_string());
  EXPECT_EQ(resolved["state"], "resolved");
}

TEST(OperationRender, AnUnkeyedOperationPrintsNullFacts) {
  // The type is given both as an enumerator and as its text. The view has no parents, no Run and
  // no key, and it is changed further down to render a keyed operation from the same base.
  ledger::OperationSummaryView view{oid(id::ObjectKind::Event, 0x30),
                                     h::EventType::ChangeCreated,
                                     "change_created",
                                     {1, 0},
                                     {},
                                     typed<h::ActorId>(0x01),
                                     typed<h::ChangeId>(0x02),
                                     std::nullopt,
                                     ledger::OperationGeneration::LegacyUnkeyed,
                                     false,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt};
  const json summary = operation_summary_json(view);
  EXPECT_TRUE(matches(summary, shapes::operation_summary_document()));
  // The summary is const, so indexing a key that does not exist is not allowed; the shape check
  // comes first for that reason. Streaming the key names the one that failed, which the loop would
  // not show otherwise.
  for (const char* key : {"idempotency_key", "request_digest_hex", "compensates_operation_id", "run_id"})
    EXPECT_TRUE(summary[key].is_null()) << key;
  // No parents means an empty array, not null: null is kept for single values that are absent.
  EXPECT_EQ(summary["parents"], json::array());
  EXPECT_EQ(summary["generation"], "legacy_unkeyed");
  EXPECT_EQ(display_operation_summary(view), view.operation_id.to_string() + " | change_created | legacy_unkeyed | actor=" +
                                                 view.actor_id.to_string() + " | retry_safe=false | key=null");

  // A key with a quote and a line feed stays on its one line, quoted.
  view.idempotency_key = "a\"b\nc";
  // Generation and retry_safe are set by hand next to the key, as assigning a key does not change
  // them.
  view.generation = ledger::OperationGeneration::Native;
  view.retry_safe = true;
  // The key holds a quote and a line feed, and the line must show them as the escapes \" and \n
  // between quotes. A raw line feed would split one operation over two lines of a listing.
  EXPECT_EQ(display_operation_summary(view), view.operation_id.to_string() + " | change_created | native | actor=" +
                                                 view.actor_id.to_string() + " | retry_safe=true | key=\"a\\\"b\\nc\"");
  // An empty list still prints both of its JSON keys, with a null cursor, while its text is the
  // empty string with no heading and no line feed.
  const ledger::OperationListView empty;
  EXPECT_EQ(operation_list_json(empty), (json{{"next_cursor", nullptr}, {"operations", json::array()}}));
  EXPECT_EQ(display_operation_list(empty), "");
}

}  // namespace operation_render_test
}  // namespace
}  // namespace quorl::cli
