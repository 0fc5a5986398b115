// Each table's INSERT names every column of the installed table, in schema
// order, with one numbered placeholder each; the tables are those of the
// schema but `meta`, in an order their foreign keys allow.
#include "ledger/index/insert_statements.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ledger/index/build.hpp"
#include "ledger/index/schema.hpp"

namespace quorl::ledger::index_writer {
namespace {
namespace insert_statements_test {

TEST(InsertStatements, NameEveryColumnInSchemaOrder) {
  auto connection = open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection);
  std::set<std::string_view> tables;
  for (const TableInsert& insert : kTableInserts) {
    SCOPED_TRACE(insert.table);
    EXPECT_TRUE(tables.insert(insert.table).second);
    auto columns = connection->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    ASSERT_TRUE(columns);
    ASSERT_TRUE(columns->bind(1, sql::Value::text(insert.table)));
    std::string names;
    std::string placeholders;
    for (int n = 1; columns->step().value_or(false); ++n) {
      names += (n > 1 ? ", " : "") + columns->text(0).value_or("?");
      placeholders += (n > 1 ? ", ?" : "?") + std::to_string(n);
    }
    EXPECT_EQ(insert.statement, "INSERT INTO " + std::string(insert.table) + "(" + names + ") VALUES (" +
                                    placeholders + ")");
  }
  EXPECT_EQ(tables.size(), kIndexTableCount - 1);
  EXPECT_FALSE(tables.contains("meta"));
}

// Every foreign key points at a table filled earlier.
TEST(InsertStatements, ParentsAreFilledBeforeTheirChildren) {
  auto connection = open_build_database("/repo/.quorl");
  ASSERT_TRUE(connection);
  std::set<std::string_view> filled;
  for (const TableInsert& insert : kTableInserts) {
    auto keys = connection->prepare("SELECT \"table\" FROM pragma_foreign_key_list(?1)");
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->bind(1, sql::Value::text(insert.table)));
    while (keys->step().value_or(false)) {
      const std::string parent = keys->text(0).value_or("?");
      EXPECT_TRUE(parent == insert.table || filled.contains(parent)) << insert.table << " -> " << parent;
    }
    filled.insert(insert.table);
  }
}

// Recorded row keys never move: keys of every size, from a few bytes to one
// larger than any block, added across many blocks and then appended after
// another projection's keys, each read back as it was made.
TEST(RowKeys, KeysStayAsAddedAcrossBlocksAndAppends) {
  const auto key_of = [](std::string_view text) {
    std::string key;
    sql::Value::text(text).append_key(key);
    return key;
  };
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 3000; ++i) texts.push_back(std::string(1 + (i * 37) % 3000, static_cast<char>('a' + i % 26)));
  texts.insert(texts.begin() + 1500, std::string((std::size_t{1} << 20) + 5, 'z'));
  RowKeys first;
  RowKeys later;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const sql::Value value = sql::Value::text(texts[i]);
    (i < 1000 ? first : later).add(std::span<const sql::Value>(&value, 1));
  }
  first.append(std::move(later));
  EXPECT_EQ(later.size(), 0u);
  const sql::Value last = sql::Value::text("after the append");
  first.add(std::span<const sql::Value>(&last, 1));
  texts.push_back("after the append");
  ASSERT_EQ(first.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(first[i], key_of(texts[i])) << i;
}

}  // namespace insert_statements_test
}  // namespace
}  // namespace quorl::ledger::index_writer
