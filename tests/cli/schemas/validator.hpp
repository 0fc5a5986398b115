// The independent Draft 2020-12 validator (python3-jsonschema) run over a
// batch of schemas and documents in one child process, so the schemas and
// the documents of the program are judged by code that is not ours.
#pragma once

#include <cstddef>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace quorl::test {

struct ValidatorAnswers {
  // Per schema: nothing when it is a valid Draft 2020-12 schema, else why not.
  std::vector<std::optional<std::string>> schemas;
  // Per case: nothing when the instance is valid, else the first error.
  std::vector<std::optional<std::string>> cases;
};

struct ValidatorCase {
  nlohmann::json schema;
  nlohmann::json instance;
};

inline ValidatorAnswers run_validator(const std::vector<nlohmann::json>& schemas,
                                      const std::vector<ValidatorCase>& cases) {
  TempDir dir("quorl-schemas");
  nlohmann::json request{{"schemas", nlohmann::json::array()}, {"cases", nlohmann::json::array()}};
  for (const auto& schema : schemas) request["schemas"].push_back(schema);
  for (const auto& c : cases) request["cases"].push_back({{"schema", c.schema}, {"instance", c.instance}});
  const std::string input = dir.path() + "/request.json";
  std::ofstream(input) << request.dump();
  const auto result = run_program("/usr/bin/python3",
                                  {std::string(QUORL_SOURCE_DIR) + "/tests/cli/schemas/validate.py", input},
                                  RunOptions{});
  if (result.exit_status != 0) throw std::runtime_error("the validator failed: " + result.err);
  const auto answer = nlohmann::json::parse(result.out);
  ValidatorAnswers out;
  for (const auto& a : answer.at("schemas")) {
    out.schemas.push_back(a.is_null() ? std::nullopt : std::optional<std::string>(a.get<std::string>()));
  }
  for (const auto& a : answer.at("cases")) {
    out.cases.push_back(a.is_null() ? std::nullopt : std::optional<std::string>(a.get<std::string>()));
  }
  return out;
}

// Judges every case, each of which must be valid; a failure names the case
// by `names` (one per case) and shows the first `shown` bytes of its instance.
inline void expect_every_case_valid(const std::vector<ValidatorCase>& cases, const std::vector<std::string>& names,
                                    std::size_t shown = std::string::npos) {
  ASSERT_EQ(names.size(), cases.size());
  const auto answers = run_validator({}, cases);
  ASSERT_EQ(answers.cases.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers.cases[i], std::nullopt) << names[i] << "\n" << cases[i].instance.dump().substr(0, shown);
  }
}

}  // namespace quorl::test
