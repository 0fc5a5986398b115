// The --observation texts of `query regression`, each one JSON object
// {"acceptance_event_id": Event ID, "outcome": "pass"|"fail"|"skip"|
// "inconclusive", "evidence_id": Evidence ID or null (optional)}, read into
// the search's observations.
//
// Stricter than the search's own observation reader: the array form and any
// other key are refused. Refusals, in this order, all InvalidArgument:
//   "invalid regression observation JSON: {}" (the reader's message, with
//   its line and column);
//   "regression observation must be a JSON object";
//   "unknown regression observation field `{}`" (the least other key in
//   byte order);
//   "invalid regression observation: {}" (a missing or repeated field, an
//   outcome outside the four, an identifier of the wrong form or kind).
// Whether an observation fits history is the search's to judge.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "regression/observation.hpp"

namespace quorl::cli {

Result<regression::RegressionObservation> parse_regression_observation(std::string_view text);

// Every text in order; the first failure is returned and nothing after it is read.
Result<std::vector<regression::RegressionObservation>> collect_regression_observations(
    std::span<const std::string> texts);

}  // namespace quorl::cli
