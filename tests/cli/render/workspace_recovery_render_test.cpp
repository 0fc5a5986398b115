// The recovery document and line of a Workspace and the recovery outcome, as
// exact values: nothing pending (every absent value null), an unfinished
// removal, a blocked restore whose path and reason need escaping, and a
// reconciled capture record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "id/id.hpp"
#include "render/workspace_recovery_json.hpp"
#include "render/workspace_recovery_text.hpp"

namespace quorl::cli {
namespace {
namespace workspace_recovery_render_test {

using nlohmann::json;

// Four tests fill a recovery view or outcome with known fields and compare the rendered JSON
// document, and for the views also the one-line text, with spelled-out expectations. No recovery
// is run here, so what the tests pin is the mapping from fields to keys, nulls and escapes. The
// expectations call to_string() on the same id constants that go into the input, so they do not
// depend on how an id is computed from its payload. JSON is compared as a value: a missing, extra
// or renamed key fails, while key order plays no part. The text must match byte for byte.
const workspace::WorkspaceId kWorkspace = *workspace::WorkspaceId::parse("workspace:v1:0123456789abcdef0123456789abcdef");
const history::RunId kRun = history::RunId::for_payload("run");
const history::ActorId kActor = history::ActorId::for_payload("actor");
const id::ObjectId kEvent = id::ObjectId::for_payload(id::ObjectKind::Event, "event");
const id::ObjectId kCheckpoint = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "source");

TEST(WorkspaceRecoveryRender, NothingPendingWritesEveryKeyWithNulls) {
  // Just the two ids are set, so the other expectations rest on the member defaults of the view:
  // state "none", legacy_journal false and empty optionals for the rest.
  const workspace::WorkspaceRecoveryView view{.workspace_id = kWorkspace, .run_id = kRun};
  // An absent value is written as a null under its key, not left out, so a reader can rely on the
  // same thirteen keys in each state.
  EXPECT_EQ(workspace_recovery_json(view), json({{"actor_id", nullptr},
                                                 {"authoritative_event_id", nullptr},
                                                 {"blocked_reason", nullptr},
                                                 {"checkpoint_id", nullptr},
                                                 {"idempotency_key", nullptr},
                                                 {"kind", nullptr},
                                                 {"legacy_journal", false},
                                                 {"operation_id", nullptr},
                                                 {"path", nullptr},
                                                 {"request_digest_hex", nullptr},
                                                 {"run_id", kRun.to_string()},
                                                 {"state", "none"},
                                                 {"workspace_id", kWorkspace.to_string()}}));
  // The line is a subset of the document: the run, actor, idempotency key and request digest have
  // no column in it. Absent columns print the bare word null, without quotes.
  EXPECT_EQ(display_workspace_recovery(view),
            "Workspace " + kWorkspace.to_string() +
                " | recovery=none | kind=null | operation=null | event=null | checkpoint=null | path=null | "
                "legacy=false | reason=null");
}

// An unfinished removal names only its key and its receipt's digest.
TEST(WorkspaceRecoveryRender, AnUnfinishedRemovalNamesTheKeyItsRetryTakes) {
  // Each byte is 0xcd, and the expected text repeats "cd" 32 times, giving 64 lowercase digits.
  // The comparison therefore also fixes the digest's length at 32 bytes and the case of the
  // digits.
  digest::Digest request{};
  request.fill(0xcd);
  std::string cd_hex;
  for (int i = 0; i < 32; ++i) cd_hex += "cd";
  // No run is given here, unlike in the first test, so run_id has to come out as null too.
  // Designated initializers must follow the declaration order of the members, so a new field has
  // to be slotted in at its place.
  const workspace::WorkspaceRecoveryView view{.workspace_id = kWorkspace,
                                              .state = workspace::WorkspaceRecoveryState::required,
                                              .kind = workspace::WorkspaceRecoveryKind::removal,
                                              .idempotency_key = "remove-1",
                                              .request_digest = request};
  // The key and the digest appear although operation_id and actor_id are null: each optional is
  // rendered on its own, without waiting for the others.
  EXPECT_EQ(workspace_recovery_json(view), json({{"actor_id", nullptr},
                                                 {"authoritative_event_id", nullptr},
                                                 {"blocked_reason", nullptr},
                                                 {"checkpoint_id", nullptr},
                                                 {"idempotency_key", "remove-1"},
                                                 {"kind", "removal"},
                                                 {"legacy_journal", false},
                                                 {"operation_id", nullptr},
                                                 {"path", nullptr},
                                                 {"request_digest_hex", cd_hex},
                                                 {"run_id", nullptr},
                                                 {"state", "required"},
                                                 {"workspace_id", kWorkspace.to_string()}}));
  // Neither the key nor the digest shows up in the text, so the line equals that of a removal
  // without them. Somebody who needs the retry key has to read it from the JSON document.
  EXPECT_EQ(display_workspace_recovery(view),
            "Workspace " + kWorkspace.to_string() +
                " | recovery=required | kind=removal | operation=null | event=null | checkpoint=null | path=null | "
                "legacy=false | reason=null");
}

// Sets nearly all fields at once, with awkward bytes in three of them: a tab in the key, an escape
// byte in the path and double quotes in the reason. The event stays empty to show that one null
// can sit among filled values.
TEST(WorkspaceRecoveryRender, ABlockedRestoreCarriesItsPathDigestAndQuotedReason) {
  digest::Digest request{};
  request.fill(0xab);
  std::string ab_hex;
  for (int i = 0; i < 32; ++i) ab_hex += "ab";
  // The id is computed from the actor and the same key text that the view carries below; the
  // expectations then use its string form, so no literal id has to be kept up to date.
  const auto operation = workspace::workspace_operation_id(kActor, "key\t1");
  // The path ends in the single byte 0x1b, six ordinary characters before it. A hex escape in C++
  // takes as many hex digits as follow, so it stands last in the literal.
  const std::string path = "dir/f\x1b";
  const workspace::WorkspaceRecoveryView view{
      .workspace_id = kWorkspace,
      .run_id = kRun,
      .state = workspace::WorkspaceRecoveryState::blocked,
      .kind = workspace::WorkspaceRecoveryKind::restore,
      .operation_id = operation,
      .actor_id = kActor,
      .authoritative_event_id = std::nullopt,
      .checkpoint_id = kCheckpoint,
      .idempotency_key = "key\t1",
      .request_digest = request,
      .legacy_journal = true,
      .blocked_reason = "invalid Workspace state: more than one \"journal\"",
      .path = path,
  };
  // Key and reason stay raw inside the JSON value, since a tab or a quote is escaped when the
  // document is serialized. The path is different: base64 keeps its exact bytes, and display
  // replaces 0x1b by the four characters \x1b.
  EXPECT_EQ(workspace_recovery_json(view),
            json({{"actor_id", kActor.to_string()},
                  {"authoritative_event_id", nullptr},
                  {"blocked_reason", "invalid Workspace state: more than one \"journal\""},
                  {"checkpoint_id", kCheckpoint.to_string()},
                  {"idempotency_key", "key\t1"},
                  {"kind", "restore"},
                  {"legacy_journal", true},
                  {"operation_id", operation.to_string()},
                  {"path", {{"bytes_base64", encoding::base64_encode(path)}, {"display", "dir/f\\x1b"}}},
                  {"request_digest_hex", ab_hex},
                  {"run_id", kRun.to_string()},
                  {"state", "blocked"},
                  {"workspace_id", kWorkspace.to_string()}}));
  // Path and reason are put in quotes here and escaped once more. The path's display form
  // dir/f\x1b has one backslash, which the quoting doubles, so the line shows "dir/f\\x1b"; the
  // quotes around journal each gain a backslash. Without the quoting, a reason containing a
  // separator such as " | " could not be told from the next column.
  EXPECT_EQ(display_workspace_recovery(view),
            "Workspace " + kWorkspace.to_string() + " | recovery=blocked | kind=restore | operation=" +
                operation.to_string() + " | event=null | checkpoint=" + kCheckpoint.to_string() +
                " | path=\"dir/f\\\\x1b\" | legacy=true | reason=\"invalid Workspace state: more than one "
                "\\\"journal\\\"\"");
}

TEST(WorkspaceRecoveryRender, TheOutcomeNamesTheSettledOperation) {
  const auto operation = workspace::workspace_operation_id(kActor, "capture-key");
  // The two flags get opposite values on purpose of the check: were the renderer to swap them,
  // both keys would be wrong. With equal values such a swap would pass unnoticed.
  const workspace::WorkspaceRecoveryOutcome outcome{.kind = workspace::WorkspaceRecoveryKind::capture_record,
                                                    .already_recovered = false,
                                                    .record_reconciled = true,
                                                    .authoritative_event_id = kEvent,
                                                    .checkpoint_id = kCheckpoint,
                                                    .workspace_id = kWorkspace,
                                                    .operation_id = operation};
  // The kind is spelled with its underscore, as the enumerator is. The event and the checkpoint
  // come from different object kinds and payloads, so exchanging their keys fails as well.
  EXPECT_EQ(workspace_recovery_outcome_json(outcome), json({{"already_recovered", false},
                                                            {"authoritative_event_id", kEvent.to_string()},
                                                            {"checkpoint_id", kCheckpoint.to_string()},
                                                            {"kind", "capture_record"},
                                                            {"operation_id", operation.to_string()},
                                                            {"record_reconciled", true},
                                                            {"workspace_id", kWorkspace.to_string()}}));
}

}  // namespace workspace_recovery_render_test
}  // namespace
}  // namespace quorl::cli
