// The commands that start and follow Integration Runs: `integration start`,
// `integration apply`, `integration show`, `integration list`, `transplant`
// and `revert`, their arms and entries.
//
// Each arm opens the repository, calls one ledger mutation and prints the
// Integration Run it left: the document of integration_mutation_json, and as
// human text the Run ID of a start, or display_integration of an
// application. The list of --source-candidate Run IDs goes to the core as
// given: the core judges repeats, their number and their order (the Plan
// holds the sources sorted, so a retry naming them in another order is the
// same request).
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/integration.hpp"

namespace quorl::cli {

ArmResult run_integration_start(const IntegrationStartArguments& args, const GlobalOptions& globals);
ArmResult run_integration_apply(const IntegrationApplyArguments& args, const GlobalOptions& globals);
// One Integration Run: integration_json, and display_integration as text.
ArmResult run_integration_show(const IntegrationShowArguments& args, const GlobalOptions& globals);
// Integration Runs in (start Timestamp, Run ID) order, filtered by Change,
// Actor, operation and state, full views or summary rows (expansions run,
// sources, resolutions, mutation), paged when --count, --limit or --offset
// is given. The repository is opened before the projection options are
// judged, so a missing repository is the failure reported first.
ArmResult run_integration_list(const IntegrationListArguments& args, const GlobalOptions& globals);
ArmResult run_transplant(const TransplantArguments& args, const GlobalOptions& globals);
ArmResult run_revert(const RevertArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kIntegrationEntries[] = {
    command_entry<&run_integration_start>("integration.start"),
    command_entry<&run_integration_apply>("integration.apply"),
    command_entry<&run_integration_show>("integration.show"),
    command_entry<&run_integration_list>("integration.list"),
};
inline constexpr CommandGroup kIntegrationGroup{&grammar::kIntegrationCommand, kIntegrationEntries};

inline constexpr CommandEntry kTransplantEntries[] = {
    command_entry<&run_transplant>("transplant"),
};
inline constexpr CommandGroup kTransplantGroup{&grammar::kTransplantCommand, kTransplantEntries};

inline constexpr CommandEntry kRevertEntries[] = {
    command_entry<&run_revert>("revert"),
};
inline constexpr CommandGroup kRevertGroup{&grammar::kRevertCommand, kRevertEntries};

}  // namespace quorl::cli
