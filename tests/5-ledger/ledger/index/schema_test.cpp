// The schema text: its pinned size, statement counts and digest, its layout,
// and the statements the schema checks look indexes up by.
#include "ledger/index/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/digest.hpp"
#include "id/id.hpp"
#include "ledger/index/schema_check.hpp"

namespace quorl::ledger {
namespace {
namespace schema_test {

// The digest alone would catch an edit; the size and the counts beside it show what kind of edit
// it was.
TEST(IndexSchema, TextIsPinnedBySizeStatementsAndDigest) {
  EXPECT_EQ(kIndexSchema.size(), 17'262u);
  const auto statements = index_schema_statements();
  // Fatal on a mismatch, because the check of the leading tables below steps 23 statements past
  // begin() and would run off a shorter list.
  ASSERT_EQ(statements.size(), 85u);
  const auto tables = std::count_if(statements.begin(), statements.end(),
                                    [](std::string_view s) { return s.starts_with("CREATE TABLE "); });
  // 23 tables and 62 indexes add up to the 85 statements, so no statement of another kind, such as
  // a CREATE UNIQUE INDEX, can be among them.
  const auto indexes = std::count_if(statements.begin(), statements.end(),
                                     [](std::string_view s) { return s.starts_with("CREATE INDEX "); });
  EXPECT_EQ(tables, 23);
  EXPECT_EQ(indexes, 62);
  // The 23 tables come first.
  EXPECT_TRUE(std::all_of(statements.begin(), statements.begin() + 23,
                          [](std::string_view s) { return s.starts_with("CREATE TABLE "); }));
  // The digest covers the whole text, with the line feeds and semicolons between statements, so a
  // change of layout alone fails here too.
  EXPECT_EQ(id::encode_hex(digest::Hasher().update(kIndexSchema).finish()),
            "57fba00cd1f60f09a4066562324e3b5980f82030d4a67cdf259ccbcb2a087a59");
}

TEST(IndexSchema, LayoutSeparatesStatementsOnlyBySemicolonAndLineFeed) {
  EXPECT_TRUE(kIndexSchema.starts_with("\nCREATE TABLE meta (\n"));
  EXPECT_TRUE(kIndexSchema.ends_with(";\n"));
  // As many semicolons as statements: none stands inside a statement, in a literal or a comment,
  // where splitting at semicolons would cut it in two.
  EXPECT_EQ(std::count(kIndexSchema.begin(), kIndexSchema.end(), ';'), 85);
  // Both searches give the same position only if the first semicolon is directly followed by a
  // line feed.
  EXPECT_EQ(std::string(kIndexSchema).find(";"), std::string(kIndexSchema).find(";\n"));
  for (std::string_view statement : index_schema_statements()) {
    if (statement.starts_with("CREATE TABLE ")) {
      // The statements come without their closing semicolon, so a table's text ends at its
      // options. WITHOUT ROWID is also why the foreign key check has no row number to report.
      EXPECT_TRUE(statement.ends_with("\n) STRICT, WITHOUT ROWID")) << statement;
    }
  }
}

TEST(IndexSchema, SplitsIntoTablesThenIndexes) {
  // Joined again, the two parts must give back the text byte for byte, so nothing between the last
  // table and the first index is lost or held twice.
  EXPECT_EQ(std::string(index_schema_tables()) + std::string(index_schema_indexes()), kIndexSchema);
  // begin() and end() come from two separate calls, which works only while each call returns a
  // view of the same text.
  EXPECT_EQ(std::count(index_schema_tables().begin(), index_schema_tables().end(), ';'), 23);
  EXPECT_EQ(std::count(index_schema_indexes().begin(), index_schema_indexes().end(), ';'), 62);
  // The search covers the whole part, not just the start of each statement, so a single index
  // placed among the tables is found.
  EXPECT_EQ(index_schema_tables().find("CREATE INDEX"), std::string_view::npos);
  EXPECT_EQ(index_schema_indexes().find("CREATE TABLE"), std::string_view::npos);
}

TEST(IndexSchema, TrimsAsciiWhitespaceOnly) {
  // The vertical tab is trimmed here, although normalize_index_definition keeps it: the two
  // functions do not share one set of blanks.
  EXPECT_EQ(trim_ascii_whitespace(" \t\n\v\f\rx y\r\n"), "x y");
  // In UTF-8 the no-break space is the two bytes C2 A0, and neither may be taken for a blank.
  EXPECT_EQ(trim_ascii_whitespace("\xc2\xa0x"), "\xc2\xa0x");  // a no-break space is not trimmed
  // Text of blanks alone trims to empty, with both ends meeting.
  EXPECT_EQ(trim_ascii_whitespace(" \n "), "");
}

TEST(IndexSchema, FindsIndexStatementsByWholeName) {
  // The answer is the statement as the schema writes it, without the semicolon, and so with its
  // line breaks where it spans lines, as the next one does.
  EXPECT_EQ(index_schema_index_statement("events_actor"),
            "CREATE INDEX events_actor ON events(actor_id, topo_position)");
  EXPECT_EQ(index_schema_index_statement("conflict_resolutions_actor"),
            "CREATE INDEX conflict_resolutions_actor ON conflict_resolutions(\n"
            "    actor_id, resolved_seconds, resolved_nanoseconds, conflict_resolution_id\n)");
  EXPECT_EQ(index_schema_index_statement("events"), std::nullopt);  // a table, and a prefix of index names
  // A lookup that compared only the start of the name would answer with events_actor here.
  EXPECT_EQ(index_schema_index_statement("events_act"), std::nullopt);
}

// The definitions `index browse` expects, as they are written on one line.
TEST(IndexSchema, NavigationIndexesAreSchemaStatementsUpToWhitespace) {
  // Each definition ends its columns with the table's ID, which settles the order of rows that are
  // equal in the columns before it. The four events_selection ones are partial, and their WHERE
  // clause is compared as part of the definition.
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"runs_started_timestamp", "CREATE INDEX runs_started_timestamp ON runs(started_seconds, started_nanoseconds, run_id)"},
      {"runs_change", "CREATE INDEX runs_change ON runs(change_id, started_seconds, started_nanoseconds, run_id)"},
      {"runs_actor", "CREATE INDEX runs_actor ON runs(actor_id, started_seconds, started_nanoseconds, run_id)"},
      {"runs_status", "CREATE INDEX runs_status ON runs(status, started_seconds, started_nanoseconds, run_id)"},
      {"runs_mode", "CREATE INDEX runs_mode ON runs(mode, started_seconds, started_nanoseconds, run_id)"},
      {"changes_created_timestamp",
       "CREATE INDEX changes_created_timestamp ON changes(created_seconds, created_nanoseconds, change_id)"},
      {"events_topo_head", "CREATE INDEX events_topo_head ON events(topo_position, event_id)"},
      {"events_timestamp", "CREATE INDEX events_timestamp ON events(seconds, nanoseconds, event_id)"},
      {"events_actor_timestamp",
       "CREATE INDEX events_actor_timestamp ON events(actor_id, seconds, nanoseconds, event_id)"},
      {"events_change_timestamp",
       "CREATE INDEX events_change_timestamp ON events(change_id, seconds, nanoseconds, event_id)"},
      {"events_run_timestamp", "CREATE INDEX events_run_timestamp ON events(run_id, seconds, nanoseconds, event_id)"},
      {"events_type_timestamp",
       "CREATE INDEX events_type_timestamp ON events(event_type, seconds, nanoseconds, event_id)"},
      {"events_selection_timestamp",
       "CREATE INDEX events_selection_timestamp ON events(seconds, nanoseconds, event_id) WHERE event_type IN "
       "('change_accepted', 'change_selected')"},
      {"events_selection_actor_timestamp",
       "CREATE INDEX events_selection_actor_timestamp ON events(actor_id, seconds, nanoseconds, event_id) WHERE "
       "event_type IN ('change_accepted', 'change_selected')"},
      {"events_selection_change_timestamp",
       "CREATE INDEX events_selection_change_timestamp ON events(change_id, seconds, nanoseconds, event_id) WHERE "
       "event_type IN ('change_accepted', 'change_selected')"},
      {"events_selection_run_timestamp",
       "CREATE INDEX events_selection_run_timestamp ON events(run_id, seconds, nanoseconds, event_id) WHERE "
       "event_type IN ('change_accepted', 'change_selected')"},
      {"evidence_attached_timestamp",
       "CREATE INDEX evidence_attached_timestamp ON evidence(attached_seconds, attached_nanoseconds, evidence_id)"},
      {"evidence_producer",
       "CREATE INDEX evidence_producer ON evidence(producer_actor_id, attached_seconds, attached_nanoseconds, "
       "evidence_id)"},
      {"evidence_change",
       "CREATE INDEX evidence_change ON evidence(change_id, attached_seconds, attached_nanoseconds, evidence_id)"},
      {"evidence_run", "CREATE INDEX evidence_run ON evidence(run_id, attached_seconds, attached_nanoseconds, evidence_id)"},
      {"evidence_checkpoint",
       "CREATE INDEX evidence_checkpoint ON evidence(checkpoint_id, attached_seconds, attached_nanoseconds, "
       "evidence_id)"},
      {"evidence_type_result",
       "CREATE INDEX evidence_type_result ON evidence(evidence_type, result, attached_seconds, attached_nanoseconds, "
       "evidence_id)"},
      {"evidence_type_timestamp",
       "CREATE INDEX evidence_type_timestamp ON evidence(evidence_type, attached_seconds, attached_nanoseconds, "
       "evidence_id)"},
      {"evidence_result_timestamp",
       "CREATE INDEX evidence_result_timestamp ON evidence(result, attached_seconds, attached_nanoseconds, "
       "evidence_id)"},
  };
  const auto navigation = navigation_indexes();
  // With equal sizes and distinct names here, finding each expected name below also proves that
  // navigation_indexes() holds no others.
  ASSERT_EQ(navigation.size(), expected.size());
  for (const auto& [name, definition] : expected) {
    SCOPED_TRACE(name);
    // Looked up by name, so the order of navigation_indexes() is free to differ from the list
    // above.
    const auto entry = std::find_if(navigation.begin(), navigation.end(),
                                    [&](const NavigationIndex& n) { return n.name == name; });
    ASSERT_NE(entry, navigation.end());
    // The opening bracket makes the table name match whole: an entry naming the table run would
    // not match " ON runs(".
    EXPECT_TRUE(definition.find(" ON " + std::string(entry->table) + "(") != std::string_view::npos);
    const auto statement = index_schema_index_statement(name);
    ASSERT_TRUE(statement);
    // Both sides are normalised because the schema may break a definition over several lines:
    // "events(topo_position, event_id)" becomes "events(topo_position,event_id)" however it was
    // spaced.
    EXPECT_EQ(normalize_index_definition(*statement), normalize_index_definition(definition));
  }
}

}  // namespace schema_test
}  // namespace
}  // namespace quorl::ledger
