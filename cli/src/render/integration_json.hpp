// Documents of Integration Runs: the Run with its plan, sources, application
// and resolution. Every key is always written (an absent value is null),
// except "algorithm", written only for plans of algorithm version 2. None
// of them fails.
#pragma once

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "ledger/lists/integrations.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::cli {

// {"application" (or null), "destination_checkpoint_id",
//  "destination_main_event_id", "integration_plan_id", "mutation",
//  "operation", "resolution" (or null), "run": history_json of the Run,
//  "sources": [{"base_checkpoint_id", "candidate_run_id",
//  "completion_event_id", "result_checkpoint_id"}], "started_at", "state"}
// and, for algorithm version 2, "algorithm": {"schema_version": 2,
// "text": "line_merge_v2", "tree": "tree_integrate_v2"}.
nlohmann::json integration_json(const ledger::IntegrationRunView& view);

// {"base_checkpoint_id", "candidate_run_id", "completion_event_id",
//  "result_checkpoint_id"}: one source, never null.
nlohmann::json integration_source_json(const integration::IntegrationSource& source);

// {"actor_id", "change_id", "operation", "state"}: the filter of a list,
// each null when not given.
nlohmann::json integration_filters_json(const ledger::IntegrationFilter& filter);

// {"filters": integration_filters_json, "integrations": integration_json of
// each view, in the order given}.
nlohmann::json integration_list_json(std::span<const ledger::IntegrationRunView> views,
                                     const ledger::IntegrationFilter& filter);

// The row of a summary list: the keys of integration_json with "run" as
// run_summary_json, "sources" as a bounded collection of
// integration_source_json, "application" without "mutation" unless the view
// carries it, "resolution" as integration_resolution_summary_json, and the
// top-level "mutation" only when the view carries it.
nlohmann::json integration_summary_json(const ledger::IntegrationSummaryView& view);

// The keys of integration_resolution_json, "resolution_ids" as a bounded
// collection of ID texts, "mutation" only when the view carries it.
nlohmann::json integration_resolution_summary_json(const ledger::IntegrationResolutionSummaryView& view);
// {"actor_id", "applied_at", "conflict_set_id" (or null), "event_id",
//  "mutation", "result_checkpoint_id" (or null)}.
nlohmann::json integration_application_json(const ledger::IntegrationApplicationView& view);

// {"actor_id" (the resolving mutation's), "conflict_set_id", "event_id",
//  "mutation", "resolution_ids", "resolved_at", "result_checkpoint_id"}.
nlohmann::json integration_resolution_json(const ledger::IntegrationResolutionView& view);

// `document` with "algorithm" set for algorithm version 2, else unchanged.
nlohmann::json with_integration_algorithm(nlohmann::json document, std::uint16_t algorithm_version);

// The outcome of a keyed Integration mutation (a start, an application, a
// resolution): {"integration": integration_json, "operation_id", "replayed"}.
// A retry answered from history carries the first request's Operation ID
// and "replayed": true.
nlohmann::json integration_mutation_json(const ledger::OperationMutationOutcome<ledger::IntegrationRunView>& outcome);

}  // namespace quorl::cli
