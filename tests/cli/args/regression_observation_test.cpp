// The --observation texts of `query regression`: only a JSON object with the
// three known keys reads; each refusal names its step with its exact text.
#include "args/regression_observation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace regression_observation_test {

// Both ids are rendered by the program's own types, so they are well-formed text. Their kinds
// differ, and the refusal table uses that: the Event id placed under evidence_id is a valid id of
// the wrong kind, not a malformed one.
const std::string kEvent = quorl::test::oid(id::ObjectKind::Event, 0x0e).to_string();
const std::string kEvidence = quorl::test::typed<evidence::EvidenceId>(0x0f).to_string();

// Adds the quotes and escapes nothing, so it suits only text without quotes, backslashes or
// control characters, such as ids.
std::string q(const std::string& text) { return "\"" + text + "\""; }
// Folds code and message into one string, so one comparison pins both. A text that parses gives
// "ok", which matches no expected refusal, and error() is not asked of a successful result.
std::string failure(const std::string& text) {
  const auto parsed = parse_regression_observation(text);
  if (parsed) return "ok";
  return std::string(parsed.error().code()) + ": " + parsed.error().message();
}
// The error code comes first and the message brings its own prefix: refused("x") gives
// "INVALID_ARGUMENT: invalid argument: x".
std::string refused(const std::string& reason) { return "INVALID_ARGUMENT: invalid argument: " + reason; }

TEST(RegressionObservationArgument, ReadsTheObjectForm) {
  const auto full = parse_regression_observation("{\"acceptance_event_id\": " + q(kEvent) +
                                                 ", \"outcome\": \"fail\", \"evidence_id\": " + q(kEvidence) + "}")
                        .value();
  EXPECT_EQ(full.acceptance_event_id.to_string(), kEvent);
  EXPECT_EQ(full.outcome, regression::RegressionObservationOutcome::Fail);
  // Asserted, not expected, because the next line dereferences the optional.
  ASSERT_TRUE(full.evidence_id);
  EXPECT_EQ(full.evidence_id->to_string(), kEvidence);
  // Varies three things at once: white space around the object, the keys in the other order, and
  // no evidence_id.
  const auto without = parse_regression_observation(" {\"outcome\":\"skip\",\"acceptance_event_id\":" + q(kEvent) + "}\n")
                           .value();
  EXPECT_EQ(without.outcome, regression::RegressionObservationOutcome::Skip);
  EXPECT_FALSE(without.evidence_id);
  // null is no Evidence.
  EXPECT_EQ(parse_regression_observation("{\"outcome\":\"skip\",\"evidence_id\":null,\"acceptance_event_id\":" +
                                         q(kEvent) + "}")
                .value(),
            without);
}

// The cases run from the earliest step to the latest: JSON syntax, then the object form, then
// unknown keys, then the fields. Columns count from 1, so in `{"outcome": "pass",}` the closing
// brace after the comma is column 20, and in `{} {}` the second object opens at column 4. For
// unknown keys, `Note` comes before `note` and `zeta` because upper case sorts first, and its
// refusal hides the ill-typed outcome 7. `~` is byte 0x7e and so precedes the two-byte key that
// starts with 0xc3.
TEST(RegressionObservationArgument, RefusalsInTheirOrder) {
  const std::string event = "\"acceptance_event_id\": " + q(kEvent);
  struct Case {
    std::string text;
    // Shares its name with the helper above; in the loop, failure(c.text) calls the helper and
    // c.failure is the expected string.
    std::string failure;
  } cases[] = {
      {"", refused("invalid regression observation JSON: EOF while parsing a value at line 1 column 0")},
      {"{\"outcome\": \"pass\",}", refused("invalid regression observation JSON: trailing comma at line 1 column 20")},
      {"{} {}", refused("invalid regression observation JSON: trailing characters at line 1 column 4")},
      {"[]", refused("regression observation must be a JSON object")},
      {"[" + q(kEvent) + ", \"pass\", null]", refused("regression observation must be a JSON object")},
      {"\"pass\"", refused("regression observation must be a JSON object")},
      {"null", refused("regression observation must be a JSON object")},
      {"{" + event + ", \"outcome\": \"pass\", \"note\": 1}", refused("unknown regression observation field `note`")},
      // The least unknown key in byte order is named, before any field is read.
      {"{\"zeta\": 1, \"Note\": 2, \"outcome\": 7, \"note\": 3}",
       refused("unknown regression observation field `Note`")},
      {"{\"outcome\": \"pass\", \"\xc3\xa9\": 1, \"~\": 2}", refused("unknown regression observation field `~`")},
      {"{" + event + "}", refused("invalid regression observation: missing field `outcome`")},
      {"{\"outcome\": \"pass\"}", refused("invalid regression observation: missing field `acceptance_event_id`")},
      {"{" + event + ", \"outcome\": \"pass\", \"outcome\": \"fail\"}",
       refused("invalid regression observation: duplicate field `outcome`")},
      {"{" + event + ", \"outcome\": \"passed\"}",
       refused("invalid regression observation: unknown variant `passed`, expected one of `pass`, `fail`, `skip`, "
               "`inconclusive`")},
      {"{" + event + ", \"outcome\": \"pass\", \"evidence_id\": " + q(kEvent) + "}",
       refused("invalid regression observation: invalid object ID `" + kEvent + "`: expected Evidence ID")},
      {"{\"acceptance_event_id\": \"EVENT\", \"outcome\": \"pass\"}",
       refused("invalid regression observation: invalid object ID `EVENT`: expected <kind>:v1:b3:<64 lowercase hex>")},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.text), c.failure) << c.text;
}

// The first refused text is the answer; nothing after it is read.
TEST(RegressionObservationArgument, CollectingStopsAtTheFirstRefusal) {
  const std::string good = "{\"acceptance_event_id\": " + q(kEvent) + ", \"outcome\": \"pass\"}";
  // The two bad texts fail at different steps, the object form and the JSON syntax, so the message
  // shows which of them was reported.
  const std::vector<std::string> texts{good, "[]", "not json"};
  const auto collected = collect_regression_observations(texts);
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().message(), "invalid argument: regression observation must be a JSON object");
  // Equal observations are both kept: the collector does not merge duplicates.
  const std::vector<std::string> both{good, good};
  EXPECT_EQ(collect_regression_observations(both).value().size(), 2u);
  // No texts at all is a success with an empty list, not a refusal.
  EXPECT_TRUE(collect_regression_observations({}).value().empty());
}

}  // namespace regression_observation_test
}  // namespace
}  // namespace quorl::cli
