// The --observation texts of `query regression`, and the search's own
// observation reader behind them, which any caller can fill with any bytes.
//
// Input: the text of one --observation.
//
// Properties: an accepted observation written back as an object reads again
// to the same observation, and as the three-element array the search's
// reader takes to the same one too; whatever the argument parser accepts,
// the search's reader accepts from the same JSON value with the same result;
// every refusal's message renders.
#include <string>

#include "args/regression_observation.hpp"
#include "base/json_reader.hpp"
#include "error/error.hpp"
#include "fuzz/target.hpp"
#include "regression/observation.hpp"

namespace {
namespace regression_observation_target {

using namespace quorl;

constexpr std::string_view kTarget = "regression_observation";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string evidence_text(const regression::RegressionObservation& o) {
  return o.evidence_id ? quoted(o.evidence_id->to_string()) : std::string("null");
}

}  // namespace regression_observation_target
}  // namespace

QUORL_FUZZ_TARGET(regression_observation) {
  using namespace regression_observation_target;
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = cli::parse_regression_observation(text);
  if (!parsed) {
    (void)parsed.error().message();
    return 0;
  }
  fuzz::accepted();
  const regression::RegressionObservation& o = *parsed;

  const auto value = json::parse(text);
  QUORL_FUZZ_REQUIRE(kTarget, value.has_value(), "an accepted observation is not one JSON value");
  const auto direct = regression::read_regression_observation(*value);
  QUORL_FUZZ_REQUIRE(kTarget, direct.has_value() && *direct == o, "the search's reader reads another observation");

  const std::string object = "{\"acceptance_event_id\":" + quoted(o.acceptance_event_id.to_string()) +
                             ",\"outcome\":" + quoted(std::string(regression::as_str(o.outcome))) +
                             ",\"evidence_id\":" + evidence_text(o) + "}";
  const auto again = cli::parse_regression_observation(object);
  QUORL_FUZZ_REQUIRE(kTarget, again.has_value() && *again == o, "the written object reads as another observation");

  const std::string array = "[" + quoted(o.acceptance_event_id.to_string()) + "," +
                            quoted(std::string(regression::as_str(o.outcome))) + "," + evidence_text(o) + "]";
  const auto array_value = json::parse(array);
  QUORL_FUZZ_REQUIRE(kTarget, array_value.has_value(), "the written array is not JSON");
  const auto from_array = regression::read_regression_observation(*array_value);
  QUORL_FUZZ_REQUIRE(kTarget, from_array.has_value() && *from_array == o,
                     "the written array reads as another observation");
  return 0;
}
