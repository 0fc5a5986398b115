// The "details" of every error variant: member names (renamed fields
// included), JSON types (identifiers as text, absent identifiers as null,
// paths and scopes as objects, counts as numbers, flags as booleans), and {}
// for every variant that reports its values only in its message.
//
// Expected texts name identifiers by tokens: "$run1" is the Run ID whose
// digest is 32 bytes of 0x11, "$ckpt2" the Checkpoint ID of 0x22 bytes, and so
// on; "$ws1" a Workspace ID, "$obs1" an observation fingerprint, "$fp1" a
// conflict fingerprint.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "command/frame.hpp"
#include "error/error.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "lease/scope.hpp"
#include "output/details.hpp"
#include "support/bytes.hpp"
#include "workspace/ids.hpp"

namespace quorl::cli {
namespace {
namespace details_test {

using error::Error;
using nlohmann::json;

// Identities numbered n: every byte 0x11 * n.
std::uint8_t byte_of(int n) { return static_cast<std::uint8_t>(0x11 * n); }
// Byte 0x11 * n prints as the digit n twice, so a digest made here reads as one digit repeated 64
// times: fill(2) is 64 twos. expand() depends on this. Keep n from 1 to 9: 10 would print as the
// letter a, which a token cannot express, and from 16 on the cast to one byte drops the high bits.
id::Digest fill(int n) { return quorl::test::filled(byte_of(n)); }
// Identifiers with the same number share their digest and differ only in kind: ev(1) and ckpt(1)
// print the same digits after different prefixes. A field filled from an identifier of the wrong
// kind therefore shows up in the prefix.
id::ObjectId oid(id::ObjectKind kind, int n) { return quorl::test::oid(kind, byte_of(n)); }
id::ObjectId ev(int n) { return oid(id::ObjectKind::Event, n); }
id::ObjectId ckpt(int n) { return oid(id::ObjectKind::Checkpoint, n); }
id::ObjectId policy(int n) { return oid(id::ObjectKind::CapturePolicy, n); }
template <class T>
T typed(int n) {
  // T cannot be deduced from an int, so callers name it, as in typed<history::ActorId>(1). The
  // short helpers below do this for types used in many rows.
  return quorl::test::typed<T>(byte_of(n));
}
history::RunId run(int n) { return typed<history::RunId>(n); }
history::ChangeId change(int n) { return typed<history::ChangeId>(n); }
integration::ConflictSetId cset(int n) { return typed<integration::ConflictSetId>(n); }
integration::ConflictResolutionId cres(int n) { return typed<integration::ConflictResolutionId>(n); }
// Filled through its byte array rather than from a digest. Its text is also shorter, 32 hex
// digits, which is why expand() handles "$ws" apart from the other tokens.
workspace::WorkspaceId ws(int n) {
  workspace::WorkspaceId w;
  w.bytes.fill(byte_of(n));
  return w;
}
workspace::WorkspaceObservationFingerprint obs(int n) { return {fill(n)}; }
// Wraps the same digest as obs(), but its text has no prefix: "$fp1" stands for 64 bare ones,
// while "$obs1" starts with "workspace-observation:v1:b3:".
integration::ConflictFingerprint fp(int n) { return {fill(n)}; }

// Replaces each "$name<digit>" token with the text of that identifier.
std::string expand(std::string_view text) {
  // Each value is the whole text in front of the digest. std::less<> lets find() take the
  // string_view name directly, without building a string for each token. An identifier type that
  // is new to the expected texts needs an entry here.
  static const std::map<std::string, std::string, std::less<>> kPrefixes = {
      {"ev", "event:v1:b3:"},
      {"ckpt", "checkpoint:v1:b3:"},
      {"run", "run:v1:b3:"},
      {"change", "change:v1:b3:"},
      {"actor", "actor:v1:b3:"},
      {"lease", "lease:v1:b3:"},
      {"intent", "intent:v1:b3:"},
      {"evid", "evidence:v1:b3:"},
      {"rat", "rationale:v1:b3:"},
      {"ctx", "context-manifest:v1:b3:"},
      {"policy", "capture-policy:v1:b3:"},
      {"plan", "integration-plan:v1:b3:"},
      {"cset", "conflict-set:v1:b3:"},
      {"cres", "conflict-resolution:v1:b3:"},
      {"obs", "workspace-observation:v1:b3:"},
      {"fp", ""},
  };
  std::string out;
  // The loop header has no increment because each branch moves `i` itself: by one for an ordinary
  // character, or past the whole token.
  for (std::size_t i = 0; i < text.size();) {
    // JSON punctuation, keys and literal values pass through unchanged, so only a dollar sign has
    // a meaning of its own in an expected text.
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    // The name is the run of lower-case letters after the dollar sign, and the character that ends
    // the run is taken as the digit. In "$ckpt2" the name is "ckpt" and `j` stops at the 2.
    std::size_t j = i + 1;
    while (j < text.size() && std::islower(static_cast<unsigned char>(text[j]))) ++j;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    // at() throws when the text ends right after the name, so a token without its digit fails the
    // test instead of reading past the end.
    const char digit = text.at(j);
    if (name == "ws") {
      out += "workspace:v1:" + std::string(32, digit);
    } else {
      auto found = kPrefixes.find(name);
      // A misspelt token is reported by name and adds nothing to the output; the scan then goes
      // on, so the comparison that follows fails as well.
      if (found == kPrefixes.end()) ADD_FAILURE() << "unknown token $" << name;
      else out += found->second + std::string(64, digit);
    }
    // One digit belongs to a token. "$run12" would be Run 1 followed by a literal 2.
    i = j + 1;
  }
  return out;
}

// Pairs an error, built by its own factory, with the exact text its details must dump to.
struct Case {
  Error error;
  std::string expected;  // compact JSON with tokens
};

TEST(FailureDetails, EveryVariantGivesItsDocumentedDetails) {
  // These two path objects recur in several rows. A path is given twice, as base64 of its raw
  // bytes and as readable text: the three bytes of "src" make four base64 characters, with no
  // padding.
  const std::string src = R"({"bytes_base64":"c3Jj","display":"src"})";
  const std::string reserved = R"({"bytes_base64":"LnF1b3Js","display":".quorl"})";
  // Keys must be written in byte order and without spaces, because the comparison is with dump(),
  // and nlohmann's default object keeps its keys sorted. Where a factory takes two identifiers of
  // one type they get different numbers, such as ev(1) expected and ev(2) actual, so swapped
  // fields are noticed. Several variants have a second row, for an absent identifier that must
  // appear as null or for the other value of a flag.
  const Case cases[] = {
      {Error::repository_not_found("/repo"), "{}"},
      {Error::repository_already_exists("/repo"), "{}"},
      {Error::invalid_repository("/repo", "no format"), "{}"},
      {Error::unsupported_repository_format(9), "{}"},
      {Error::repository_upgrade_required(1, 2), "{}"},
      {Error::invalid_object_id("blob:x", "bad"), "{}"},
      {Error::object_not_found(oid(id::ObjectKind::Blob, 1)), "{}"},
      {Error::object_type_mismatch(oid(id::ObjectKind::Blob, 1), id::ObjectKind::Tree, id::ObjectKind::Blob), "{}"},
      {Error::object_corrupt(oid(id::ObjectKind::Blob, 1), "bad"), "{}"},
      {Error::unsupported_object_format("bad"), "{}"},
      {Error::invalid_tree("bad"), "{}"},
      {Error::invalid_checkpoint("bad"), "{}"},
      {Error::invalid_capture_policy("bad"), "{}"},
      {Error::capture_policy_not_found(policy(1)), R"({"capture_policy_id":"$policy1"})"},
      {Error::payload_too_large(10, 5), "{}"},
      {Error::unsupported_file_type("/x"), "{}"},
      {Error::source_changed("/x"), "{}"},
      {Error::invalid_path("/x", "bad"), "{}"},
      {Error::reserved_source_path(".quorl"), R"({"path":)" + reserved + "}"},
      {Error::unsupported_source_checkpoint(ckpt(1), ".quorl"),
       R"({"checkpoint_id":"$ckpt1","path":)" + reserved + "}"},
      {Error::destination_exists("/x"), "{}"},
      {Error::unsafe_destination("/x", "bad"), "{}"},
      {Error::working_copy_not_attached(), "{}"},
      {Error::working_copy_dirty(ckpt(1)), R"({"applied_checkpoint_id":"$ckpt1"})"},
      {Error::working_copy_main_conflict(ev(1), std::nullopt),
       R"({"actual_main_event_id":null,"expected_main_event_id":"$ev1"})"},
      {Error::working_copy_main_conflict(ev(1), ev(2)),
       R"({"actual_main_event_id":"$ev2","expected_main_event_id":"$ev1"})"},
      {Error::working_copy_target_mismatch(ev(1), ckpt(1), ckpt(2)),
       R"({"actual_checkpoint_id":"$ckpt2","main_event_id":"$ev1","requested_checkpoint_id":"$ckpt1"})"},
      {Error::working_copy_recovery_required(), "{}"},
      {Error::invalid_working_copy("torn"), R"({"reason":"torn"})"},
      {Error::working_copy_foreign_mount_conflict("mnt/usb", 2049, ckpt(1)),
       R"({"device":2049,"path":{"bytes_base64":"bW50L3VzYg==","display":"mnt/usb"},"target_checkpoint_id":"$ckpt1"})"},
      {Error::canonical_workspace_not_applied(ws(1), run(1), ev(1), ckpt(1)),
       R"({"current_main_checkpoint_id":"$ckpt1","current_main_event_id":"$ev1","run_id":"$run1","workspace_id":"$ws1"})"},
      {Error::invalid_argument("limit is 0"), "{}"},
      {Error::unsupported_query_version(2, 1), "{}"},
      {Error::invalid_query_selector("bad"), "{}"},
      {Error::query_limit_exceeded("limit", 5, 4), "{}"},
      {Error::query_cursor_invalid("bad"), "{}"},
      {Error::query_cursor_mismatch(), "{}"},
      {Error::query_budget_exceeded(7, 6), "{}"},
      {Error::drift_checkpoint_not_associated(run(1), ckpt(1)), "{}"},
      {Error::actor_not_found(typed<history::ActorId>(1)), "{}"},
      {Error::change_not_found(change(1)), "{}"},
      {Error::change_already_terminal(change(1), "accepted"), R"({"change_id":"$change1","status":"accepted"})"},
      {Error::run_not_found(run(1)), "{}"},
      {Error::run_already_terminal(run(1), "failed"), "{}"},
      {Error::run_not_candidate(run(1)), R"({"run_id":"$run1"})"},
      {Error::candidate_change_mismatch(change(1), run(1), change(2)),
       R"({"candidate_change_id":"$change2","change_id":"$change1","run_id":"$run1"})"},
      {Error::ref_update_conflict(run(1), std::nullopt, std::nullopt, ckpt(2)),
       R"({"candidate_checkpoint_id":"$ckpt2","candidate_run_id":"$run1","current_checkpoint_id":null,"current_event_id":null})"},
      {Error::ref_update_conflict(run(1), ev(1), ckpt(1), ckpt(2)),
       R"({"candidate_checkpoint_id":"$ckpt2","candidate_run_id":"$run1","current_checkpoint_id":"$ckpt1","current_event_id":"$ev1"})"},
      {Error::invalid_change_successor(change(1), change(2), "cycle"),
       R"({"change_id":"$change1","reason":"cycle","successor_change_id":"$change2"})"},
      {Error::canonical_ref_not_found(), R"({"name":"main"})"},
      {Error::tag_not_found("v1"), R"({"name":"v1"})"},
      {Error::tag_already_exists("v1", ev(1)), R"({"name":"v1","tag_event_id":"$ev1"})"},
      {Error::tag_main_conflict(ev(1), ev(2)), R"({"actual_main_event_id":"$ev2","expected_main_event_id":"$ev1"})"},
      {Error::tag_main_conflict(ev(1), std::nullopt),
       R"({"actual_main_event_id":null,"expected_main_event_id":"$ev1"})"},
      {Error::explain_unsupported_path_kind("link", ckpt(1), "symlink"),
       R"({"checkpoint_id":"$ckpt1","kind":"symlink","path":{"bytes_base64":"bGluaw==","display":"link"}})"},
      {Error::lease_not_found(typed<lease::LeaseId>(1)), R"({"lease_id":"$lease1"})"},
      {Error::lease_conflict(typed<lease::LeaseId>(1), run(2), lease::LeaseScope::prefix("src").value()),
       R"({"lease_id":"$lease1","run_id":"$run2","scope":{"kind":"prefix","path":)" + src + "}}"},
      {Error::lease_not_active(typed<lease::LeaseId>(1), "expired"), R"({"lease_id":"$lease1","status":"expired"})"},
      {Error::intent_reservation_not_found(typed<intent::IntentReservationId>(1)),
       R"({"intent_reservation_id":"$intent1"})"},
      {Error::intent_reservation_not_active(typed<intent::IntentReservationId>(1), "released"),
       R"({"intent_reservation_id":"$intent1","status":"released"})"},
      {Error::evidence_not_found(typed<evidence::EvidenceId>(1)), R"({"evidence_id":"$evid1"})"},
      {Error::rationale_not_found(typed<provenance::RationaleId>(1)), R"({"rationale_id":"$rat1"})"},
      {Error::context_manifest_not_found(typed<provenance::ContextManifestId>(1)),
       R"({"context_manifest_id":"$ctx1"})"},
      {Error::invalid_source_anchor("bad"), R"({"reason":"bad"})"},
      {Error::selection_decision_not_found(ev(1)), R"({"acceptance_event_id":"$ev1"})"},
      {Error::selection_candidate_unavailable(run(1), "gone"), R"({"reason":"gone","run_id":"$run1"})"},
      {Error::selection_reference_unavailable("head", "gone"), R"({"reason":"gone","reference":"head"})"},
      {Error::integration_plan_not_found(typed<integration::IntegrationPlanId>(1)),
       R"({"integration_plan_id":"$plan1"})"},
      {Error::run_not_integration(run(1)), R"({"run_id":"$run1"})"},
      {Error::integration_main_conflict(ev(1), std::nullopt),
       R"({"actual_main_event_id":null,"expected_main_event_id":"$ev1"})"},
      {Error::integration_source_unavailable(change(1), run(1), "gone"),
       R"({"change_id":"$change1","reason":"gone","run_id":"$run1"})"},
      {Error::integration_state_conflict(run(1), ev(1), std::nullopt),
       R"({"actual_event_id":null,"expected_event_id":"$ev1","run_id":"$run1"})"},
      {Error::integration_workspace_mismatch(run(1), ws(1), "other"),
       R"({"reason":"other","run_id":"$run1","workspace_id":"$ws1"})"},
      {Error::integration_result_mismatch(run(1), ckpt(1), "bad"),
       R"({"checkpoint_id":"$ckpt1","reason":"bad","run_id":"$run1"})"},
      {Error::conflict_set_not_found(cset(1)), R"({"conflict_set_id":"$cset1"})"},
      {Error::conflict_resolution_not_found(cres(1)), R"({"conflict_resolution_id":"$cres1"})"},
      {Error::conflict_already_resolved(cset(1), fp(1), cres(1)),
       R"({"conflict_set_id":"$cset1","fingerprint":"$fp1","resolution_id":"$cres1"})"},
      {Error::conflict_fingerprint_mismatch(fp(1), fp(2)),
       R"({"actual_fingerprint":"$fp2","expected_fingerprint":"$fp1"})"},
      {Error::conflict_resolution_mismatch(cres(1), cset(1), "bad"),
       R"({"conflict_set_id":"$cset1","reason":"bad","resolution_id":"$cres1"})"},
      {Error::integration_unresolved(run(1), cset(1), 3),
       R"({"conflict_set_id":"$cset1","run_id":"$run1","unresolved_count":3})"},
      {Error::invalid_evidence_checkpoint(run(1), ckpt(1), ckpt(2)),
       R"({"base_checkpoint_id":"$ckpt1","checkpoint_id":"$ckpt2","run_id":"$run1"})"},
      {Error::invalid_workspace_id("workspace:x", "bad"), "{}"},
      {Error::workspace_not_found(ws(1)), R"({"workspace_id":"$ws1"})"},
      {Error::workspace_already_exists(run(1), ws(1)), R"({"run_id":"$run1","workspace_id":"$ws1"})"},
      {Error::workspace_dirty(ws(1), ckpt(1)), R"({"last_checkpoint_id":"$ckpt1","workspace_id":"$ws1"})"},
      {Error::capture_policy_conflict(ws(1), policy(1), policy(2)),
       R"({"actual_policy_id":"$policy2","expected_policy_id":"$policy1","workspace_id":"$ws1"})"},
      {Error::workspace_observation_changed(ws(1), obs(1), obs(2)),
       R"({"actual_observation":"$obs2","expected_observation":"$obs1","workspace_id":"$ws1"})"},
      // Bytes that are not UTF-8 stay exact in "bytes_base64"; only "display" escapes.
      {Error::path_not_tracked(ws(1), "bad\xff"),
       R"({"path":{"bytes_base64":"YmFk/w==","display":"bad\\xff"},"workspace_id":"$ws1"})"},
      {Error::path_excluded(ws(1), "build/out", "build", true),
       R"({"matching_scope":{"bytes_base64":"YnVpbGQ=","display":"build"},"path":{"bytes_base64":"YnVpbGQvb3V0","display":"build/out"},"prefix_scope":true,"workspace_id":"$ws1"})"},
      {Error::path_excluded(ws(1), "build", "build", false),
       R"({"matching_scope":{"bytes_base64":"YnVpbGQ=","display":"build"},"path":{"bytes_base64":"YnVpbGQ=","display":"build"},"prefix_scope":false,"workspace_id":"$ws1"})"},
      {Error::restore_would_overwrite_untracked(ws(1), "src"), R"({"path":)" + src + R"(,"workspace_id":"$ws1"})"},
      {Error::idempotency_key_conflict(typed<history::ActorId>(1), "k1"),
       R"({"actor_id":"$actor1","idempotency_key":"k1"})"},
      {Error::repository_idempotency_key_conflict("k1"), R"({"idempotency_key":"k1"})"},
      {Error::operation_not_found(ev(1)), R"({"operation_id":"$ev1"})"},
      {Error::operation_not_restorable(ev(1), "bad"), R"({"operation_id":"$ev1","reason":"bad"})"},
      {Error::operation_not_compensatable(ev(1), "bad"), R"({"operation_id":"$ev1","reason":"bad"})"},
      {Error::operation_recovery_required("local-operation:v1:b3:ab"),
       R"({"operation_id":"local-operation:v1:b3:ab"})"},
      {Error::invalid_workspace_parent(ws(1), run(1), ckpt(1), ckpt(2)),
       R"({"base_checkpoint_id":"$ckpt1","parent_checkpoint_id":"$ckpt2","run_id":"$run1","workspace_id":"$ws1"})"},
      {Error::invalid_workspace(ws(1), "bad"), "{}"},
      {Error::invalid_run_result(run(1), ckpt(1), "bad"), "{}"},
      {Error::invalid_history(ev(1), "bad"), "{}"},
      {Error::index_corrupt("/repo/.quorl/index.db", "bad"), "{}"},
      {Error::io("open", "/x", error::OsError::from_errno(ENOENT)), "{}"},
  };

  // A set, because some variants have more than one row; it counts distinct variants, not rows.
  std::set<error::Variant> covered;
  for (const Case& c : cases) {
    covered.insert(c.error.variant());
    // Comparing text checks types as well as values: 3 differs from "3", and null from a missing
    // key. dump() also throws on a string that is not UTF-8, so the row with the path "bad\xff"
    // passes only if its "display" has been escaped. The error's code is printed to identify the
    // failing row.
    EXPECT_EQ(error_details(c.error).dump(), expand(c.expected)) << c.error.code();
    // The core failure carries the same details.
    EXPECT_EQ(Failure(c.error).details(), error_details(c.error)) << c.error.code();
  }
  // Makes the table complete: a variant added to the error type without a row here fails this
  // line. Only the numbers are compared, so the failure does not name the variant that is missing.
  EXPECT_EQ(covered.size(), error::kVariantCount);
}

TEST(FailureDetails, TextFieldsEnterTheDocumentAsUtf8) {
  // An argument echoed back in an error may hold any bytes; the document
  // shows them with replacement characters so it can still be written.
  const json details = error_details(Error::tag_not_found("v\xff"));
  // The one ill-formed byte becomes U+FFFD, the three bytes EF BF BD, and the valid "v" before it
  // stays. Unlike a path, which keeps its exact bytes in base64, a name treated this way cannot be
  // turned back into what was typed. The string is read with get(), so the check does not depend
  // on how a writer would escape it.
  EXPECT_EQ(details.at("name").get<std::string>(), "v\xEF\xBF\xBD");
}

TEST(FailureDetails, IntegrityAndCommandLineFailuresCarryTheirOwnDocuments) {
  const json report = {{"ok", false}, {"issues", json::array({{{"kind", "corrupt_object"}}})}};
  // No code or message is passed in, so the two checked below come from Failure itself. The
  // report's "issues" array and the separate list both hold one entry, matching the 1 in the
  // expected message.
  const Failure integrity = Failure::integrity(report, {{"CorruptObject", "bad"}});
  // The report becomes the details as it stands, "ok" included, without a wrapping object or
  // renamed members.
  EXPECT_EQ(integrity.details(), report);
  EXPECT_EQ(integrity.code(), "INTEGRITY_CHECK_FAILED");
  EXPECT_EQ(integrity.message(), "repository integrity check failed with 1 issue(s)");

  const json own = {{"schema", "nope"}};
  // Here the caller supplies code, message and details, and the checks below expect the three back
  // unchanged.
  const Failure cli = Failure::command_line("SCHEMA_NOT_FOUND", "no schema", own);
  EXPECT_EQ(cli.details(), own);
  EXPECT_EQ(cli.code(), "SCHEMA_NOT_FOUND");
  EXPECT_EQ(cli.message(), "no schema");
}

TEST(FailureDetails, WorkingCopyFailureGainsTheOperationIdentity) {
  // It contains no dollar sign, so expand() copies it as it is when it is joined into an expected
  // text. Its 64 letters a cannot be confused with the 64 ones of ev(1), which makes it plain in
  // the last row which identity went under which key.
  const std::string wc = "working-copy-operation:v1:b3:" + std::string(64, 'a');
  // Holds a Failure rather than an Error, since that is what the function under test takes and
  // what its result is compared with.
  struct Row {
    Failure failure;
    std::string expected;
  };
  // The rows cover details that already have members, empty details, and details that already use
  // the key "operation_id". In the last case overwriting the key would lose the operation that was
  // asked about, so the added identity goes under a second key. As above, the keys are written in
  // sorted order.
  const Row rows[] = {
      // No operation of its own: the working-copy operation becomes "operation_id".
      {Failure(Error::working_copy_dirty(ckpt(1))),
       R"({"applied_checkpoint_id":"$ckpt1","operation_id":")" + wc + R"("})"},
      {Failure(Error::invalid_argument("x")), R"({"operation_id":")" + wc + R"("})"},
      // An Operation failure keeps its own and gains "requested_operation_id".
      {Failure(Error::operation_not_found(ev(1))),
       R"({"operation_id":"$ev1","requested_operation_id":")" + wc + R"("})"},
  };
  for (const Row& row : rows) {
    // The row is const and is read again below, so the relabelled failure has to be a separate
    // value.
    const Failure relabelled = working_copy_operation_failure(row.failure, wc);
    // The form is CommandLine even though the rows are built from an Error. Code and message must
    // survive the change, so what a caller sees differs only in the form and the added member.
    EXPECT_EQ(relabelled.form(), Failure::Form::CommandLine);
    EXPECT_EQ(relabelled.code(), row.failure.code());
    EXPECT_EQ(relabelled.message(), row.failure.message());
    // The whole object is compared, so a member that is lost, renamed or added beyond the
    // operation identity fails the row.
    EXPECT_EQ(relabelled.details().dump(), expand(row.expected));
  }
}

}  // namespace details_test
}  // namespace
}  // namespace quorl::cli
