#include "ledger/index/schema_check.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>

#include "base/text_format.hpp"
#include "ledger/index/schema.hpp"

namespace quorl::ledger {

namespace {

// The size is spelled out, so a row removed without lowering 24 would leave a blank entry at the
// end instead of failing to compile. Each name must also be that of a CREATE INDEX statement in
// the schema text, because the expected definition is looked up there by name.
constexpr std::array<NavigationIndex, 24> kNavigationIndexes = {{
    {"runs_started_timestamp", "runs"},
    {"runs_change", "runs"},
    {"runs_actor", "runs"},
    {"runs_status", "runs"},
    {"runs_mode", "runs"},
    {"changes_created_timestamp", "changes"},
    {"events_topo_head", "events"},
    {"events_timestamp", "events"},
    {"events_actor_timestamp", "events"},
    {"events_change_timestamp", "events"},
    {"events_run_timestamp", "events"},
    {"events_type_timestamp", "events"},
    {"events_selection_timestamp", "events"},
    {"events_selection_actor_timestamp", "events"},
    {"events_selection_change_timestamp", "events"},
    {"events_selection_run_timestamp", "events"},
    {"evidence_attached_timestamp", "evidence"},
    {"evidence_producer", "evidence"},
    {"evidence_change", "evidence"},
    {"evidence_run", "evidence"},
    {"evidence_checkpoint", "evidence"},
    {"evidence_type_result", "evidence"},
    {"evidence_type_timestamp", "evidence"},
    {"evidence_result_timestamp", "evidence"},
}};

// The schema's statements sorted, each with its position in the text, for
// a binary search per stored definition.
struct ExpectedStatement {
  std::string_view text;
  std::size_t position;
};

// Built on the first call and kept for the life of the process. The entries are views into the
// schema text, so nothing is copied. The position is stored before sorting, since afterwards the
// place in the array no longer tells which statement it was.
const std::array<ExpectedStatement, kIndexStatementCount>& expected_statements() {
  static const auto sorted = [] {
    std::array<ExpectedStatement, kIndexStatementCount> out{};
    const auto statements = index_schema_statements();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {statements[i], i};
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.text < b.text; });
    return out;
  }();
  return sorted;
}

// The search uses the same byte order as the sort above; changing one without the other breaks it.
// lower_bound gives the first statement not less than the definition, which may merely be a
// neighbour, so equality is tested before the position is returned.
std::optional<std::size_t> expected_position(std::string_view definition) {
  const auto& expected = expected_statements();
  const auto found = std::lower_bound(expected.begin(), expected.end(), definition,
                                      [](const ExpectedStatement& e, std::string_view d) { return e.text < d; });
  if (found == expected.end() || found->text != definition) return std::nullopt;
  return found->position;
}

}  // namespace

std::span<const NavigationIndex> navigation_indexes() { return kNavigationIndexes; }

Result<void> verify_index_schema(const sql::Connection& connection) {
  // SQLite keeps a null sql for the indexes it makes itself for UNIQUE and PRIMARY KEY
  // constraints. They have no statement in the schema text, so they are left out here.
  sql::Statement rows =
      QUORL_TRY(connection.prepare("SELECT type, sql FROM sqlite_schema WHERE sql IS NOT NULL LIMIT ?1"));
  // One row more than expected is enough to see that there are too many.
  QUORL_CHECK(rows.bind(1, sql::Value::integer(kIndexStatementCount + 1)));
  // Counted per statement of the text, so a definition stored twice counts once.
  std::bitset<kIndexStatementCount> seen;
  while (QUORL_TRY(rows.step())) {
    const std::string_view type = QUORL_TRY(rows.text_view(0));
    const std::string_view definition = QUORL_TRY(rows.text_view(1));
    if (type != "table" && type != "index") return fail(connection.reason(std::string(kUnexpectedSchemaDefinition)));
    // SQLite stores a definition without its closing semicolon, and the expected statements were
    // split at the semicolons, so the two sides can be equal byte for byte.
    const auto position = expected_position(trim_ascii_whitespace(definition));
    if (!position) return fail(connection.reason(std::string(kUnexpectedSchemaDefinition)));
    seen.set(*position);
  }
  // Every row read so far matched, so a lower count means statements are absent: 84 distinct
  // matches out of 85 fail here.
  if (seen.count() != kIndexStatementCount) return fail(connection.reason(std::string(kIncompleteSchema)));
  return {};
}

