/*
 * Runs one step of a regression search between a good and a bad event, using the observations from
 * the command line, and renders the resulting projection as JSON and text.
 */
#include "dispatch/arms/query_regression.hpp"

#include <nlohmann/json.hpp>

#include "args/regression_observation.hpp"
#include "args/repository.hpp"
#include "regression/search.hpp"
#include "render/regression_json.hpp"

namespace quorl::cli {

ArmResult run_query_regression(const QueryRegressionArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The observations are collected while the request is being built, so a failure there returns
  // before search_regression is called.
  regression::RegressionSearchRequest request{args.good_event.id(), args.bad_event.id(),
                                              QUORL_TRY(collect_regression_observations(args.observation))};
  const auto projection = QUORL_TRY(regression::search_regression(repo, request));
  return Rendered{regression_search_json(projection), HumanOutput::text(display_regression_search(projection))};
}

}  // namespace quorl::cli
