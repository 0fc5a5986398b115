// What the Event constructor refuses: the parent rules, each payload rule and
// each wire-form rule, with the complete message of the first broken rule.
// The decoder runs the same constructor (event_codec_test.cpp shows a few of
// these refusals arriving through stored bytes).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"
#include "support/bytes.hpp"

namespace quorl {
namespace {
namespace event_validation_test {

using namespace history;
using id::ObjectId;
using id::ObjectKind;
using test::filled;
using test::oid;
using test::typed;

// All zeros will do, as nothing in this test looks at encoded bytes or identities.
const Nonce kNonce{};
// Nanoseconds of zero are within range, so a refusal comes from the parents or payload under test.
// The one row about the Event's own time passes a different Timestamp.
const Timestamp kTime{1'700'000'000, 0};
const workspace::WorkspaceId kWorkspace{};
// The mismatch rows near the end of the payload table each change one of these three values: the
// Actor 'O', the key "op-1" or the request digest 'Q'.
const OperationEnvelopeV1 kOperation =
    OperationEnvelopeV1::make(typed<ActorId>('O'), "op-1", filled('Q'), std::nullopt).value();
// Agrees with kOperation in all three values, so a payload that carries it can be wrapped without
// tripping the mutation check, and a wrapped row fails for the reason it names.
const MutationEnvelopeV1 kMutation = MutationEnvelopeV1::make(typed<ActorId>('O'), "op-1", filled('Q')).value();

// Turns a result into one string, which lets accepted and refused inputs share a table and a
// single comparison. It works for any Result because the value itself is not looked at.
template <class T>
std::string outcome(const Result<T>& r) {
  // error() is read only on the failing branch; a successful result has none to give.
  return r ? "ok" : r.error().message();
}
// Nonce, time and the empty parent list are all acceptable, so whatever message comes back is
// about the payload.
std::string build(const EventPayload& payload) { return outcome(Event::make(kNonce, kTime, {}, payload)); }
// Checks nothing itself: a nested wrapper or an invalid effect can be built here, and the refusal
// comes later from Event::make. That is what allows the table to hold such payloads as plain
// values.
OperationCommitted wrap(EventPayload effect) { return OperationCommitted{kOperation, std::move(effect)}; }

TEST(EventValidation, ParentRules) {
  const ActorRegistered payload{typed<ActorId>('a')};
  // Gives n distinct parents in ascending order by writing the index into the first two digest
  // bytes, high byte first. Index 255 becomes 00 ff and 256 becomes 01 00. Distinct digests
  // matter, since a repeat would be refused as a duplicate and hide the count check.
  const auto parents = [](int n) {
    std::vector<ObjectId> out;
    for (int i = 0; i < n; ++i) {
      digest::Digest d{};
      d[0] = static_cast<std::uint8_t>(i >> 8);
      d[1] = static_cast<std::uint8_t>(i);
      out.push_back(ObjectId{ObjectKind::Event, d});
    }
    return out;
  };
  // Both sides of the limit: 1024 passes and, on the next line, 1025 is refused with the count in
  // the message.
  EXPECT_EQ(outcome(Event::make(kNonce, kTime, parents(1024), payload)), "ok");
  EXPECT_EQ(outcome(Event::make(kNonce, kTime, parents(1025), payload)),
            "invalid argument: Event has 1025 parents; maximum is 1024");

  const ObjectId a = oid(ObjectKind::Event, 'a'), b = oid(ObjectKind::Event, 'b');
  // Unsorted parents are put in order, not refused. The decoder is stricter: it rejects descending
  // digests in stored bytes, which keeps one encoding per Event.
  const auto sorted = Event::make(kNonce, kTime, {b, a}, payload);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->parents(), (std::vector<ObjectId>{a, b}));
  // The two copies of b are apart as given and become neighbours only once sorted, as a, b, b. A
  // check of neighbours made before sorting would miss them.
  EXPECT_EQ(outcome(Event::make(kNonce, kTime, {b, a, b}, payload)),
            "invalid argument: duplicate parent Event");
  // Already in order, as decoded parents come: the repeat is still refused.
  EXPECT_EQ(outcome(Event::make(kNonce, kTime, {a, b, b}, payload)),
            "invalid argument: duplicate parent Event");

  // The kind check runs over every parent before duplicates are looked for.
  const ObjectId checkpoint = oid(ObjectKind::Checkpoint, 'c');
  // Breaks two rules at once, a repeated Event and a Checkpoint among the parents. The expected
  // error names the Checkpoint although it comes last, which fixes the order of the two checks.
  const auto mixed = Event::make(kNonce, kTime, {a, a, checkpoint}, payload);
  ASSERT_FALSE(mixed);
  // A wrong kind among the parents has an error variant of its own, and its text lacks the
  // "invalid argument:" start. Wrong kinds inside a payload are reported with that start, as the
  // table below shows.
  EXPECT_EQ(mixed.error().variant(), error::Variant::ObjectTypeMismatch);
  EXPECT_EQ(mixed.error().message(),
            "object " + checkpoint.to_string() + " has type checkpoint, expected event");

  // A timestamp the decoder would refuse is refused before it is written.
  EXPECT_EQ(outcome(Event::make(kNonce, Timestamp{0, 1'000'000'000}, {}, payload)),
            "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000");
}

TEST(EventValidation, PayloadAndWireRules) {
  const auto run = typed<RunId>('r');
  const auto checkpoint = oid(ObjectKind::Checkpoint, 'k');
  const auto tree = oid(ObjectKind::Tree, 't');
  const auto event = oid(ObjectKind::Event, 'v');
  const auto actor = typed<ActorId>('a');
  const auto change = typed<ChangeId>('c');
  // Fills the digest with the character, so '1' sorts before '2' and the rows can state an order
  // by the letters they pass.
  const auto resolution = [](char c) { return typed<integration::ConflictResolutionId>(c); };
  // Keeps the ids exactly as given. Unlike parents, they are not sorted by the constructor, so
  // {'2', '1'} is refused and the caller has to supply them in ascending order.
  const auto resolved = [&](ObjectId result, std::vector<integration::ConflictResolutionId> ids) {
    return IntegrationConflictsResolved{run, typed<integration::ConflictSetId>('f'), result, std::move(ids),
                                        kMutation};
  };
  // Leaving out the policy gives the bare form. The wire-form rows then turn this round: they pass
  // a policy without a wrapper, or use a wrapper without a policy, and each is refused.
  const auto restore = [&](std::string path, std::optional<RestoredPathEntry> entry,
                           std::optional<capture_policy::CapturePolicyId> policy = std::nullopt) {
    return WorkspacePathRestored{run, kWorkspace, checkpoint, policy, std::move(path), entry, kMutation};
  };
  const auto request = CapturePolicyUpdateRequestV1::make(std::nullopt, {"src"}, {}, {}, {}).value();
  // Without a request this is right for the bare form, so wrapping it is what breaks the rule. The
  // copy below gains a request, and for that one staying bare is the error.
  const CapturePolicySet policy_set{
      run, kWorkspace, std::nullopt, typed<capture_policy::CapturePolicyId>('P'), std::nullopt, kMutation};
  CapturePolicySet policy_set_with_request = policy_set;
  policy_set_with_request.update_request = request;
  // Varies the mutation alone, so the three mismatch rows differ from an acceptable wrapped
  // selection in one envelope value each.
  const auto selected = [&](MutationEnvelopeV1 mutation) {
    return ChangeSelected{typed<provenance::SelectionDecisionId>('d'), checkpoint, std::nullopt,
                          std::move(mutation)};
  };
  // Valid by itself, as is the tag below. Each appears twice in the table, refused bare and
  // accepted wrapped, which shows that the wrapper alone decides.
  const auto relation =
      relation::RelationDeclarationV1::make(actor, relation::RelationKind::DependsOn,
                                            relation::RelationEndpoint::change(change),
                                            relation::RelationEndpoint::change(typed<ChangeId>('d')))
          .value();
  const auto tag = tag::TagDefinitionV1::make(actor, "v1", event, checkpoint).value();
  // Each string is exactly at a limit: 65,536 bytes for a Run failure reason, 4,096 for the reason
  // of a Change decision. Rows add one "x" to go over, giving 65537 and 4097 in the messages.
  // Parentheses are needed, as braces would make a two-character string.
  const std::string reason_65536(65'536, 'x'), reason_4096(4096, 'x');

  // Holds the payload, not a built Event, because most of these could not become one. The
  // comparison with "ok" or the whole message happens in the loop.
  struct Case {
    const char* name;
    EventPayload payload;
    std::string expected;  // "ok" or the complete message
  };
  // Where a row breaks more than one rule, its text fixes which is checked first. The 4,097
  // Conflict Resolutions are all the same id, so they are unsorted too, yet the count is what gets
  // reported. The "invalid effect" row shows a wrapped payload held to the same rule, with the
  // same message, as the bare one in the first row.
  const Case cases[] = {
      {"run result is a Tree", RunCompleted{run, tree},
       "invalid argument: Run result Checkpoint is tree, expected checkpoint"},
      {"candidate result is a Tree", RunCompletedCandidate{run, tree},
       "invalid argument: Run result Checkpoint is tree, expected checkpoint"},
      {"failed Run with nothing", RunFailed{run, std::nullopt, std::nullopt}, "ok"},
      {"failed Run result is a Blob", RunFailed{run, oid(ObjectKind::Blob, 'b'), std::nullopt},
       "invalid argument: Run result Checkpoint is blob, expected checkpoint"},
      {"failure reason at its maximum", RunFailed{run, checkpoint, reason_65536}, "ok"},
      {"failure reason over its maximum", RunFailed{run, checkpoint, reason_65536 + "x"},
       "invalid argument: Run failure reason is 65537 UTF-8 bytes; maximum is 65536"},
      {"empty failure reason", RunFailed{run, std::nullopt, ""},
       "invalid argument: Run failure reason must not be empty"},
      {"failure reason not UTF-8", RunFailed{run, std::nullopt, "\xc3"},
       "invalid argument: Run failure reason is not UTF-8"},
      {"lease expiration nanoseconds", LeaseRenewed{typed<lease::LeaseId>('l'), Timestamp{0, 1'000'000'000}},
       "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000"},
      {"accepted target is a Tree", ChangeAccepted{actor, change, run, tree, std::nullopt},
       "invalid argument: accepted Change target Checkpoint is tree, expected checkpoint"},
      {"accepted previous main is a Checkpoint", ChangeAccepted{actor, change, run, checkpoint, checkpoint},
       "invalid argument: previous canonical main Event is checkpoint, expected event"},
      {"rejection reason at its maximum", ChangeRejected{actor, change, reason_4096}, "ok"},
      {"rejection reason over its maximum", ChangeRejected{actor, change, reason_4096 + "x"},
       "invalid argument: Change decision reason is 4097 UTF-8 bytes; maximum is 4096"},
      {"supersession reason over its maximum",
       ChangeSuperseded{actor, change, typed<ChangeId>('s'), reason_4096 + "x"},
       "invalid argument: Change decision reason is 4097 UTF-8 bytes; maximum is 4096"},
      {"empty supersession reason", ChangeSuperseded{actor, change, typed<ChangeId>('s'), ""},
       "invalid argument: Change decision reason must not be empty"},
      {"captured Checkpoint is a Tree",
       WorkspaceCheckpointCaptured{
           run, kWorkspace, tree, checkpoint, typed<capture_policy::CapturePolicyId>('P'), {}, kMutation},
       "invalid argument: captured Checkpoint is tree, expected checkpoint"},
      {"captured parent is a Tree",
       WorkspaceCheckpointCaptured{
           run, kWorkspace, checkpoint, tree, typed<capture_policy::CapturePolicyId>('P'), {}, kMutation},
       "invalid argument: captured Checkpoint parent is tree, expected checkpoint"},
      {"restore source is a Tree",
       WorkspacePathRestored{run, kWorkspace, tree, std::nullopt, "a", std::nullopt, kMutation},
       "invalid argument: restore source Checkpoint is tree, expected checkpoint"},
      {"empty restored path", restore("", std::nullopt),
       "invalid argument: Capture Policy path must not be empty"},
      {"restored path under .quorl", restore(".quorl/x", std::nullopt),
       "invalid argument: top-level `.quorl` is reserved"},
      {"executable restored directory",
       restore("a", RestoredPathEntry{object::EntryKind::Directory, true, tree}),
       "invalid argument: restored directory entry cannot carry the executable flag"},
      {"selected target is a Tree",
       ChangeSelected{typed<provenance::SelectionDecisionId>('d'), tree, std::nullopt, kMutation},
       "invalid argument: selected target Checkpoint is tree, expected checkpoint"},
      {"selected previous main is a Run",
       ChangeSelected{typed<provenance::SelectionDecisionId>('d'), checkpoint, run.id(), kMutation},
       "invalid argument: previous canonical main Event is run, expected event"},
      {"clean Integration result is a Tree",
       IntegrationApplied{run, typed<integration::IntegrationPlanId>('p'), IntegrationApplyOutcome::clean(tree),
                          kMutation},
       "invalid argument: clean Integration result Checkpoint is tree, expected checkpoint"},
      {"resolved result is a Tree", resolved(tree, {resolution('1')}),
       "invalid argument: resolved Integration result Checkpoint is tree, expected checkpoint"},
      {"no Conflict Resolution", resolved(checkpoint, {}),
       "invalid argument: resolved Integration must reference at least one Conflict Resolution"},
      {"4,097 Conflict Resolutions", resolved(checkpoint, std::vector(4097, resolution('1'))),
       "invalid argument: resolved Integration references 4097 Conflict Resolutions; maximum is 4096"},
      {"repeated Conflict Resolution", resolved(checkpoint, {resolution('1'), resolution('1')}),
       "invalid argument: Integration Conflict Resolution IDs are not strictly sorted by digest"},
      {"descending Conflict Resolutions", resolved(checkpoint, {resolution('2'), resolution('1')}),
       "invalid argument: Integration Conflict Resolution IDs are not strictly sorted by digest"},
      // Wire forms.
      {"bare policy with a request", policy_set_with_request,
       "invalid argument: legacy Capture Policy Event cannot carry a native update request"},
      {"wrapped policy without a request", wrap(policy_set),
       "invalid argument: native Capture Policy Operation is missing its canonical update request"},
      {"bare restore with a policy", restore("a", std::nullopt, typed<capture_policy::CapturePolicyId>('P')),
       "invalid argument: legacy Workspace restore Event cannot carry a native Capture Policy ID"},
      {"wrapped restore without a policy", wrap(restore("a", std::nullopt)),
       "invalid argument: native Workspace restore Operation is missing its Capture Policy ID"},
      {"bare relation", RelationDeclared{relation},
       "invalid argument: Relation declarations require an OperationCommitted wrapper"},
      {"wrapped relation", wrap(RelationDeclared{relation}), "ok"},
      {"bare tag", TagCreated{tag}, "invalid argument: Tag creation requires an OperationCommitted wrapper"},
      {"wrapped tag", wrap(TagCreated{tag}), "ok"},
      // The wrapper.
      {"wrapper inside a wrapper", wrap(wrap(ActorRegistered{actor})),
       "invalid argument: OperationCommitted Event effects cannot be nested"},
      {"invalid effect", wrap(RunCompleted{run, tree}),
       "invalid argument: Run result Checkpoint is tree, expected checkpoint"},
      {"effect mutation of another Actor",
       wrap(selected(MutationEnvelopeV1::make(actor, "op-1", filled('Q')).value())),
       "invalid argument: OperationCommitted effect mutation does not match its operation envelope"},
      {"effect mutation with another key",
       wrap(selected(MutationEnvelopeV1::make(typed<ActorId>('O'), "op-2", filled('Q')).value())),
       "invalid argument: OperationCommitted effect mutation does not match its operation envelope"},
      {"effect mutation of another request",
       wrap(selected(MutationEnvelopeV1::make(typed<ActorId>('O'), "op-1", filled('R')).value())),
       "invalid argument: OperationCommitted effect mutation does not match its operation envelope"},
      {"effect without a mutation", wrap(ActorRegistered{actor}), "ok"},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure, which the compared messages alone would not identify, as
    // several rows expect the same text.
    SCOPED_TRACE(c.name);
    // An EXPECT, so a wrong message in one row does not keep the remaining rows from being
    // checked.
    EXPECT_EQ(build(c.payload), c.expected);
  }
}

}  // namespace event_validation_test
}  // namespace
}  // namespace quorl