Result<void> verify_index_quick_check(const sql::Connection& connection) {
  sql::Statement check = QUORL_TRY(connection.prepare("PRAGMA quick_check(1)"));
  QUORL_CHECK(check.step_row());
  const std::string_view answer = QUORL_TRY(check.text_view(0));
  if (answer != "ok") return fail(connection.reason("SQLite quick_check: " + std::string(answer)));
  return {};
}

Result<void> verify_index_foreign_keys(const sql::Connection& connection) {
  sql::Statement check = QUORL_TRY(connection.prepare("PRAGMA foreign_key_check"));
  if (!QUORL_TRY(check.step())) return {};
  const std::string table = QUORL_TRY(check.text(0));
  // SQLite gives null instead of a row ID for a table declared WITHOUT ROWID, hence the optional
  // read.
  const std::optional<std::int64_t> row = QUORL_TRY(check.optional_integer(1));
  const std::string parent = QUORL_TRY(check.text(2));
  const std::int64_t constraint = QUORL_TRY(check.integer(3));
  return fail(connection.reason(format("SQLite foreign_key_check: table {} row {} references {} constraint {}", table,
                                       row ? std::to_string(*row) : std::string("without-rowid"), parent,
                                       constraint)));
}

// The requested pair is checked against the fixed table before the database is queried, so an
// unknown index and a wrong table get errors of their own, apart from a missing index.
Result<void> verify_derived_navigation_index(const sql::Connection& connection, std::string_view table,
                                             std::string_view index) {
  const auto entry = std::find_if(kNavigationIndexes.begin(), kNavigationIndexes.end(),
                                  [&](const NavigationIndex& n) { return n.name == index; });
  if (entry == kNavigationIndexes.end())
    return fail(connection.reason(format("unsupported derived navigation index {}", index)));
  if (entry->table != table)
    return fail(connection.reason(format("derived navigation index {} does not belong to {}", index, table)));
  sql::Statement lookup =
      QUORL_TRY(connection.prepare("SELECT tbl_name, sql FROM sqlite_schema WHERE type = 'index' AND name = ?1"));
  QUORL_CHECK(lookup.bind(1, sql::Value::text(index)));
  if (!QUORL_TRY(lookup.step()))
    return fail(connection.reason(format("derived navigation index {} is missing", index)));
  const std::string_view stored_table = QUORL_TRY(lookup.text_view(0));
  const std::string_view stored_definition = QUORL_TRY(lookup.text_view(1));
  // Every navigation index is a statement of the schema text (pinned by the tests).
  const std::string_view expected = index_schema_index_statement(index).value_or(std::string_view());
  // Both sides are normalised, so a definition that differs only in spacing or ASCII case passes
  // here although verify_index_schema would reject it.
  if (stored_table != entry->table ||
      normalize_index_definition(stored_definition) != normalize_index_definition(expected))
    return fail(connection.reason(format("derived navigation index {} has an unexpected definition", index)));
  return {};
}

// For example, "CREATE INDEX a ON t(x);" becomes "createindexaont(x)". The result serves only for
// comparison and is no longer valid SQL.
std::string normalize_index_definition(std::string_view definition) {
  while (definition.ends_with(';')) definition.remove_suffix(1);
  std::string out;
  out.reserve(definition.size());
  for (const char c : definition) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace quorl::ledger
