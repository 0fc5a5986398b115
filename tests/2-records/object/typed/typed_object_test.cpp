// The typed object union: its kind follows its alternative, and its
// canonical payload is exactly the record's own encoding, so the identity
// computed over it is the record's own identity.
#include <gtest/gtest.h>

#include "error/error.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::object {
namespace {
namespace typed_object_test {

// Wraps records in the typed union and compares its kind, payload and identity with values taken
// from outside the union. A Blob is checked against its raw bytes, the other records against their
// own encode_canonical and id. Both tests read the payload through canonical_payload first and
// take it through into_canonical_payload last, because that call works on a moved object, whose
// state should not be relied on afterwards.
TEST(TypedObject, BlobPayloadIsItsBytesBothWays) {
  Object blob(Blob{"abc"});
  EXPECT_EQ(blob.kind(), id::ObjectKind::Blob);
  EXPECT_EQ(blob.canonical_payload(), "abc");
  EXPECT_EQ(blob.id(), id::ObjectId::for_payload(id::ObjectKind::Blob, "abc"));
  EXPECT_EQ(std::move(blob).into_canonical_payload(), "abc");
}

TEST(TypedObject, RecordPayloadsGiveTheRecordsOwnIdentities) {
  auto tree = Tree::make({});
  ASSERT_TRUE(tree);
  // Records name one another by identity, so they are built in dependency order: the Checkpoint
  // needs the Tree, the Change needs the Actor, and the Run needs the Change, Actor and
  // Checkpoint.
  auto checkpoint = Checkpoint::make(tree->id(), {});
  ASSERT_TRUE(checkpoint);
  history::Nonce nonce{};
  nonce[15] = 9;
  auto actor = history::Actor::make(nonce, "agent", "Ada", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(actor) << actor.error().message();
  auto change = history::Change::make(nonce, actor->id(), "make it faster");
  ASSERT_TRUE(change) << change.error().message();
  auto run = history::Run::make(nonce, change->id(), actor->id(), checkpoint->id(), history::RunMode::Normal);
  ASSERT_TRUE(run) << run.error().message();

  struct Row {
    Object object;
    id::ObjectKind kind;
    std::string canonical;
    id::ObjectId identity;
  } rows[] = {
      {Object(*tree), id::ObjectKind::Tree, tree->encode_canonical(), tree->id()},
      {Object(*checkpoint), id::ObjectKind::Checkpoint, checkpoint->encode_canonical(), checkpoint->id()},
      {Object(*actor), id::ObjectKind::Actor, actor->encode_canonical(), actor->id().id()},
      {Object(*change), id::ObjectKind::Change, change->encode_canonical(), change->id().id()},
      {Object(*run), id::ObjectKind::Run, run->encode_canonical(), run->id().id()},
  };
  // The reference is non-const because the last check moves the object out of its row.
  for (Row& r : rows) {
    SCOPED_TRACE(std::string(id::as_str(r.kind)));
    EXPECT_EQ(r.object.kind(), r.kind);
    EXPECT_EQ(r.object.canonical_payload(), r.canonical);
    EXPECT_EQ(r.object.id(), r.identity);
    EXPECT_EQ(std::move(r.object).into_canonical_payload(), r.canonical);
  }
}

}  // namespace typed_object_test
}  // namespace
}  // namespace quorl::object
