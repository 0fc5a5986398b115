/*
 * Parses observation texts in stages, JSON syntax, object form, key names and then the search's
 * own field reader, each running only if the one before passed.
 */
#include "args/regression_observation.hpp"

#include <algorithm>
#include <optional>

#include "args/json_arguments.hpp"
#include "base/json_reader.hpp"
#include "error/error.hpp"

namespace quorl::cli {

namespace {

Result<regression::RegressionObservation> refuse_observation(std::string reason) {
  return fail(error::Error::invalid_argument(std::move(reason)));
}

bool is_observation_field(std::string_view key) {
  return std::ranges::find(regression::kObservationFields, key) != std::end(regression::kObservationFields);
}

}  // namespace

Result<regression::RegressionObservation> parse_regression_observation(std::string_view text) {
  json::Reader reader(text);
  // Repeated keys are kept so that the field reader below can refuse them as an observation fault
  // instead of a JSON one.
  auto value = reader.read_value(json::DuplicateKeys::keep);
  if (value) {
    // A trailing-text fault replaces the value, so both kinds of syntax failure share the message
    // below.
    if (auto end = reader.finish(); !end) value = std::unexpected(std::move(end).error());
  }
  if (!value) return refuse_observation("invalid regression observation JSON: " + value.error().message());
  if (value->type() != json::Type::object) return refuse_observation("regression observation must be a JSON object");
  std::optional<std::string_view> unknown;
  for (const json::Member& member : value->as_object()) {
    if (is_observation_field(member.key)) continue;
    // Keeps the smallest key, whatever the order in the text: "zeta" then "alpha" reports `alpha`.
    // The view stays valid because `value` owns the keys.
    if (!unknown || std::string_view(member.key) < *unknown) unknown = member.key;
  }
  if (unknown) return refuse_observation("unknown regression observation field `" + std::string(*unknown) + "`");
  auto observation = regression::read_regression_observation(*value);
  if (!observation) return refuse_observation("invalid regression observation: " + observation.error());
  return std::move(*observation);
}

Result<std::vector<regression::RegressionObservation>> collect_regression_observations(
    std::span<const std::string> texts) {
  return collect_each(texts, parse_regression_observation);
}

}  // namespace quorl::cli
