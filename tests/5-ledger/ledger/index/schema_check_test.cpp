// The structural checks on a build database altered in place: the exact
// schema, the navigation indexes `index browse` relies on, and the foreign
// key check.
#include "ledger/index/schema_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/index/build.hpp"
#include "support/result.hpp"

namespace quorl::ledger {
namespace {
namespace schema_check_test {

using quorl::test::outcome;

// The checks' messages are compared whole, so this prefix has to name the same directory that
// build_database() opens under, /repo/.quorl.
std::string corrupt(std::string_view reason) {
  return "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: " + std::string(reason);
}

// The whole schema in a database that may be altered in place.
sql::Connection build_database() {
  auto connection = index_writer::open_build_database("/repo/.quorl");
  EXPECT_TRUE(connection) << connection.error().message();
  // Opening gives the tables alone; the indexes are a second step, as in a real build, which
  // inserts its rows in between. Without it both checks would find indexes missing.
  EXPECT_TRUE(index_writer::create_schema_indexes(*connection));
  return std::move(*connection);
}

TEST(NavigationIndex, ComparesNormalisedDefinitionsOnTheirOwnTable) {
  // Each case states two outcomes because the checks differ in strictness: the navigation check
  // compares one index after normalisation, the schema check compares the exact text of all of
  // them.
  struct Case {
    std::string name;
    std::string alteration;
    std::string table, index;
    std::string navigation;  // the navigation check's outcome
    std::string schema;      // the exact schema check's outcome
  };
  // A definition that is present but different gives this reason; an index that is gone gives
  // kIncompleteSchema instead.
  const std::string unexpected = corrupt(kUnexpectedSchemaDefinition);
  // Most alterations drop an index and create it again under its old name, so only the definition
  // can give it away. The re-spaced case passes the navigation check, since blanks and case are
  // normalised away, and still fails the exact one.
  const std::vector<Case> cases = {
      {"as installed", "", "events", "events_topo_head", "ok", "ok"},
      {"a partial navigation index", "", "events", "events_selection_run_timestamp", "ok", "ok"},
      {"not a navigation index", "", "leases", "leases_actor", corrupt("unsupported derived navigation index leases_actor"),
       "ok"},
      {"asked for on another table", "", "runs", "events_topo_head",
       corrupt("derived navigation index events_topo_head does not belong to runs"), "ok"},
      {"missing", "DROP INDEX events_topo_head", "events", "events_topo_head",
       corrupt("derived navigation index events_topo_head is missing"), corrupt(kIncompleteSchema)},
      {"re-spaced and re-cased",
       "DROP INDEX events_topo_head; create index events_topo_head ON events(\n\tTOPO_POSITION,event_id ) ", "events",
       "events_topo_head", "ok", unexpected},
      {"same name on another table",
       "DROP INDEX events_topo_head; CREATE INDEX events_topo_head ON runs(started_seconds)", "events",
       "events_topo_head", corrupt("derived navigation index events_topo_head has an unexpected definition"),
       unexpected},
      {"other columns",
       "DROP INDEX events_topo_head; CREATE INDEX events_topo_head ON events(event_id, topo_position)", "events",
       "events_topo_head", corrupt("derived navigation index events_topo_head has an unexpected definition"),
       unexpected},
      {"partial condition dropped",
       "DROP INDEX events_selection_timestamp; "
       "CREATE INDEX events_selection_timestamp ON events(seconds, nanoseconds, event_id)",
       "events", "events_selection_timestamp",
       corrupt("derived navigation index events_selection_timestamp has an unexpected definition"), unexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps one alteration from reaching the next.
    sql::Connection connection = build_database();
    if (!c.alteration.empty()) {
      ASSERT_TRUE(connection.execute_batch(c.alteration));
    }
    EXPECT_EQ(outcome(verify_derived_navigation_index(connection, c.table, c.index)), c.navigation);
    EXPECT_EQ(outcome(verify_index_schema(connection)), c.schema);
  }
}

TEST(NavigationIndex, NormalisationDropsSemicolonsAndAsciiBlanksAndFoldsAsciiCase) {
  // Semicolons go before blanks do: in "a; " the text ends in a blank, so its semicolon stays.
  // Case folds inside quotes too, so 'A' and 'a' compare equal, while a vertical tab and bytes
  // past ASCII are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE INDEX a ON b(c, d);;", "createindexaonb(c,d)"},
      {" \t\n\f\rX Y", "xy"},
      {"a;b;", "a;b"},
      {"a; ", "a;"},  // only semicolons at the very end go
      {"a\vb", "a\vb"},
      {"WHERE x IN ('A')", "wherexin('a')"},
      {"\xc3\x89", "\xc3\x89"},
      {"", ""},
  };
  for (const auto& [text, normalised] : cases) EXPECT_EQ(normalize_index_definition(text), normalised) << text;
}

TEST(ForeignKeyCheck, ReportsTheFirstViolation) {
  sql::Connection connection = build_database();
  EXPECT_EQ(outcome(verify_index_foreign_keys(connection)), "ok");
  EXPECT_EQ(outcome(verify_index_quick_check(connection)), "ok");
  // With enforcement on, SQLite would refuse this row, whose run has no row in runs; switched off,
  // it is stored for the check to find.
  ASSERT_TRUE(connection.execute_batch(
      "PRAGMA foreign_keys=OFF;"
      "INSERT INTO candidates VALUES ('run', 'event', 0, 0, 'change', 'actor', 'base', 'result', 'normal', "
      "'proposed', NULL, 0);"));
  // SQLite reports a NULL rowid for a WITHOUT ROWID table, hence the wording in place of a row
  // number.
  EXPECT_EQ(outcome(verify_index_foreign_keys(connection)),
            corrupt("SQLite foreign_key_check: table candidates row without-rowid references runs constraint 0"));
}

}  // namespace schema_check_test
}  // namespace
}  // namespace quorl::ledger
