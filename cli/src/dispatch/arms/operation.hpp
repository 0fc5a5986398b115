// `operation log`, `show`, `preflight`, `restore` and `compensate ...
// release | revert-accepted`: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/operation.hpp"

namespace quorl::cli {

// The log page after --after, filtered by Actor, Event type and generation;
// the limit is the log's to refuse.
ArmResult run_operation_log(const OperationLogArguments& args, const GlobalOptions& globals);

// One Operation with its before and after states.
ArmResult run_operation_show(const OperationShowArguments& args, const GlobalOptions& globals);

// What a write under (Actor, key) would meet. Actor registration is keyed
// by repository, not by Actor, so it is refused here with the key's scope in
// the details, before the repository is even opened; the core keeps its own
// refusal for library callers.
ArmResult run_operation_preflight(const OperationPreflightArguments& args, const GlobalOptions& globals);

// Verifies the Operation's after-state and repairs the query index if it is
// not current; the text is "{id} {state}".
ArmResult run_operation_restore(const OperationRestoreArguments& args, const GlobalOptions& globals);

// Releases the Lease the source Operation acquired or renewed, or the Intent
// Reservation it reserved, as the source's own Actor; the text is "{source} -> {compensation} ({effect})".
ArmResult run_operation_compensate_release(const OperationCompensateReleaseArguments& args,
                                           const GlobalOptions& globals);

// Starts a revert Integration Run of the accepted transition the source
// recorded, linked to it as its compensation; same text as the release.
ArmResult run_operation_compensate_revert_accepted(const OperationCompensateRevertAcceptedArguments& args,
                                                   const GlobalOptions& globals);

inline constexpr CommandEntry kOperationEntries[] = {
    command_entry<&run_operation_log>("operation.log"),
    command_entry<&run_operation_show>("operation.show"),
    command_entry<&run_operation_preflight>("operation.preflight"),
    // Restore writes only the derived index, which a repeat finds current.
    command_entry<&run_operation_restore>("operation.restore"),
    command_entry<&run_operation_compensate_release>("operation.compensate"),
    command_entry<&run_operation_compensate_revert_accepted>("operation.compensate"),
};
inline constexpr CommandGroup kOperationGroup{&grammar::kOperationCommand, kOperationEntries};

}  // namespace quorl::cli
