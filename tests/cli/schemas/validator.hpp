// The independent Draft 2020-12 validator (python3-jsonschema) run over a
// batch of schemas and documents in one child process, so the schemas and
// the documents of the program are judged by code that is not ours.
#pragma once

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace quorl::test
