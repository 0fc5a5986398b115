/*
 * Builds the JSON documents of integration runs in a full form and a summary form. The full
 * builder nests the application, resolution and source builders, and the list and mutation
 * documents wrap its result. The summary builder shares the source renderer but writes its
 * application inline, and it adds mutation metadata just where the view carries some. Both forms
 * end in with_integration_algorithm, so the version marker has the same shape in each. The
 * functions keep no state and depend only on their arguments.
 */
#include "render/integration_json.hpp"

#include <string>

#include "history/json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// The single version that gets a marker. Readers of the documents have to take a missing
// "algorithm" key as any version other than this one.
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
  // Created as an array rather than left default, since a default json value is null: a resolution
  // with no IDs is then written as [] and not as null.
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

// integration_summary_json passes this function by name to a template, so adding an overload would
// make that argument ambiguous and stop it compiling.
json integration_source_json(const integration::IntegrationSource& source) {
  return json{{"base_checkpoint_id", source.base_checkpoint_id().to_string()},
              {"candidate_run_id", source.candidate_run_id().to_string()},
              {"completion_event_id", source.completion_event_id().to_string()},
              {"result_checkpoint_id", source.result_checkpoint_id().to_string()}};
}

json integration_json(const ledger::IntegrationRunView& view) {
  json sources = json::array();
  for (const integration::IntegrationSource& source : view.sources) sources.push_back(integration_source_json(source));
  // The optional parts use json(nullptr) in the other branch so that both sides of the conditional
  // have type json and the key stays present. The optional is dereferenced only in the branch
  // where it holds a value.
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
  // The marker goes on last because its key is conditional and cannot sit in the initialiser
  // above. Its place in the output does not suffer: nlohmann::json keeps object keys sorted by
  // default, not in insertion order.
  return with_integration_algorithm(std::move(out), view.algorithm_version);
}

json integration_filters_json(const ledger::IntegrationFilter& filter) {
  // Enum filters are turned into their names here, because optional_id_json needs a to_string()
  // member on the value.
  json operation = filter.operation ? json(std::string(integration::as_str(*filter.operation))) : json(nullptr);
  json state = filter.state ? json(std::string(ledger::as_str(*filter.state))) : json(nullptr);
  return json{{"actor_id", optional_id_json(filter.actor_id)},
              {"change_id", optional_id_json(filter.change_id)},
              {"operation", std::move(operation)},
              {"state", std::move(state)}};
}

json integration_list_json(std::span<const ledger::IntegrationRunView> views, const ledger::IntegrationFilter& filter) {
  json integrations = json::array();
  // An empty span still gives a complete document, with the filters and "integrations": [], so a
  // reader can tell which query matched nothing.
  for (const ledger::IntegrationRunView& view : views) integrations.push_back(integration_json(view));
  return json{{"filters", integration_filters_json(filter)}, {"integrations", std::move(integrations)}};
}

json integration_resolution_summary_json(const ledger::IntegrationResolutionSummaryView& view) {
  json out{{"actor_id", view.actor_id.to_string()},
           {"conflict_set_id", view.conflict_set_id.to_string()},
           {"event_id", view.event_id.to_string()},
           {"resolution_ids", summary_collection_json(view.resolution_ids)},
           {"resolved_at", view.resolved_at},
           {"result_checkpoint_id", view.result_checkpoint_id.to_string()}};
  // In the summary form a missing mutation leaves the key out instead of writing null, unlike the
  // optional IDs elsewhere in these documents.
  if (view.mutation) out["mutation"] = mutation_json(*view.mutation);
  return out;
}

json integration_summary_json(const ledger::IntegrationSummaryView& view) {
  // Parentheses matter here: with braces, nlohmann::json would read the value as an initialiser
  // list and build the array [null]. The null stays in place when the view has no application.
  json application(nullptr);
  if (view.application) {
    const ledger::IntegrationApplicationSummaryView& applied = *view.application;
    application = json{{"actor_id", applied.actor_id.to_string()},
                       {"applied_at", applied.applied_at},
                       {"conflict_set_id", optional_id_json(applied.conflict_set_id)},
                       {"event_id", applied.event_id.to_string()},
                       {"result_checkpoint_id", optional_id_json(applied.result_checkpoint_id)}};
    // Has to happen before `application` is moved into the document below, as a key added
    // afterwards would not reach the output. This mutation is independent of the top-level one,
    // and each is tested on its own.
    if (applied.mutation) application["mutation"] = mutation_json(*applied.mutation);
  }
  json out{{"application", std::move(application)},
           {"destination_checkpoint_id", view.destination_checkpoint_id.to_string()},
           {"destination_main_event_id", view.destination_main_event_id.to_string()},
           {"integration_plan_id", view.integration_plan_id.to_string()},
           {"operation", std::string(integration::as_str(view.operation))},
           {"resolution", view.resolution ? integration_resolution_summary_json(*view.resolution) : json(nullptr)},
           {"run", run_summary_json(view.run)},
           {"sources", bounded_collection_json(view.sources, integration_source_json)},
           {"started_at", view.started_at},
           {"state", std::string(ledger::as_str(view.state))}};
  if (view.mutation) out["mutation"] = mutation_json(*view.mutation);
  return with_integration_algorithm(std::move(out), view.algorithm_version);
}

json with_integration_algorithm(json document, std::uint16_t algorithm_version) {
  // The key is set by subscript, so `document` must be an object; an array or a string would
  // throw. Version 2 gains the three-field marker, while versions 1 or 3 would come back with no
  // key added. The document is taken by value, which lets callers move theirs in and get it back
  // without a deep copy.
  if (algorithm_version == kSecondAlgorithmVersion)
    document["algorithm"] = json{{"schema_version", 2}, {"text", "line_merge_v2"}, {"tree", "tree_integrate_v2"}};
  return document;
}

json integration_mutation_json(const ledger::OperationMutationOutcome<ledger::IntegrationRunView>& outcome) {
  // Wraps the full form, not the summary, so the caller sees the run's complete view beside the
  // operation's identity.
  return json{{"integration", integration_json(outcome.view)},
              {"operation_id", outcome.operation_id.to_string()},
              {"replayed", outcome.replayed}};
}

}  // namespace quorl::cli
