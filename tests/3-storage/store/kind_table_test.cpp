// The kind table drives every place an object kind is handled. For one
// record of each kind: the typed union reports the kind its alternative
// stands for, decodes the payload back through its dispatch and names the
// record as the table does, the frame carries the kind's code and reads back
// under the identity, the store refuses the kind below the table's minimum
// format and admits it there, and the store writes and reads it back.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/formats.hpp"
#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "history/event.hpp"
#include "id/id.hpp"
#include "integration/conflict_set.hpp"
#include "integration/plan.hpp"
#include "integration/resolution.hpp"
#include "object/typed/typed_object.hpp"
#include "store/object_frame.hpp"
#include "support/bytes.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "support/store_fixture.hpp"

namespace quorl::store {
namespace {
namespace kind_table_test {

using id::ObjectKind;
using test::filled;
using test::nonce;
using test::oid;
using test::typed;
using test::upgrade_required;

// Unwraps a constructor's result; a failure is reported with its message and
// ends the test.
template <class T>
T made(Result<T> result) {
  EXPECT_TRUE(result) << result.error().message();
  return std::move(result).value();
}

// One record of every kind, in kind-code order.
std::vector<object::Object> one_of_each_kind() {
  const auto actor_id = typed<history::ActorId>(0x11);
  const auto run_id = typed<history::RunId>(0x22);
  const auto change_id = typed<history::ChangeId>(0x33);
  const auto tree = made(object::Tree::make({}));
  const auto checkpoint = made(object::Checkpoint::make(tree.id(), {}));
  const auto actor = made(history::Actor::make(nonce(1), "agent", "Ada", std::nullopt, std::nullopt, std::nullopt));
  const auto source = made(integration::IntegrationSource::make(
      run_id, oid(ObjectKind::Event, 1), oid(ObjectKind::Checkpoint, 2), oid(ObjectKind::Checkpoint, 6)));
  const auto conflict = made(integration::ConflictRecord::make(
      integration::ConflictKind::RenameAmbiguity, "x", {"y"}, std::nullopt,
      {made(integration::ConflictSource::make(run_id, oid(ObjectKind::Checkpoint, 2), std::nullopt,
                                              oid(ObjectKind::Checkpoint, 6), std::nullopt))},
      {}));
  std::vector<object::Object> out;
  out.emplace_back(object::Blob{"hello"});
  out.emplace_back(tree);
  out.emplace_back(checkpoint);
  out.emplace_back(actor);
  out.emplace_back(made(history::Change::make(nonce(2), actor.id(), "make it faster")));
  out.emplace_back(
      made(history::Run::make(nonce(3), change_id, actor_id, checkpoint.id(), history::RunMode::Normal)));
  out.emplace_back(made(history::Event::make(nonce(4), history::Timestamp{1'700'000'000, 0}, {},
                                             history::ActorRegistered{actor.id()})));
  out.emplace_back(made(lease::Lease::make(nonce(5), actor_id, run_id, lease::LeaseMode::Advisory,
                                           {lease::LeaseScopeKind::Exact, "src"}, {1'700'000'000, 0})));
  out.emplace_back(made(intent::IntentReservation::make(nonce(6), run_id, "edit", "Fix parser", {"parser"},
                                                        {{lease::LeaseScopeKind::Exact, "a"}}, {"bug"})));
  out.emplace_back(made(evidence::Evidence::make(nonce(7), checkpoint.id(), run_id, actor_id, "test", "pass",
                                                 std::nullopt, std::nullopt)));
  out.emplace_back(made(capture_policy::CapturePolicy::make({}, {made(capture_policy::ExcludedScope::exact("a"))})));
  out.emplace_back(made(provenance::Rationale::make(nonce(8), actor_id, provenance::ProvenanceSubject::change(change_id),
                                                    "approach", "because")));
  out.emplace_back(made(provenance::ContextManifest::make(
      nonce(9), actor_id, provenance::ProvenanceSubject::change(change_id),
      {made(provenance::ContextEntry::make("doc", "readme", std::nullopt, std::nullopt))})));
  out.emplace_back(made(provenance::SelectionDecision::make(nonce(10), actor_id, change_id, run_id,
                                                            checkpoint.id(), {run_id}, std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt)));
  out.emplace_back(made(integration::IntegrationPlan::make(
      nonce(11), run_id, change_id, actor_id, oid(ObjectKind::Event, 4), oid(ObjectKind::Checkpoint, 5),
      integration::IntegrationOperation::Integrate, {source})));
  out.emplace_back(made(integration::ConflictSet::make(
      typed<integration::IntegrationPlanId>(0x50), oid(ObjectKind::Checkpoint, 5), {source},
      {oid(ObjectKind::Checkpoint, 5), oid(ObjectKind::Checkpoint, 6)}, oid(ObjectKind::Tree, 0x60), {conflict})));
  out.emplace_back(made(integration::ConflictResolution::make(nonce(12), integration::ConflictFingerprint{filled(0x41)},
                                                              actor_id, integration::ResolutionMethod::Current,
                                                              std::nullopt, std::nullopt, std::nullopt, {})));
  return out;
}

TEST(KindTable, OneRecordOfEachKindCoversEveryCode) {
  // The first format of each kind, by code, written out apart from the table.
  constexpr std::uint32_t kFirstFormat[] = {1, 1, 1, 2, 2, 2, 2, 3, 4, 5, 7, 9, 9, 9, 10, 10, 10};
  const std::vector<object::Object> objects = one_of_each_kind();
  ASSERT_EQ(objects.size(), id::kObjectKindCount);
  ASSERT_EQ(std::size(kFirstFormat), id::kObjectKindCount);
  std::set<std::string_view> texts, domains;
  for (std::uint8_t code = 1; code <= id::kObjectKindCount; ++code) {
    const ObjectKind kind = id::kind_from_code(code).value();
    SCOPED_TRACE(std::string(id::as_str(kind)));
    EXPECT_EQ(objects[code - 1].kind(), kind) << "the union's alternative stands for another kind";
    EXPECT_EQ(id::kind_from_str(id::as_str(kind)), kind);
    texts.insert(id::as_str(kind));
    domains.insert(id::domain(kind));
    EXPECT_EQ(id::minimum_format(kind), kFirstFormat[code - 1]);
    EXPECT_EQ(id::max_canonical_length(kind),
              kind == ObjectKind::Blob ? kMaxBlobCanonicalLength : kMaxRecordCanonicalLength);
  }
  EXPECT_EQ(texts.size(), id::kObjectKindCount);
  EXPECT_EQ(domains.size(), id::kObjectKindCount);
}

TEST(KindTable, UnionDecodesEveryKindAndNamesItsRecord) {
  for (const object::Object& object : one_of_each_kind()) {
    const ObjectKind kind = object.kind();
    SCOPED_TRACE(std::string(id::as_str(kind)));
    const std::string payload = object.canonical_payload();
    auto decoded = object::Object::decode_canonical(kind, payload);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->kind(), kind);
    EXPECT_EQ(decoded->canonical_payload(), payload);
    EXPECT_EQ(decoded->id(), object.id());
    if (kind == ObjectKind::Blob) continue;
    // A byte more is refused by the kind's own decoder, never passed off as
    // another kind's record.
    auto longer = object::Object::decode_canonical(kind, payload + "x");
    ASSERT_FALSE(longer);
  }
  // The record name of the canonicity refusal is the table's.
  EXPECT_EQ(id::record_name(ObjectKind::IntentReservation), "Intent Reservation");
  EXPECT_EQ(id::record_name(ObjectKind::ConflictResolution), "Conflict Resolution");
}

TEST(KindTable, FramesCarryTheKindAndTheStoreGatesItAtTheTablesMinimum) {
  for (const object::Object& object : one_of_each_kind()) {
    const ObjectKind kind = object.kind();
    SCOPED_TRACE(std::string(id::as_str(kind)));
    const id::ObjectId id = object.id();
    const std::string frame = encode_frame(id, object.canonical_payload()).value();
    EXPECT_EQ(static_cast<std::uint8_t>(frame[9]), id::code(kind));
    auto back = decode_frame(id, frame);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->id(), id);

    const std::uint32_t minimum = id::minimum_format(kind);
    EXPECT_EQ(test::outcome(ObjectStore::require_object_supported(minimum, object)), "ok");
    if (minimum > formats::kOldest) {
      EXPECT_EQ(test::outcome(ObjectStore::require_object_supported(minimum - 1, object)),
                upgrade_required(minimum - 1, minimum));
    }
  }
}

class KindTableStore : public test::StoreFixture {};

TEST_F(KindTableStore, EveryKindIsWrittenAndReadBack) {
  // Integration's format admits every kind, and still takes an Event that is
  // not wrapped in an OperationCommitted one.
  ObjectStore store = open(formats::kIntegration);
  for (const object::Object& object : one_of_each_kind()) {
    SCOPED_TRACE(std::string(id::as_str(object.kind())));
    auto stored = store.put(object);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->id, object.id());
    auto read = store.read_of_kind(object.id(), object.kind());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->canonical_payload(), object.canonical_payload());
  }
}

}  // namespace kind_table_test
}  // namespace
}  // namespace quorl::store
