// The regression search's own observation reader: the object form (unknown
// keys skipped, a repeated key refused, null Evidence taken as none), the
// array form of exactly three values, and every other JSON type refused.
#include "regression/observation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.hpp"

namespace quorl::regression {
namespace {
namespace observation_test {

using quorl::test::oid;
using quorl::test::typed;

// The identifiers are built from fill bytes through the test helpers and nothing is stored
// anywhere, so these cases exercise the reader on text alone.
const id::ObjectId kEvent = oid(id::ObjectKind::Event, 0x0e);
const evidence::EvidenceId kEvidence = typed<evidence::EvidenceId>(0x0f);
// Defined after kEvent because namespace-scope objects are initialized in order of definition
// within a file; moved above it, this would format an identifier not yet constructed.
const std::string kEventText = kEvent.to_string();
const std::string kEvidenceText = kEvidence.to_string();
// A well-formed identifier of the wrong kind, used two ways: it reads as an acceptance_event_id
// but is refused as an evidence_id, which must be of the Evidence kind.
const std::string kRunText = oid(id::ObjectKind::Run, 0x01).to_string();

std::string read(const std::string& text) {
  // Repeated keys are kept, so that the reader names them.
  json::Reader reader(text);
  // Each case, the refused ones included, is well-formed JSON, so value() holds here and a refusal
  // below comes from read_regression_observation, not from the parser.
  const json::Value value = reader.read_value(json::DuplicateKeys::keep).value();
  const auto observation = read_regression_observation(value);
  // The prefix keeps a refusal from ever equalling the text of an observation that was read.
  if (!observation) return "refused: " + observation.error();
  // All three fields go into one string, so a single comparison checks them together; absent
  // Evidence shows as "none".
  return std::string(as_str(observation->outcome)) + " " + observation->acceptance_event_id.to_string() + " " +
         (observation->evidence_id ? observation->evidence_id->to_string() : "none");
}

// Adds quotes but escapes nothing, which is enough for the identifiers passed to it.
std::string q(const std::string& text) { return "\"" + text + "\""; }

// Both forms are compared with the same expected strings: an object with its keys in either order
// and an array in the fixed order event, outcome, evidence must read alike. Evidence left out of
// an object and Evidence given as null both end in "none".
TEST(RegressionObservationReader, ReadsObjectsAndThreeElementArrays) {
  const std::string with_evidence = "pass " + kEventText + " " + kEvidenceText;
  const std::string without = "skip " + kEventText + " none";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{\"acceptance_event_id\": " + q(kEventText) + ", \"outcome\": \"pass\", \"evidence_id\": " + q(kEvidenceText) +
           "}",
       with_evidence},
      {"{\"outcome\": \"skip\", \"acceptance_event_id\": " + q(kEventText) + "}", without},
      {"{\"outcome\": \"skip\", \"acceptance_event_id\": " + q(kEventText) + ", \"evidence_id\": null}", without},
      // Keys of no field are skipped, with values of any type.
      {"{\"note\": [1, {}], \"outcome\": \"skip\", \"acceptance_event_id\": " + q(kEventText) + "}", without},
      {"[" + q(kEventText) + ", \"pass\", " + q(kEvidenceText) + "]", with_evidence},
      {"[" + q(kEventText) + ", \"skip\", null]", without},
      {"[" + q(kEventText) + ", \"fail\", null]", "fail " + kEventText + " none"},
      {"[" + q(kEventText) + ", \"inconclusive\", null]", "inconclusive " + kEventText + " none"},
      // Any kind of identifier reads; history decides whether it is an acceptance.
      {"[" + q(kRunText) + ", \"fail\", null]", "fail " + kRunText + " none"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

// The wording depends on what is wrong: arrays of 0 and 2 values are reported against the struct,
// one of 4 against the sequence. Outcome names are matched by case, so "Pass" is an unknown
// variant.
TEST(RegressionObservationReader, Refusals) {
  struct Case {
    std::string text;
    // Held without the "refused: " prefix, which the loop below adds.
    std::string reason;
  } cases[] = {
      {"{\"outcome\": \"pass\"}", "missing field `acceptance_event_id`"},
      {"{\"acceptance_event_id\": " + q(kEventText) + "}", "missing field `outcome`"},
      {"{\"outcome\": \"pass\", \"outcome\": \"pass\", \"acceptance_event_id\": " + q(kEventText) + "}",
       "duplicate field `outcome`"},
      {"{\"outcome\": \"maybe\", \"acceptance_event_id\": " + q(kEventText) + "}",
       "unknown variant `maybe`, expected one of `pass`, `fail`, `skip`, `inconclusive`"},
      {"{\"outcome\": \"Pass\", \"acceptance_event_id\": " + q(kEventText) + "}",
       "unknown variant `Pass`, expected one of `pass`, `fail`, `skip`, `inconclusive`"},
      {"{\"outcome\": \"pass\", \"acceptance_event_id\": \"event:v1:b3:12\"}",
       "invalid object ID `event:v1:b3:12`: digest must contain exactly 64 hexadecimal characters"},
      {"{\"outcome\": \"pass\", \"acceptance_event_id\": " + q(kEventText) + ", \"evidence_id\": " + q(kRunText) + "}",
       "invalid object ID `" + kRunText + "`: expected Evidence ID"},
      {"{\"outcome\": 1, \"acceptance_event_id\": " + q(kEventText) + "}",
       "invalid type: integer `1`, expected variant identifier"},
      {"[" + q(kEventText) + ", \"pass\"]", "invalid length 2, expected struct RegressionObservation with 3 elements"},
      {"[" + q(kEventText) + ", \"pass\", null, null]", "invalid length 4, expected 3 elements in sequence"},
      {"[]", "invalid length 0, expected struct RegressionObservation with 3 elements"},
      {"\"pass\"", "invalid type: string \"pass\", expected struct RegressionObservation"},
      {"null", "invalid type: null, expected struct RegressionObservation"},
  };
  // The whole message is compared, so a change of wording in the reader fails here too.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), "refused: " + c.reason) << c.text;
}

}  // namespace observation_test
}  // namespace
}  // namespace quorl::regression
