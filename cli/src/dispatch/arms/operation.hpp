// `operation log`, `operation show` and `operation preflight`: their arms and
// entries.
#pragma once

#include "dispatch/entry.hpp"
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

inline constexpr CommandEntry kOperationEntries[] = {
    command_entry<&run_operation_log>("operation.log", kReadOnly),
    command_entry<&run_operation_show>("operation.show", kReadOnly),
    command_entry<&run_operation_preflight>("operation.preflight", kReadOnly),
};
inline constexpr CommandGroup kOperationGroup{&grammar::kOperationCommand, kOperationEntries};

}  // namespace quorl::cli
