#include "render/integration_json.hpp"

#include <string>

#include "history/json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

constexpr std::uint16_t kSecondAlgorithmVersion = 2;

}  // namespace

json integration_application_json(const ledger::IntegrationApplicationView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"applied_at", view.applied_at},
              {"conflict_set_id", optional_id_json(view.conflict_set_id)},
              {"event_id", view.event_id.to_string()},
              {"mutation", mutation_json(view.mutation)},
              {"result_checkpoint_id", optional_id_json(view.result_checkpoint_id)}};
}

// The resolving Actor is the one whose mutation recorded the resolution.
json integration_resolution_json(const ledger::IntegrationResolutionView& view) {
  json resolutions = json::array();
  for (const auto& resolution : view.conflict_resolution_ids) resolutions.push_back(resolution.to_string());
  return json{{"actor_id", view.mutation.actor().to_string()},
              {"conflict_set_id", view.conflict_set_id.to_string()},
              {"event_id", view.event_id.to_string()},
              {"mutation", mutation_json(view.mutation)},
              {"resolution_ids", std::move(resolutions)},
              {"resolved_at", view.resolved_at},
              {"result_checkpoint_id", view.result_checkpoint_id.to_string()}};
}

json integration_json(const ledger::IntegrationRunView& view) {
  json sources = json::array();
  for (const integration::IntegrationSource& source : view.sources)
    sources.push_back(json{{"base_checkpoint_id", source.base_checkpoint_id().to_string()},
                           {"candidate_run_id", source.candidate_run_id().to_string()},
                           {"completion_event_id", source.completion_event_id().to_string()},
                           {"result_checkpoint_id", source.result_checkpoint_id().to_string()}});
  json out{{"application", view.application ? integration_application_json(*view.application) : json(nullptr)},
           {"destination_checkpoint_id", view.destination_checkpoint_id.to_string()},
           {"destination_main_event_id", view.destination_main_event_id.to_string()},
           {"integration_plan_id", view.integration_plan_id.to_string()},
           {"mutation", mutation_json(view.mutation)},
           {"operation", std::string(integration::as_str(view.operation))},
           {"resolution", view.resolution ? integration_resolution_json(*view.resolution) : json(nullptr)},
           {"run", history_json(view.run)},
           {"sources", std::move(sources)},
           {"started_at", view.started_at},
           {"state", std::string(ledger::as_str(view.state))}};
  return with_integration_algorithm(std::move(out), view.algorithm_version);
}

json with_integration_algorithm(json document, std::uint16_t algorithm_version) {
  if (algorithm_version == kSecondAlgorithmVersion)
    document["algorithm"] = json{{"schema_version", 2}, {"text", "line_merge_v2"}, {"tree", "tree_integrate_v2"}};
  return document;
}

json integration_mutation_json(const ledger::OperationMutationOutcome<ledger::IntegrationRunView>& outcome) {
  return json{{"integration", integration_json(outcome.view)},
              {"operation_id", outcome.operation_id.to_string()},
              {"replayed", outcome.replayed}};
}

}  // namespace quorl::cli
