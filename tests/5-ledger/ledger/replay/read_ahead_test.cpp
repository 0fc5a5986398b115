// Objects read ahead are served once each: the first object put for an ID is
// the one kept, a peek leaves it, a take hands it over and leaves nothing,
// and the others stay where they are however many are put after them, or
// however many batches of them are taken over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/replay/loaders.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::ledger {
namespace {
namespace read_ahead_test {

object::Object blob(std::string bytes) { return object::Object(object::Blob{std::move(bytes)}); }

std::string bytes_of(const object::Object& object) { return object.get<object::Blob>()->bytes; }

TEST(ReadAhead, ServesTheFirstObjectPutForAnIdOnce) {
  ReadAhead ahead;
  std::vector<id::ObjectId> ids;
  for (int i = 0; i < 3000; ++i) {
    const object::Object object = blob("object " + std::to_string(i));
    ids.push_back(object.id());
    ahead.put(ids.back(), object);
    if (i == 10) ahead.reserve(5000);  // room made between puts keeps what was put
  }
  ahead.put(ids[5], blob("a second object for the same ID"));
  const id::ObjectId never_put = blob("never put").id();

  ASSERT_NE(ahead.peek(ids[5]), nullptr);
  EXPECT_EQ(bytes_of(*ahead.peek(ids[5])), "object 5");
  EXPECT_EQ(ahead.peek(never_put), nullptr);
  EXPECT_FALSE(ahead.take(never_put).has_value());

  for (int i = 0; i < 3000; i += 7) {
    const std::size_t k = static_cast<std::size_t>(i);
    std::optional<object::Object> taken = ahead.take(ids[k]);
    ASSERT_TRUE(taken.has_value()) << i;
    EXPECT_EQ(bytes_of(*taken), "object " + std::to_string(i));
    EXPECT_FALSE(ahead.take(ids[k]).has_value()) << i;
    EXPECT_EQ(ahead.peek(ids[k]), nullptr) << i;
  }
  for (int i = 1; i < 3000; i += 7) {
    const object::Object* left = ahead.peek(ids[static_cast<std::size_t>(i)]);
    ASSERT_NE(left, nullptr) << i;
    EXPECT_EQ(bytes_of(*left), "object " + std::to_string(i));
  }
}

// What a replay is fed in batches is taken over whole: every object of every
// batch served once and left where it was read, the inspections kept in
// their order, the batch left empty; an ID put in two batches is served from the later one first, and a
// put after the handover keeps an object for an ID no batch held.
TEST(ReadAhead, BatchesTakenOverServeEveryObjectOnce) {
  ReadAhead ahead;
  std::vector<id::ObjectId> ids;
  const object::Object* first = nullptr;
  for (int batch = 0; batch < 5; ++batch) {
    ReadAhead read;
    for (int i = 0; i < 400; ++i) {
      const object::Object object = blob("object " + std::to_string(batch * 400 + i));
      ids.push_back(object.id());
      read.put(ids.back(), object);
    }
    checkpoint::CheckpointInspection inspection;
    inspection.checkpoint_id = ids.back();
    read.inspections.push_back(inspection);
    if (batch == 3) read.put(ids[17], blob("object 17, read again"));
    ahead.absorb(std::move(read));
    EXPECT_EQ(read.size(), 0u);
    EXPECT_TRUE(read.inspections.empty());
    if (batch == 0) first = ahead.peek(ids[0]);
  }
  // Taking batches over neither moves nor copies what was taken before.
  EXPECT_EQ(ahead.peek(ids[0]), first);
  EXPECT_EQ(ahead.size(), 2001u);
  ASSERT_EQ(ahead.inspections.size(), 5u);
  EXPECT_EQ(ahead.inspections[2].checkpoint_id, ids[1199]);

  const object::Object late = blob("put after the batches");
  ahead.put(ids[1500], blob("a second object for a fed ID"));
  ahead.put(late.id(), late);
  EXPECT_EQ(bytes_of(*ahead.peek(ids[1500])), "object 1500");
  EXPECT_EQ(bytes_of(ahead.take(late.id()).value()), "put after the batches");

  EXPECT_EQ(bytes_of(ahead.take(ids[17]).value()), "object 17, read again");
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k == 17) continue;
    std::optional<object::Object> taken = ahead.take(ids[k]);
    ASSERT_TRUE(taken.has_value()) << k;
    EXPECT_EQ(bytes_of(*taken), "object " + std::to_string(k));
    EXPECT_FALSE(ahead.take(ids[k]).has_value()) << k;
  }
}

}  // namespace read_ahead_test
}  // namespace
}  // namespace quorl::ledger
