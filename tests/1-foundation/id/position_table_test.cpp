// The position table against a plain map of the same insertions: every key
// is found at the position it was first given, every other key is absent,
// whatever the table's growth and however many keys share a hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "id/id.hpp"
#include "id/position_table.hpp"

namespace quorl {
namespace {
namespace position_table_test {

using id::ObjectId;
using id::ObjectKind;
using id::PositionTable;

ObjectId with_digest(ObjectKind kind, std::mt19937_64& random) {
  ObjectId id{kind, {}};
  for (auto& byte : id.digest) byte = static_cast<std::uint8_t>(random());
  return id;
}

struct Keys {
  std::vector<ObjectId> ids;  // by position
  std::map<ObjectId, std::uint32_t> reference;
};

// Inserts `id` at the next position, as a caller keeping its own list does:
// a key already held keeps its first position and takes no new one.
void insert(PositionTable& table, Keys& keys, const ObjectId& id) {
  const auto position = static_cast<std::uint32_t>(keys.ids.size());
  keys.ids.push_back(id);
  const std::uint32_t held =
      table.insert(id, position, [&](std::uint32_t p) -> const ObjectId& { return keys.ids[p]; });
  const auto [at, added] = keys.reference.emplace(id, position);
  EXPECT_EQ(held, at->second);
  if (!added) keys.ids.pop_back();
}

void expect_matches(const PositionTable& table, const Keys& keys, const std::vector<ObjectId>& absent) {
  auto key_at = [&](std::uint32_t p) -> const ObjectId& { return keys.ids[p]; };
  EXPECT_EQ(table.size(), keys.reference.size());
  for (const auto& [id, position] : keys.reference) {
    const std::optional<std::uint32_t> found = table.find(id, key_at);
    ASSERT_TRUE(found.has_value()) << id.to_string();
    EXPECT_EQ(*found, position) << id.to_string();
  }
  for (const ObjectId& id : absent) EXPECT_FALSE(table.find(id, key_at).has_value()) << id.to_string();
}

TEST(PositionTable, FindsEachKeyAtItsFirstPositionAndNoOther) {
  std::mt19937_64 random(7);
  struct Case {
    std::string name;
    std::size_t reserved;
    // Keys to insert, in order; each may repeat an earlier one.
    std::function<std::vector<ObjectId>()> keys;
  };
  const std::vector<Case> cases = {
      {"empty", 0, [] { return std::vector<ObjectId>{}; }},
      {"many, grown from nothing", 0,
       [&] {
         std::vector<ObjectId> ids;
         for (int i = 0; i < 5000; ++i) ids.push_back(with_digest(ObjectKind::Event, random));
         return ids;
       }},
      {"many, reserved first", 5000,
       [&] {
         std::vector<ObjectId> ids;
         for (int i = 0; i < 5000; ++i) ids.push_back(with_digest(ObjectKind::Change, random));
         return ids;
       }},
      // One digest under several kinds: distinct keys with the same leading bytes.
      {"one digest, every kind", 0,
       [&] {
         const ObjectId base = with_digest(ObjectKind::Blob, random);
         std::vector<ObjectId> ids;
         for (ObjectKind kind : {ObjectKind::Blob, ObjectKind::Tree, ObjectKind::Checkpoint, ObjectKind::Event,
                                 ObjectKind::Change, ObjectKind::Run, ObjectKind::Actor})
           ids.push_back(ObjectId{kind, base.digest});
         return ids;
       }},
      // Keys whose hashed bytes are all equal: every one probes past the others.
      {"a thousand keys of one hash", 0,
       [&] {
         std::vector<ObjectId> ids;
         for (int i = 0; i < 1000; ++i) {
           ObjectId id = with_digest(ObjectKind::Event, random);
           std::fill(id.digest.begin(), id.digest.begin() + 8, std::uint8_t{0x5a});
           ids.push_back(id);
         }
         return ids;
       }},
      {"repeats keep their first position", 0,
       [&] {
         std::vector<ObjectId> ids;
         for (int i = 0; i < 300; ++i) ids.push_back(with_digest(ObjectKind::Run, random));
         for (int i = 0; i < 300; i += 3) ids.push_back(ids[static_cast<std::size_t>(i)]);
         for (int i = 0; i < 300; ++i) ids.push_back(with_digest(ObjectKind::Run, random));
         return ids;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionTable table;
    table.reserve(c.reserved);
    Keys keys;
    std::vector<ObjectId> absent;
    for (int i = 0; i < 200; ++i) absent.push_back(with_digest(ObjectKind::Event, random));
    for (int i = 0; i < 20; ++i) {  // sharing the hash of the keys of one hash
      ObjectId id = with_digest(ObjectKind::Event, random);
      std::fill(id.digest.begin(), id.digest.begin() + 8, std::uint8_t{0x5a});
      absent.push_back(id);
    }
    expect_matches(table, keys, absent);
    for (const ObjectId& id : c.keys()) insert(table, keys, id);
    expect_matches(table, keys, absent);
  }
}

}  // namespace position_table_test
}  // namespace
}  // namespace quorl
