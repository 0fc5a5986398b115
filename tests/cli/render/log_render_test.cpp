// The Event documents and lines: one payload of every semantic type printed
// with exactly its keys, the nulls of absent optional values, the envelope
// and path forms of the mutation payloads, the bounded summary form, and the
// log line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "cli/document_shapes.hpp"
#include "render/log_json.hpp"
#include "render/log_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace log_render_test {

namespace h = quorl::history;
using nlohmann::json;
using test::oid;
using test::typed;

// Each id repeats one fill byte, so an id in a failed comparison can be traced back to its
// constant: 0x11 prints as a run of 1 digits, 0x12 as 1212 and so on. Values of the same type need
// different bytes, because two equal ids would hide a renderer that prints one under the other's
// key.
const id::ObjectId kCheckpoint = oid(id::ObjectKind::Checkpoint, 0x11);
const id::ObjectId kOtherCheckpoint = oid(id::ObjectKind::Checkpoint, 0x12);
const id::ObjectId kEvent = oid(id::ObjectKind::Event, 0x21);
const h::ActorId kActor = typed<h::ActorId>(0x31);
const h::ChangeId kChange = typed<h::ChangeId>(0x41);
const h::ChangeId kOtherChange = typed<h::ChangeId>(0x42);
const h::RunId kRun = typed<h::RunId>(0x51);

// The actor, the key and the digest byte are repeated in the expected mutation object of the value
// table below, so a change to one of them must be made in both places. The call to value() takes
// for granted that make accepts these arguments.
h::MutationEnvelopeV1 envelope() { return h::MutationEnvelopeV1::make(kActor, "key-1", test::filled(0x0f)).value(); }

// The id is the textual prefix followed by 32 equal characters, run through the parser. The
// expected documents call workspace().to_string() instead of spelling the text again, so the
// letter can change without touching them.
workspace::WorkspaceId workspace() {
  return workspace::WorkspaceId::parse("workspace:v1:" + std::string(32, 'a')).value();
}

