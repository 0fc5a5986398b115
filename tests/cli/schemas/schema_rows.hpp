// Tables of documents judged against the program's schemas by the
// independent validator (validator.hpp): each row a document, its base with
// one edit made, and whether the schema it names accepts it. The whole table
// is judged in one run of the validator. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"

namespace quorl::schemas {

// The document `base` with `edit` made, judged against the schema of
// identifier `schema`: accepted or not; `what` names it in a failure.
struct SchemaRow {
  std::string_view schema;
  std::string_view what;
  const Json* base;
  std::function<void(Json&)> edit;
  bool accepted;
};

// An array of `n` copies of `item`.
inline Json repeat(const Json& item, std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(item);
  return out;
}

// Judges every row of `table`, and the schemas named by `valid_schemas` as
// schemas, in one run of the validator: each of those schemas is a valid
// one, and each row is accepted or refused as it says.
inline void expect_rows_judged(const std::vector<SchemaRow>& table,
                               const std::vector<std::string_view>& valid_schemas = {}) {
  std::vector<Json> schemas;
  for (std::string_view name : valid_schemas) schemas.push_back(*schema_document(name));
  std::vector<test::ValidatorCase> cases;
  for (const SchemaRow& row : table) {
    const auto schema = schema_document(row.schema);
    ASSERT_TRUE(schema) << row.schema;
    Json instance = *row.base;
    row.edit(instance);
    cases.push_back({*schema, std::move(instance)});
  }
  const auto answers = test::run_validator(schemas, cases);
  for (std::size_t i = 0; i < valid_schemas.size(); ++i) EXPECT_EQ(answers.schemas[i], std::nullopt) << valid_schemas[i];
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].schema << ": " << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

}  // namespace quorl::schemas
