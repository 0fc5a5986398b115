// The meta rows: the Event set fingerprint, the rows as written and read,
// and the looser form `index browse` accepts.
#include "ledger/index/meta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/index/index_fixture.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::ledger {
namespace {
namespace meta_test {

using quorl::test::oid;
using id::ObjectKind;

// Both orders of the same two ids are pinned to different digests, so the function does not sort
// its input: a caller comparing fingerprints must pass the ids in one agreed order.
TEST(EventSetFingerprint, HashesTheDigestsInTheOrderGiven) {
  // An empty span is valid input with a fixed fingerprint of its own, not an error.
  EXPECT_EQ(event_set_fingerprint(std::span<const id::ObjectId>{}), test::kEmptyFingerprint);
  const std::vector<id::ObjectId> ascending = {oid(ObjectKind::Event, 0x11), oid(ObjectKind::Event, 0x22)};
  const std::vector<id::ObjectId> descending = {ascending[1], ascending[0]};
  EXPECT_EQ(event_set_fingerprint(ascending), "e6b612651f9e6004e3e4f7f6a5bca037b36f43a9b8682da237158f5ac0bc97d1");
  EXPECT_EQ(event_set_fingerprint(descending), "8dc9b1014c96351511569f522310f3d05d094f425479ddf5f0b376d0471d5a6a");
}

TEST(MetaRows, AreWrittenByOneStatementAndReadBack) {
  auto connection = index_writer::open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection);
  index_writer::IndexInsertStatements statements(*connection);
  // The count is 2^64 - 1, beyond SQLite's signed 64-bit integers, so it only survives the round
  // trip below if it is kept as decimal text.
  ASSERT_TRUE(write_meta_rows(statements, 18'446'744'073'709'551'615u, test::kEmptyFingerprint));
  auto meta = read_index_meta(*connection);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->schema_version, "11");
  EXPECT_EQ(meta->event_count, "18446744073709551615");
  EXPECT_EQ(meta->event_set_fingerprint, test::kEmptyFingerprint);
  // A key that was not written comes back as an error, not as an empty value.
  EXPECT_EQ(quorl::test::outcome(read_meta(*connection, "other")),
            "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: query returned no rows");
}

TEST(MetaRows, BrowseAcceptsTheirFormOnly) {
  const std::string fingerprint(test::kEmptyFingerprint);
  std::string upper = fingerprint;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    IndexMeta meta;
    // Empty when the rows are refused, which keeps a refusal distinct from an accepted count of 0.
    std::optional<std::uint64_t> count;
  };
  // The version must match as exact text, so "011" and "11 " fail. The count may have one leading
  // plus and leading zeros ("007" gives 7), but 18446744073709551616, one past the 64-bit maximum,
  // is refused rather than wrapped. The fingerprint may be in upper case, but one digit fewer, one
  // more or a "g" fails.
  const std::vector<Case> cases = {
      {{"11", "0", fingerprint}, 0},
      {{"11", "+0", fingerprint}, 0},
      {{"11", "007", fingerprint}, 7},
      {{"11", "18446744073709551615", fingerprint}, 18'446'744'073'709'551'615u},
      {{"11", "7", upper}, 7},
      {{"011", "7", fingerprint}, std::nullopt},
      {{"10", "7", fingerprint}, std::nullopt},
      {{"11 ", "7", fingerprint}, std::nullopt},
      {{"11", "", fingerprint}, std::nullopt},
      {{"11", "+", fingerprint}, std::nullopt},
      {{"11", "++1", fingerprint}, std::nullopt},
      {{"11", "-1", fingerprint}, std::nullopt},
      {{"11", "12a", fingerprint}, std::nullopt},
      {{"11", " 7", fingerprint}, std::nullopt},
      {{"11", "18446744073709551616", fingerprint}, std::nullopt},
      {{"11", "7", fingerprint.substr(1)}, std::nullopt},
      {{"11", "7", fingerprint + "0"}, std::nullopt},
      {{"11", "7", "g" + fingerprint.substr(1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so the trace tells which one failed.
    SCOPED_TRACE(c.meta.schema_version + "/" + c.meta.event_count + "/" + c.meta.event_set_fingerprint);
    EXPECT_EQ(browse_event_count(c.meta), c.count);
  }
}

}  // namespace meta_test
}  // namespace
}  // namespace quorl::ledger