// One payload of every semantic type, each with its optional values absent
// where the type has any (the cases below fill them).
std::vector<ledger::EventPayloadView> one_of_each() {
  // Both the policy event and the capture event below name this policy.
  const auto policy = typed<capture_policy::CapturePolicyId>(0x61);
  // The order of the entries does not matter to the test that walks them, since it collects their
  // types in a set. A new semantic type needs an entry here as well as a shape under its name;
  // without the entry the count at the end of that test falls short.
  return {
      h::ActorRegistered{kActor},
      h::ChangeCreated{kChange},
      h::RunStarted{kRun},
      h::RunCompleted{kRun, kCheckpoint},
      h::RunFailed{kRun, std::nullopt, std::nullopt},
      h::LeaseAcquired{typed<lease::LeaseId>(0x71)},
      h::LeaseRenewed{typed<lease::LeaseId>(0x71), h::Timestamp{1'700'000'000, 5}},
      h::LeaseReleased{typed<lease::LeaseId>(0x71)},
      h::IntentReserved{typed<intent::IntentReservationId>(0x72)},
      h::IntentReleased{typed<intent::IntentReservationId>(0x72)},
      h::EvidenceAttached{typed<evidence::EvidenceId>(0x73)},
      h::RunCompletedCandidate{kRun, kCheckpoint},
      h::ChangeAccepted{kActor, kChange, kRun, kCheckpoint, std::nullopt},
      h::ChangeRejected{kActor, kChange, std::nullopt},
      h::ChangeSuperseded{kActor, kChange, kOtherChange, std::nullopt},
      h::CapturePolicySet{kRun, workspace(), std::nullopt, policy, std::nullopt, envelope()},
      h::WorkspaceCheckpointCaptured{kRun, workspace(), kCheckpoint, kOtherCheckpoint, policy, {1, 2, 3, 4, 5, 6},
                                     envelope()},
      h::WorkspacePathRestored{kRun, workspace(), kCheckpoint, std::nullopt, "src/a.c", std::nullopt, envelope()},
      h::RationaleAttached{typed<provenance::RationaleId>(0x81), envelope()},
      h::ContextManifestAttached{typed<provenance::ContextManifestId>(0x82), envelope()},
      h::ChangeSelected{typed<provenance::SelectionDecisionId>(0x83), kCheckpoint, std::nullopt, envelope()},
      h::IntegrationRunStarted{kRun, typed<integration::IntegrationPlanId>(0x91), envelope()},
      h::IntegrationApplied{kRun, typed<integration::IntegrationPlanId>(0x91),
                            h::IntegrationApplyOutcome::clean(kCheckpoint), envelope()},
      h::IntegrationConflictsResolved{kRun,
                                      typed<integration::ConflictSetId>(0x92),
                                      kCheckpoint,
                                      {typed<integration::ConflictResolutionId>(0x93),
                                       typed<integration::ConflictResolutionId>(0x94)},
                                      envelope()},
      h::RelationDeclared{relation::RelationDeclarationV1::make(kActor, relation::RelationKind::DependsOn,
                                                                relation::RelationEndpoint::change(kChange),
                                                                relation::RelationEndpoint::change(kOtherChange))
                              .value()},
      h::TagCreated{tag::TagDefinitionV1::make(kActor, "v1", kEvent, kCheckpoint).value()},
  };
}

// This covers the width of the payload renderer, one document per type checked against its shape.
// The exact values of selected types are compared in the table test that follows.
TEST(EventPayloadJson, EverySemanticTypeHasExactlyItsKeys) {
  // A set and not a counter, so two payloads of one type cannot make up for a type that is left
  // out.
  std::set<h::EventType> seen;
  for (const ledger::EventPayloadView& payload : one_of_each()) {
    // The printed name serves twice: it labels a failure with the type being rendered, and it
    // selects the shape the document has to match.
    const std::string type(h::as_str(payload.event_type()));
    SCOPED_TRACE(type);
    seen.insert(payload.event_type());
    EXPECT_TRUE(matches(event_payload_json(payload), test::shapes::event_payload(type)));
  }
  // The loop can only check what one_of_each returns. Comparing the number of distinct types with
  // the full list of event types catches a type that was added to the program but not to the
  // helper.
  EXPECT_EQ(seen.size(), h::kAllEventTypes.size());
}

// Whole documents are compared here, so an extra key, a missing key or a wrong value fails a case.
// An absent optional has to appear as a key holding null; leaving the key out is not the same
// document.
TEST(EventPayloadJson, AbsentValuesAreNullAndPresentOnesPrintTheirForms) {
  const std::string checkpoint = kCheckpoint.to_string();
  const auto policy = typed<capture_policy::CapturePolicyId>(0x61);
  // The two exclude scopes go in as the prefix "build" and then the exact "a.log". The expected
  // document reads them back through request.exclude() by index, so the case asks that they print
  // in the order the request holds them, whatever order make settles on.
  const auto request =
      h::CapturePolicyUpdateRequestV1::make(std::nullopt, {}, {},
                                            {capture_policy::ExcludedScope::prefix("build").value(),
                                             capture_policy::ExcludedScope::exact("a.log").value()},
                                            {})
          .value();
  // Every case whose payload carries envelope() shares this object. The digest goes through
  // encode_hex from the same fill byte, while the key and the version are written out literally.
  const json mutation = {{"actor_id", kActor.to_string()},
                         {"idempotency_key", "key-1"},
                         {"request_digest_hex", id::encode_hex(test::filled(0x0f))},
                         {"version", 1}};
  // In the expected values a braced list of pairs that each start with a string becomes a JSON
  // object. Empty lists are written as json::array() because empty braces would not give an empty
  // array. The restore case shows both path forms: the byte 0x01 in "src/\x01.c" is kept as it is
  // in bytes_base64, while display spells it as a backslash, an x and 01.
  const struct {
    const char* name;
    ledger::EventPayloadView payload;
    json expected;
  } cases[] = {
      {"run failed without result or reason",
       h::RunFailed{kRun, std::nullopt, std::nullopt},
       {{"run_id", kRun.to_string()}, {"result_checkpoint_id", nullptr}, {"reason", nullptr}}},
      {"run failed with both",
       h::RunFailed{kRun, kCheckpoint, std::string("tests \"failed\"")},
       {{"run_id", kRun.to_string()}, {"result_checkpoint_id", checkpoint}, {"reason", "tests \"failed\""}}},
      {"lease renewal carries its Timestamp",
       h::LeaseRenewed{typed<lease::LeaseId>(0x71), h::Timestamp{1'700'000'000, 5}},
       {{"lease_id", typed<lease::LeaseId>(0x71).to_string()},
        {"expires_at", {{"nanoseconds", 5}, {"seconds", 1'700'000'000}}}}},
      {"acceptance with a previous main",
       h::ChangeAccepted{kActor, kChange, kRun, kCheckpoint, kEvent},
       {{"decision_actor_id", kActor.to_string()},
        {"change_id", kChange.to_string()},
        {"candidate_run_id", kRun.to_string()},
        {"target_checkpoint_id", checkpoint},
        {"previous_main_event_id", kEvent.to_string()}}},
      {"policy set without a request still prints the mutation",
       h::CapturePolicySet{kRun, workspace(), std::nullopt, policy, std::nullopt, envelope()},
       {{"run_id", kRun.to_string()},
        {"workspace_id", workspace().to_string()},
        {"previous_capture_policy_id", nullptr},
        {"capture_policy_id", policy.to_string()},
        {"request", nullptr},
        {"mutation", mutation}}},
      {"policy set with a request: empty track list, scopes in the request's order",
       h::CapturePolicySet{kRun, workspace(), policy, policy, request, envelope()},
       {{"run_id", kRun.to_string()},
        {"workspace_id", workspace().to_string()},
        {"previous_capture_policy_id", policy.to_string()},
        {"capture_policy_id", policy.to_string()},
        {"request",
         {{"version", 1},
          {"expected_capture_policy_id", nullptr},
          {"track", json::array()},
          {"untrack", json::array()},
          {"exclude",
           json::array({{{"kind", request.exclude()[0].kind == capture_policy::ScopeKind::Exact ? "exact" : "prefix"},
                         {"path", {{"bytes_base64", encoding::base64_encode(request.exclude()[0].path)},
                                   {"display", request.exclude()[0].path}}}},
                        {{"kind", request.exclude()[1].kind == capture_policy::ScopeKind::Exact ? "exact" : "prefix"},
                         {"path", {{"bytes_base64", encoding::base64_encode(request.exclude()[1].path)},
                                   {"display", request.exclude()[1].path}}}}})},
          {"include", json::array()}}},
        {"mutation", mutation}}},
      {"restore without an entry still prints the path",
       h::WorkspacePathRestored{kRun, workspace(), kCheckpoint, std::nullopt, "src/\x01.c", std::nullopt, envelope()},
       {{"run_id", kRun.to_string()},
        {"workspace_id", workspace().to_string()},
        {"source_checkpoint_id", checkpoint},
        {"capture_policy_id", nullptr},
        {"path", {{"bytes_base64", encoding::base64_encode("src/\x01.c")}, {"display", "src/\\x01.c"}}},
        {"restored_entry", nullptr},
        {"mutation", mutation}}},
      {"conflicted application: only the Conflict Set",
       h::IntegrationApplied{kRun, typed<integration::IntegrationPlanId>(0x91),
                             h::IntegrationApplyOutcome::conflicted(typed<integration::ConflictSetId>(0x92)),
                             envelope()},
       {{"run_id", kRun.to_string()},
        {"integration_plan_id", typed<integration::IntegrationPlanId>(0x91).to_string()},
        {"result_checkpoint_id", nullptr},
        {"conflict_set_id", typed<integration::ConflictSetId>(0x92).to_string()},
        {"mutation", mutation}}},
      {"clean application: only the result",
       h::IntegrationApplied{kRun, typed<integration::IntegrationPlanId>(0x91),
                             h::IntegrationApplyOutcome::clean(kCheckpoint), envelope()},
       {{"run_id", kRun.to_string()},
        {"integration_plan_id", typed<integration::IntegrationPlanId>(0x91).to_string()},
        {"result_checkpoint_id", checkpoint},
        {"conflict_set_id", nullptr},
        {"mutation", mutation}}},
      {"a Relation between two Runs",
       h::RelationDeclared{relation::RelationDeclarationV1::make(kActor, relation::RelationKind::RetryOf,
                                                                 relation::RelationEndpoint::run(kRun),
                                                                 relation::RelationEndpoint::run(typed<h::RunId>(0x52)))
                               .value()},
       {{"relation",
         {{"declaring_actor_id", kActor.to_string()},
          {"kind", "retry_of"},
          {"subject", {{"id", kRun.to_string()}, {"kind", "run"}}},
          {"antecedent", {{"id", typed<h::RunId>(0x52).to_string()}, {"kind", "run"}}}}}}},
      {"a Tag",
       h::TagCreated{tag::TagDefinitionV1::make(kActor, "v1", kEvent, kCheckpoint).value()},
       {{"tag",
         {{"declaring_actor_id", kActor.to_string()},
          {"name", "v1"},
          {"target_main_event_id", kEvent.to_string()},
          {"target_checkpoint_id", checkpoint}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order in which a case writes its keys has no effect, since the json type keeps object
    // keys sorted and compares them by name and value.
    EXPECT_EQ(event_payload_json(c.payload), c.expected);
  }
}

// Builds an Event around any payload, with a fixed id, time and Actor, a Run but no Change. The
// missing Change is what lets the tests below see a null in the heading. The 7 nanoseconds are
// small on purpose of padding: the text line has to fill them up to nine digits.
ledger::EventView view_of(ledger::EventPayloadView payload, std::vector<id::ObjectId> parents) {
  // The initializers in a braced list are evaluated from left to right, so event_type() is read
  // before the last one moves the payload away. Moving the payload any earlier would read the type
  // from a moved-from object.
  return ledger::EventView{kEvent,
                           payload.event_type(),
                           h::Timestamp{1'700'000'123, 7},
                           std::move(parents),
                           kActor,
                           std::nullopt,
                           kRun,
                           std::move(payload)};
}

// The full document is checked first and then serves as the reference for every summary: the
// summary may differ from it in the parents, the payload and the truncation mark, and in nothing
// else.
TEST(EventJson, FullAndSummaryDocumentsShareTheHeadingAndThePayload) {
  // Two different parents make their order visible in the comparison below. The vector is copied
  // into the view, so the summary cases can still use it.
  const std::vector<id::ObjectId> parents = {oid(id::ObjectKind::Event, 0x01), oid(id::ObjectKind::Event, 0x02)};
  const ledger::EventView view = view_of(h::RunStarted{kRun}, parents);
  const json full = event_json(view);
  EXPECT_TRUE(matches(full, test::shapes::event()));
  EXPECT_EQ(full["event_type"], "run_started");
  // The view has no Change, and the key is still expected, holding null.
  EXPECT_EQ(full["change_id"], nullptr);
  EXPECT_EQ(full["parents"], json::array({parents[0].to_string(), parents[1].to_string()}));
  // The outer parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(full["timestamp"], (json{{"nanoseconds", 7}, {"seconds", 1'700'000'123}}));

  // The first two cases have two parents, the third has none. Unexpanded, two parents give no
  // items, returned 0 and total 2, so truncated is true. A root Event with the same flag gives
  // returned 0 and total 0, so truncated is false: the mark says that something was left out, not
  // that expansion was off. The third case also sets the two flags differently, so parents and
  // payload are seen to expand independently.
  const struct {
    const char* name;
    bool expand_parents;
    bool expand_payload;
    std::vector<id::ObjectId> parents;
    json parents_json;
  } cases[] = {
      {"nothing expanded", false, false, parents,
       {{"items", json::array()}, {"returned", 0}, {"total", 2}, {"truncated", true}}},
      {"both expanded", true, true, parents,
       {{"items", full["parents"]}, {"returned", 2}, {"total", 2}, {"truncated", false}}},
      {"a root Event", false, true, {},
       {{"items", json::array()}, {"returned", 0}, {"total", 0}, {"truncated", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload and the final flag are derived from one switch and have to stay opposite: either
    // the payload is there, or the summary says that it was cut.
    const ledger::EventSummaryView summary{
        kEvent,
        view.event_type,
        view.timestamp,
        ledger::SummaryCollection<id::ObjectId>::of(c.parents, c.expand_parents),
        kActor,
        std::nullopt,
        kRun,
        c.expand_payload ? std::optional(view.payload) : std::nullopt,
        !c.expand_payload};
    const json document = event_summary_json(summary);
    EXPECT_TRUE(matches(document, test::shapes::event_summary()));
    EXPECT_EQ(document["parents"], c.parents_json);
    // Exactly one of the two keys may appear. An omitted payload leaves no null behind, unlike an
    // absent optional in the heading.
    EXPECT_EQ(document.contains("payload"), c.expand_payload);
    EXPECT_EQ(document.contains("payload_truncated"), !c.expand_payload);
    // The guard is needed because operator[] on a const json requires the key to exist; it cannot
    // insert a missing one.
    if (c.expand_payload) {
      EXPECT_EQ(document["payload"], full["payload"]);
    }
    // Removing the members that may differ leaves the heading. Erasing a key that is not there
    // does nothing, so the same three calls fit expanded and unexpanded documents.
    json heading = document;
    heading.erase("parents");
    heading.erase("payload");
    heading.erase("payload_truncated");
    // The truncation mark is not erased from the full document, so the comparison would also fail
    // if one turned up there.
    json full_heading = full;
    full_heading.erase("parents");
    full_heading.erase("payload");
    EXPECT_EQ(heading, full_heading);
    // The text line has to be the same for both views in all three cases. As the root case has no
    // parents while the full view has two, the line cannot depend on the parents.
    EXPECT_EQ(display_event_projection_summary(summary), display_event_summary(view));
  }
}

TEST(EventText, TheLineNamesIdsTypeAndTimeWithNullForWhatIsAbsent) {
  const ledger::EventView view = view_of(h::RunStarted{kRun}, {});
  // The time is printed as seconds, a point and nanoseconds padded to nine digits, so {1700000123,
  // 7} becomes 1700000123.000000007. Without the padding it would read as seven tenths of a
  // second.
  EXPECT_EQ(display_event_summary(view), kEvent.to_string() + " | run_started | 1700000123.000000007 | actor=" +
                                             kActor.to_string() + " | change=null | run=" + kRun.to_string());
}

}  // namespace log_render_test
}  // namespace
}  // namespace quorl::cli
