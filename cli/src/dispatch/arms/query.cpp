/*
 * Turns the correlate arguments into a CorrelationRequest, runs it over the before and after IDs,
 * and renders the one projection both as the document and as the text.
 */
#include "dispatch/arms/query.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "error/error.hpp"
#include "grammar/input.hpp"
#include "origin/correlate.hpp"
#include "render/correlation_json.hpp"

namespace quorl::cli {

ArmResult run_query_correlate(const QueryCorrelateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  origin::CorrelationRequest request;
  // Without --path the request's path stays unset and the query is not narrowed. The path is
  // passed as raw bytes, since a file name need not be valid UTF-8.
  if (args.path) request.path = os_string_bytes(*args.path);
  request.maximum_candidate_pairs = args.maximum_candidate_pairs;
  request.maximum_candidates_per_target = args.maximum_candidates_per_target;
  const auto projection =
      QUORL_TRY(origin::correlate_modified_paths(repo, args.before.id(), args.after.id(), request));
  return Rendered{modified_path_correlation_json(projection),
                  HumanOutput::text(display_modified_path_correlation(projection))};
}

}  // namespace quorl::cli
