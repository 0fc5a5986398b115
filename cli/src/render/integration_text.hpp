// Human text of Integration Runs: one Run in full, and the one line per Run
// of a list. Identifiers are written as their ID text, an absent one as
// "null"; lines are joined by "\n" without a final newline. None fails.
#pragma once

#include <string>

#include "integration/plan.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::cli {

// "Integration Run {}", "state: {}", "operation: {}", "change: {}",
// "actor: {}", "plan: {}", "destination main event: {}",
// "destination checkpoint: {}", "sources: {}" and one
// integration_source_line per source; once applied "application event: {}",
// "application result: {}", "conflict set: {}"; once resolved
// "resolution event: {}", "resolved checkpoint: {}", "resolving actor: {}";
// last "run status: {}".
std::string display_integration(const ledger::IntegrationRunView& view);

// "  {candidate} | base={} | result={} | completion={}".
std::string integration_source_line(const integration::IntegrationSource& source);

// "{run} | {operation} | {state} | change={} | actor={} | sources={} |
// result={} | conflicts={}": the Run's result Checkpoint and the Conflict
// Set of the application, each "null" when there is none.
std::string display_integration_summary(const ledger::IntegrationRunView& view);

// The same line for a summary row: "sources=" is the total of the sources
// collection, expanded or not.
std::string display_integration_projection_summary(const ledger::IntegrationSummaryView& view);

}  // namespace quorl::cli
