// Events on the wire: one golden row per Event type, each written bare and
// wrapped in an OperationCommitted payload from bytes built by hand, decoded
// back and compared; identities checked against digests computed outside this
// code; every payload read back through copies and moves of its holder; and
// one table of damaged inputs with the decoder's complete texts.
#include <gtest/gtest.h>

#include <concepts>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"
#include "history/event_type.hpp"
#include "support/bytes.hpp"

namespace quorl {
namespace {
namespace event_codec_test {

using namespace history;
using id::ObjectId;
using id::ObjectKind;
using test::be16;
using test::be32;
using test::be64;
using test::filled;
using test::oid;
using test::prefixed;
using test::raw;
using test::typed;
using namespace std::string_literals;

// Shared by all rows of the damaged-input table, whose reasons hold only the text after it. That
// table compares whole messages, so a change to this wording in the decoder breaks each of its
// rows at once.
const std::string kPrefix = "object format is unsupported: invalid history object: ";

// The count-and-character constructor keeps a zero: byte(0) is a string of length one, where a
// conversion from a C string would end at the zero and give an empty one. Codes above 127 keep
// their bit pattern.
std::string byte(int v) { return std::string(1, static_cast<char>(v)); }

// One repeated letter lets head() write the nonce as sixteen 'N' characters. Change the fill here
// and the header bytes there must change with it.
const Nonce kNonce = [] {
  Nonce n;
  n.fill('N');
  return n;
}();
// Seconds and nanoseconds are both nonzero and differ, so a header that dropped one of them or
// swapped them could not match the bytes head() writes.
const Timestamp kTime{1'700'000'000, 5};
// Filled with 'w' to match the sixteen-byte string W that golden_rows() places after the Run
// digest.
const workspace::WorkspaceId kWorkspace = [] {
  workspace::WorkspaceId w;
  w.bytes.fill('w');
  return w;
}();

// The wrapper's envelope, and the mutation envelope it implies for an effect.
const OperationEnvelopeV1 kOperation =
    OperationEnvelopeV1::make(typed<ActorId>('O'), "op-1", filled('Q'), std::nullopt).value();
// Actor, key and request digest must equal those of kOperation. Event::make refuses a wrapped
// effect whose mutation differs from its wrapper's envelope, so a mismatch here would fail the
// wrapped form of each row that carries a mutation.
const MutationEnvelopeV1 kMutation = MutationEnvelopeV1::make(typed<ActorId>('O'), "op-1", filled('Q')).value();
// Version byte, 32-byte Actor digest, four-byte key length, the key, then the 32-byte request
// digest: 1 + 32 + 4 + 4 + 32 = 73 bytes. The length 4 is written by hand and has to follow the
// key if "op-1" changes.
const std::string kMutationBytes = "\x01" + raw('O') + be32(4) + "op-1" + raw('Q');
// The operation envelope is the mutation envelope plus one presence byte, zero here because
// kOperation was made with std::nullopt as its last argument. The s suffix matters: without it the
// literal would add nothing and the envelope would be one byte short.
const std::string kOperationBytes = kMutationBytes + "\0"s;

// Event bytes up to the payload: type code, nonce, timestamp, no parents.
std::string head(int code) {
  // Adds up to 1 + 16 + 8 + 4 + 4 = 33 bytes, with the parent count at offset 29. The parents test
  // relies on both numbers. The zero count means payload bytes can be appended directly.
  return byte(code) + std::string(16, 'N') + be64(1'700'000'000) + be32(5) + be32(0);
}
// 25 is the wrapper's own code and stands first. The effect's code comes after the 74 envelope
// bytes, so the effect's fields start at offset 33 + 74 + 1 = 108.
std::string wrapped_head(EventType effect) { return head(25) + kOperationBytes + byte(code(effect)); }

// Both endpoints are Runs with different digests, so an encoding that exchanged the two ends would
// not match kRelationBytes.
const relation::RelationDeclarationV1 kRelation =
    relation::RelationDeclarationV1::make(typed<ActorId>('a'), relation::RelationKind::RetryOf,
                                          relation::RelationEndpoint::run(typed<RunId>('r')),
                                          relation::RelationEndpoint::run(typed<RunId>('s')))
        .value();
// Version, Actor, relation kind (1 for RetryOf), then each endpoint as a kind byte (2 for a Run)
// and a digest: 1 + 32 + 1 + 33 + 33 = 100 bytes. The "short relation" row cuts this to 99 and
// expects both numbers in the message.
const std::string kRelationBytes = "\x01" + raw('a') + "\x01" + "\x02" + raw('r') + "\x02" + raw('s');
const tag::TagDefinitionV1 kTag =
    tag::TagDefinitionV1::make(typed<ActorId>('a'), "v1.0", oid(ObjectKind::Event, 'v'),
                               oid(ObjectKind::Checkpoint, 'k'))
        .value();
// The name's length takes two bytes here, not the four used for the operation key. The Event and
// Checkpoint are written as bare digests with no kind byte, so only their position tells a reader
// which is which.
const std::string kTagBytes = "\x01" + raw('a') + be16(4) + "v1.0" + raw('v') + raw('k');

// Untrack and include hold different scopes on purpose: a request rebuilt
// from its fields in any other order than the constructor's would differ.
const CapturePolicyUpdateRequestV1 kRequest =
    CapturePolicyUpdateRequestV1::make(std::nullopt, {"src"}, {{capture_policy::ScopeKind::Exact, "old"}},
                                       {{capture_policy::ScopeKind::Prefix, "build"}},
                                       {{capture_policy::ScopeKind::Exact, "keep"}})
        .value();
// Version 1, a zero for the absent first argument, then four lists in constructor order, each led
// by a four-byte count. A scope is a kind byte, 1 for Exact or 2 for Prefix, followed by its
// length-prefixed path.
const std::string kRequestBytes = "\x01\x00"s + be32(1) + prefixed("src") + be32(1) + "\x01" + prefixed("old") +
                                  be32(1) + "\x02" + prefixed("build") + be32(1) + "\x01" + prefixed("keep");

// The two forms are kept apart because they can differ in bytes and in fields: a policy update or
// path restore needs a field when wrapped that is refused when bare. Neither byte string holds a
// header; the tests add head() or wrapped_head().
struct PayloadRow {
  EventType type;
  std::string name;
  std::optional<EventPayload> bare;  // absent for types that exist only wrapped
  std::string bare_bytes;            // the payload bytes after the Event header
  EventPayload effect;               // the same fact as the effect of a wrapper
  std::string wrapped_bytes;         // the effect's bytes after its type code
};

// Types whose two forms are identical.
PayloadRow same(EventType type, std::string name, EventPayload payload, std::string bytes) {
  // The payload and its bytes are each used twice, so they are copied. Moving the first use would
  // leave the second form with a moved-from value; only the name, used once, is moved.
  return {type, std::move(name), payload, bytes, payload, bytes};
}
// Mutation types: the bare form adds the mutation envelope, the wrapped form
// leaves it to the wrapper.
PayloadRow mutation(EventType type, std::string name, EventPayload payload, std::string fields) {
  // Both forms hold the same payload, including its mutation. The wrapped bytes leave the mutation
  // out, so the round trip passes only if the decoder rebuilds it from the wrapper's envelope. For
  // RationaleAttached that is 32 bytes wrapped against 32 + 73 = 105 bare.
  return {type, std::move(name), payload, fields + kMutationBytes, payload, fields};
}

// A new Event type needs a row here, or the coverage check at the end of the golden test fails.
// Rows stand in the order of their type codes, from 1 for actor_registered to 27 for tag_created,
// with 25 left out because it is the wrapper.
std::vector<PayloadRow> golden_rows() {
  using T = EventType;
  const auto run = typed<RunId>('r');
  const auto checkpoint = oid(ObjectKind::Checkpoint, 'k');
  // Workspace ids take sixteen bytes on the wire, not the 32 that raw() writes for a digest.
  const std::string W(16, 'w');
  const RestoredPathEntry entry{object::EntryKind::File, true, oid(ObjectKind::Blob, 'b')};
  const auto policy = typed<capture_policy::CapturePolicyId>('P');
  const auto previous_policy = typed<capture_policy::CapturePolicyId>('p');
  // Holds no update request, as the constructor demands of the bare form. The previous policy is
  // present, which accounts for the "\x01" before raw('p') in its row.
  const CapturePolicySet policy_bare{run, kWorkspace, previous_policy, policy, std::nullopt, kMutation};
  CapturePolicySet policy_wrapped = policy_bare;
  // The wrapped form must carry its request, and kRequestBytes then stands where the bare form has
  // the mutation envelope. Without this line Event::make would refuse the wrapped row.
  policy_wrapped.update_request = kRequest;
  const std::string path = "src/main.c";
  const WorkspacePathRestored restore_bare{run, kWorkspace, checkpoint, std::nullopt, path, entry, kMutation};
  WorkspacePathRestored restore_wrapped = restore_bare;
  // Required when wrapped and refused when bare, hence two restore values that differ in this
  // field alone.
  restore_wrapped.capture_policy_id = policy;
  // The length-prefixed path, a presence byte for the entry, one byte each for the entry's kind
  // and executable flag, then the Blob digest. Both forms share this tail; they differ in what
  // stands before and after it.
  const std::string restore_tail = prefixed(path) + "\x01\x01\x01" + raw('b');

  return {
      same(T::ActorRegistered, "actor_registered", ActorRegistered{typed<ActorId>('a')}, raw('a')),
      same(T::ChangeCreated, "change_created", ChangeCreated{typed<ChangeId>('c')}, raw('c')),
      same(T::RunStarted, "run_started", RunStarted{run}, raw('r')),
      same(T::RunCompleted, "run_completed", RunCompleted{run, checkpoint}, raw('r') + raw('k')),
      same(T::RunFailed, "run_failed", RunFailed{run, std::nullopt, "disk full"},
           raw('r') + "\x00\x01"s + prefixed("disk full")),
      same(T::LeaseAcquired, "lease_acquired", LeaseAcquired{typed<lease::LeaseId>('l')}, raw('l')),
      same(T::LeaseRenewed, "lease_renewed",
           LeaseRenewed{typed<lease::LeaseId>('l'), Timestamp{-2, 999'999'999}},
           raw('l') + be64(static_cast<std::uint64_t>(-2)) + be32(999'999'999)),
      same(T::LeaseReleased, "lease_released", LeaseReleased{typed<lease::LeaseId>('l')}, raw('l')),
      same(T::IntentReserved, "intent_reserved", IntentReserved{typed<intent::IntentReservationId>('i')},
           raw('i')),
      same(T::IntentReleased, "intent_released", IntentReleased{typed<intent::IntentReservationId>('i')},
           raw('i')),
      same(T::EvidenceAttached, "evidence_attached", EvidenceAttached{typed<evidence::EvidenceId>('e')},
           raw('e')),
      same(T::RunCompletedCandidate, "run_completed_candidate", RunCompletedCandidate{run, checkpoint},
           raw('r') + raw('k')),
      same(
          T::ChangeAccepted, "change_accepted",
          ChangeAccepted{typed<ActorId>('a'), typed<ChangeId>('c'), run, checkpoint, oid(ObjectKind::Event, 'v')},
          raw('a') + raw('c') + raw('r') + raw('k') + "\x01" + raw('v')),
      same(T::ChangeRejected, "change_rejected",
           ChangeRejected{typed<ActorId>('a'), typed<ChangeId>('c'), std::nullopt}, raw('a') + raw('c') + "\x00"s),
      same(T::ChangeSuperseded, "change_superseded",
           ChangeSuperseded{typed<ActorId>('a'), typed<ChangeId>('c'), typed<ChangeId>('s'), "replaced"},
           raw('a') + raw('c') + raw('s') + "\x01" + prefixed("replaced")),
      {T::CapturePolicySet, "capture_policy_set", policy_bare,
       raw('r') + W + "\x01" + raw('p') + raw('P') + kMutationBytes, policy_wrapped,
       raw('r') + W + "\x01" + raw('p') + raw('P') + kRequestBytes},
      mutation(
          T::WorkspaceCheckpointCaptured, "workspace_checkpoint_captured",
          WorkspaceCheckpointCaptured{run, kWorkspace, checkpoint, oid(ObjectKind::Checkpoint, 'j'), policy,
                                      CaptureRecordStats{1, 2, 3, 4, 5, 6}, kMutation},
          raw('r') + W + raw('k') + raw('j') + raw('P') + be64(1) + be64(2) + be64(3) + be64(4) + be64(5) + be64(6)),
      // Wrapped, the Capture Policy digest sits between the source Checkpoint
      // and the path, with no presence byte; bare, there is none at all.
      {T::WorkspacePathRestored, "workspace_path_restored", restore_bare,
       raw('r') + W + raw('k') + restore_tail + kMutationBytes, restore_wrapped,
       raw('r') + W + raw('k') + raw('P') + restore_tail},
      mutation(T::RationaleAttached, "rationale_attached",
               RationaleAttached{typed<provenance::RationaleId>('t'), kMutation}, raw('t')),
      mutation(T::ContextManifestAttached, "context_manifest_attached",
               ContextManifestAttached{typed<provenance::ContextManifestId>('x'), kMutation}, raw('x')),
      mutation(T::ChangeSelected, "change_selected",
               ChangeSelected{typed<provenance::SelectionDecisionId>('d'), checkpoint, std::nullopt, kMutation},
               raw('d') + raw('k') + "\x00"s),
      mutation(T::IntegrationRunStarted, "integration_run_started",
               IntegrationRunStarted{run, typed<integration::IntegrationPlanId>('p'), kMutation},
               raw('r') + raw('p')),
      mutation(T::IntegrationApplied, "integration_applied",
               IntegrationApplied{run, typed<integration::IntegrationPlanId>('p'),
                                  IntegrationApplyOutcome::conflicted(typed<integration::ConflictSetId>('f')),
                                  kMutation},
               raw('r') + raw('p') + "\x01" + raw('f')),
      mutation(T::IntegrationConflictsResolved, "integration_conflicts_resolved",
               IntegrationConflictsResolved{
                   run,
                   typed<integration::ConflictSetId>('f'),
                   checkpoint,
                   {typed<integration::ConflictResolutionId>('1'), typed<integration::ConflictResolutionId>('2')},
                   kMutation},
               raw('r') + raw('f') + raw('k') + be32(2) + raw('1') + raw('2')),
      {T::RelationDeclared, "relation_declared", std::nullopt, "", RelationDeclared{kRelation},
       kRelationBytes},
      {T::TagCreated, "tag_created", std::nullopt, "", TagCreated{kTag}, kTagBytes},
  };
}

// `payload` makes an Event that encodes to `bytes` and decodes back to itself.
void expect_round_trip(const EventPayload& payload, const std::string& bytes, EventType type) {
  // Nonce, time and the empty parent list have to be the ones head() writes, since the expected
  // bytes were built from it.
  const auto event = Event::make(kNonce, kTime, {}, payload);
  // A failed ASSERT returns from this helper only. The calling test goes on with its next form or
  // row, so one bad payload does not hide the results of the others.
  ASSERT_TRUE(event) << event.error().message();
  // For a wrapper this is the type of the effect, although the first encoded byte is 25.
  EXPECT_EQ(event->event_type(), type);
  EXPECT_EQ(event->encode_canonical(), bytes);
  // Decodes the bytes built by hand, not the encoder's output. A mistake made alike in encoder and
  // decoder would cancel out if one were fed to the other.
  const auto decoded = Event::decode_canonical(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, *event);
  // Encoding the decoded Event again shows that it keeps all that is needed to reproduce the
  // stored bytes, on which its identity depends.
  EXPECT_EQ(decoded->encode_canonical(), bytes);
}

TEST(EventCodec, GoldenPayloadsBareAndWrapped) {
  std::set<EventType> covered;
  for (const PayloadRow& row : golden_rows()) {
    SCOPED_TRACE(row.name);
    covered.insert(row.type);
    EXPECT_EQ(as_str(row.type), row.name);
    EXPECT_EQ(nlohmann::json(row.type), nlohmann::json(row.name));
    // The lookup yields nothing for an unknown code, so its result is checked before the next line
    // dereferences it. A failure here ends the whole test, not just this row.
    ASSERT_TRUE(event_type_from_code(code(row.type)));
    EXPECT_EQ(*event_type_from_code(code(row.type)), row.type);
    EXPECT_EQ(row.effect.event_type(), row.type);
    // RelationDeclared and TagCreated have no bare form, as the constructor refuses them outside a
    // wrapper; their rows skip this half.
    if (row.bare) {
      // Declared inside the block so that the "bare" trace is gone before "wrapped" is added. A
      // failure then names one form only.
      SCOPED_TRACE("bare");
      expect_round_trip(*row.bare, head(code(row.type)) + row.bare_bytes, row.type);
    }
    SCOPED_TRACE("wrapped");
    expect_round_trip(OperationCommitted{kOperation, row.effect}, wrapped_head(row.type) + row.wrapped_bytes,
                      row.type);
  }
  // Compared as sets, so row order does not matter. This catches a type listed in kAllEventTypes
  // without a row here; the wrapper has no row because it is not one of those types.
  EXPECT_EQ(covered, std::set<EventType>(kAllEventTypes.begin(), kAllEventTypes.end()));
}

// Payloads larger than the wrapper are held in boxes of their own. Whatever
// the holding, a copy owns its value (it outlives the original), a move
// leaves the value with its target, and visit() and get_if() hand out the
// payload struct of the Event's own type and no other.
TEST(EventCodec, EveryPayloadReadsBackAsItsStructThroughCopiesAndMoves) {
  // Uses the effect form because each row has one, while the bare form may be absent.
  for (const PayloadRow& row : golden_rows()) {
    SCOPED_TRACE(row.name);
    // Kept in an optional so that the original can be destroyed at a chosen point, before the copy
    // and the moved value are compared.
    auto original = std::make_optional<EventPayload>(row.effect);
    const EventPayload copy = *original;
    EventPayload moved = std::move(*original);
    // Ends the original's lifetime. A copy that still pointed into a box owned by the original
    // would now refer to freed memory.
    original.reset();
    EXPECT_EQ(copy, row.effect);
    EXPECT_EQ(moved, copy);
    // Assigns over a payload that already holds a value, a different path from the construction
    // above: the old contents must be released and replaced by a copy.
    moved = copy;
    EXPECT_EQ(moved, row.effect);
    // The lambda is compiled for each payload struct but runs only for the one held, so the checks
    // inside see the concrete type without a list of casts.
    copy.visit([&](const auto& held) {
      using T = std::remove_cvref_t<decltype(held)>;
      // A compile-time branch: for the wrapper only the failure is compiled, and the checks that
      // use T as a payload type are dropped. No row's effect is itself a wrapper, so reaching this
      // branch is an error.
      if constexpr (std::same_as<T, OperationCommitted>) {
        ADD_FAILURE() << "a bare payload visited as a wrapper";
      } else {
        EXPECT_EQ(T::kType, row.type);
        // Compares addresses, not values: get_if() has to return the very object that visit()
        // handed over, not an equal copy of it.
        EXPECT_EQ(copy.get_if<T>(), &held);
        EXPECT_EQ(copy.get_if<OperationCommitted>(), nullptr);
      }
    });
    // Built from the copy, so the value has passed through one more holder before it is compared
    // with the row.
    const EventPayload wrapper = OperationCommitted{kOperation, copy};
    const auto* wrapped = wrapper.get_if<OperationCommitted>();
    // Stops the test before the pointer is followed if the wrapper does not read back as
    // OperationCommitted.
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(*wrapped->effect, row.effect);
    EXPECT_EQ(wrapper.event_type(), row.type);
  }
}

TEST(EventCodec, TypeListsHaveTheJsonFormOfTheirNames) {
  const std::vector<EventType> types = {EventType::TagCreated, EventType::ActorRegistered};
  // The names come out in the order of the list, not in code order: tag_created, code 27, stays
  // ahead of actor_registered, code 1.
  EXPECT_EQ(nlohmann::json(types).dump(), R"(["tag_created","actor_registered"])");
}

TEST(EventCodec, ParentsTravelSortedAndAtTheirLimit) {
  // Given in descending order; the header then carries them ascending.
  std::vector<ObjectId> parents;
  // Puts the number into the first two digest bytes, high byte first, so byte order equals numeric
  // order. 1024 becomes 04 00 and 1 becomes 00 01; with the low byte first, 1024 would sort ahead
  // of 1.
  for (int i = 1024; i >= 1; --i) {
    digest::Digest d{};
    d[0] = static_cast<std::uint8_t>(i >> 8);
    d[1] = static_cast<std::uint8_t>(i);
    parents.push_back(ObjectId{ObjectKind::Event, d});
  }
  const auto event = Event::make(kNonce, kTime, parents, ActorRegistered{typed<ActorId>('a')});
  ASSERT_TRUE(event) << event.error().message();
  const std::string bytes = event->encode_canonical();
  // Header, 1024 digests of 32 bytes, then the Actor digest: 33 + 32768 + 32 = 32833. An ASSERT,
  // because the offsets below make sense only if the size is right.
  ASSERT_EQ(bytes.size(), 33u + 32u * 1024 + 32);
  EXPECT_EQ(bytes.substr(29, 4), be32(1024));
  EXPECT_EQ(bytes.substr(33, 2), "\x00\x01"s);
  // The last digest starts at 33 + 32 * 1023 = 32769 and must be that of 1024, the first parent
  // given. Together with the check above it shows that the order was reversed.
  EXPECT_EQ(bytes.substr(33 + 32 * 1023, 2), "\x04\x00"s);
  const auto decoded = Event::decode_canonical(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, *event);
}

// The expected identities were computed apart from this code: the bytes below
// written by a python3 one-liner, prefixed with "quorl:event:v1" and one zero
// byte, and piped into `b3sum --no-names`.
TEST(EventCodec, IdentitiesMatchDigestsComputedElsewhere) {
  // The parents are given as 22 then 11 and expected as 11 then 22, so the identity covers the
  // sorted order and not the caller's.
  const auto bare =
      Event::make(kNonce, kTime, {oid(ObjectKind::Event, '\x22'), oid(ObjectKind::Event, '\x11')},
                  ActorRegistered{typed<ActorId>('a')});
  ASSERT_TRUE(bare) << bare.error().message();
  // Spelled out because head() writes a parent count of zero. Checked before the identity: if this
  // passes and the identity fails, the difference lies in the hashing or the text form, not in the
  // encoding.
  EXPECT_EQ(bare->encode_canonical(), "\x01" + std::string(16, 'N') + be64(1'700'000'000) + be32(5) +
                                          be32(2) + raw('\x11') + raw('\x22') + raw('a'));
  EXPECT_EQ(bare->id().to_string(),
            "event:v1:b3:b99902299709620f7f061da9889b2ac88d9274ba3a6eef06f711de719bab6a68");

  Nonce other_nonce;
  other_nonce.fill('n');
  // The zero timestamp and empty parent list together give the sixteen zero bytes in the expected
  // string: eight for seconds, four for nanoseconds, four for the count. 0x19 is the wrapper's
  // code 25 and 0x1b is TagCreated's 27.
  const auto wrapped =
      Event::make(other_nonce, Timestamp{0, 0}, {}, OperationCommitted{kOperation, TagCreated{kTag}});
  ASSERT_TRUE(wrapped) << wrapped.error().message();
  EXPECT_EQ(wrapped->event_type(), EventType::TagCreated);
  EXPECT_EQ(wrapped->encode_canonical(),
            "\x19" + std::string(16, 'n') + std::string(16, '\0') + kOperationBytes + "\x1b" + kTagBytes);
  EXPECT_EQ(wrapped->id().to_string(),
            "event:v1:b3:5e6d03244cd56dc5423e650a42a45a17e26f9e4f58c3ceb6ba34e5e068cba9ef");

  // The nonce alone keeps otherwise equal facts apart.
  const auto twin = Event::make(other_nonce, kTime, bare->parents(), bare->payload());
  ASSERT_TRUE(twin);
  EXPECT_NE(twin->id(), bare->id());
}

TEST(EventCodec, DamagedInputsAreRefusedWithCompleteTexts) {
  // A bare WorkspacePathRestored, code 18, up to its source Checkpoint. With no Capture Policy
  // digest in the bare form, the next bytes a row adds are read as the path's length.
  const std::string restore_start = head(18) + raw('r') + std::string(16, 'w') + raw('k');
  // IntegrationConflictsResolved, code 24, up to the result Checkpoint. What a row adds next is
  // the count of Conflict Resolutions.
  const std::string resolved_start = head(24) + raw('r') + raw('f') + raw('k');
  // A timestamp that passes its check, so that rows about parents are refused for their parents.
  const std::string ts_ok = be64(0) + be32(0);
  // Reasons that start with "invalid argument:" carry the full text of an argument check behind
  // the decoder's prefix; the others are worded by the decoding step itself. The same rule can
  // thus read differently here and in the validation test, as the 1,025 parents do.
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // after "object format is unsupported: invalid history object: "
  };
  // Some rows stop right after the damaged field: a length of 65,537 with no text behind it must
  // report the maximum, not a truncation. The empty path and repeated Conflict Resolution rows run
  // on through the mutation envelope, so missing bytes cannot be reported first. Literals with a
  // zero byte need the s suffix, or they would end at it.
  const Case cases[] = {
      {"empty", "", "truncated Event type"},
      {"type code 0", "\x00"s, "unknown Event type code 0"},
      {"type code 28", "\x1c", "unknown Event type code 28"},
      {"type code 255", "\xff", "unknown Event type code 255"},
      {"truncated nonce", "\x01" + std::string(15, 'N'), "truncated Event nonce"},
      {"timestamp nanoseconds",
       "\x01" + std::string(16, 'N') + be64(0) + be32(1'000'000'000) + be32(0) + raw('a'),
       "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000"},
      // No digest follows: the count is refused before any parent is read.
      {"1,025 parents", "\x01" + std::string(16, 'N') + ts_ok + be32(1025),
       "Event has 1025 parents; maximum is 1024"},
      {"truncated parent", "\x01" + std::string(16, 'N') + ts_ok + be32(1) + std::string(31, 'p'),
       "truncated Event parent digest"},
      {"repeated parent", "\x01" + std::string(16, 'N') + ts_ok + be32(2) + raw('\x11') + raw('\x11') + raw('a'),
       "Event parents are not strictly sorted by digest"},
      {"descending parents", "\x01" + std::string(16, 'N') + ts_ok + be32(2) + raw('\x22') + raw('\x11') + raw('a'),
       "Event parents are not strictly sorted by digest"},
      {"truncated payload", head(1) + std::string(31, 'a'), "truncated registered Actor digest"},
      {"trailing byte", head(1) + raw('a') + "!", "trailing bytes after canonical Event payload"},
      {"operation envelope version", head(25) + "\x00"s, "unsupported operation envelope version 0"},
      {"wrapper inside a wrapper", head(25) + kOperationBytes + "\x19", "unknown Event type code 25"},
      {"optional digest presence 2", head(13) + raw('a') + raw('c') + raw('r') + raw('k') + "\x02",
       "previous canonical main Event digest presence tag is 2; expected 0 or 1"},
      {"failure reason presence 2", head(5) + raw('r') + "\x00\x02"s,
       "Run failure reason presence tag is 2; expected 0 or 1"},
      {"failure reason over its maximum", head(5) + raw('r') + "\x00\x01"s + be32(65'537),
       "Run failure reason is 65537 UTF-8 bytes; maximum is 65536"},
      {"empty failure reason", head(5) + raw('r') + "\x00\x01"s + be32(0),
       "invalid argument: Run failure reason must not be empty"},
      {"rejection reason not UTF-8", head(14) + raw('a') + raw('c') + "\x01" + prefixed("\xff"),
       "Change rejection reason is not UTF-8"},
      {"lease expiration nanoseconds", head(7) + raw('l') + be64(0) + be32(1'000'000'000),
       "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000"},
      {"unsorted update request",
       wrapped_head(EventType::CapturePolicySet) + raw('r') + std::string(16, 'w') + "\x00"s + raw('P') +
           "\x01\x00"s + be32(0) + be32(2) + "\x01" + prefixed("b") + "\x01" + prefixed("a"),
       "Capture Policy update untrack scopes are not strictly sorted"},
      {"restored path over its maximum", restore_start + be32(4097),
       "restored path is 4097 bytes; maximum is 4096"},
      {"restored entry presence 2", restore_start + prefixed("src") + "\x02",
       "restored entry presence tag is 2; expected 0 or 1"},
      {"empty restored path", restore_start + prefixed("") + "\x00"s + kMutationBytes,
       "invalid argument: Capture Policy path must not be empty"},
      {"mutation envelope version", head(19) + raw('t') + "\x02", "unsupported mutation envelope version 2"},
      {"integration outcome tag 2", head(23) + raw('r') + raw('p') + "\x02",
       "Integration application outcome tag is 2; expected 0 or 1"},
      {"no Conflict Resolution", resolved_start + be32(0),
       "resolved Integration must reference at least one Conflict Resolution"},
      {"4,097 Conflict Resolutions", resolved_start + be32(4097),
       "resolved Integration references 4097 Conflict Resolutions; maximum is 4096"},
      {"repeated Conflict Resolution", resolved_start + be32(2) + raw('1') + raw('1') + kMutationBytes,
       "invalid argument: Integration Conflict Resolution IDs are not strictly sorted by digest"},
      {"bare relation", head(26) + kRelationBytes,
       "invalid argument: Relation declarations require an OperationCommitted wrapper"},
      {"bare tag", head(27) + kTagBytes,
       "invalid argument: Tag creation requires an OperationCommitted wrapper"},
      {"short relation", wrapped_head(EventType::RelationDeclared) + kRelationBytes.substr(0, 99),
       "invalid argument: Relation declaration has 99 canonical bytes; expected 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = Event::decode_canonical(c.bytes);
    // Has to stop here on success, because a decoded Event has no error for the next two lines to
    // read.
    ASSERT_FALSE(decoded);
    // One variant for all damaged input, even where the nested text says "invalid argument":
    // callers see a bad stored object, not a bad call.
    EXPECT_EQ(decoded.error().variant(), error::Variant::UnsupportedObjectFormat);
    EXPECT_EQ(decoded.error().message(), kPrefix + c.reason);
  }
}

}  // namespace event_codec_test
}  // namespace
}  // namespace quorl
