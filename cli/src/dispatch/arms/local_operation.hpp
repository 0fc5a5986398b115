// `local-operation list` and `local-operation show`: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/local_operation.hpp"

namespace quorl::cli {

// Lists receipts in identifier order. With --offset or --count the list is
// served as a page and its document gains "page" (and its text the matched
// count when --count asked for it); otherwise it is the cursor listing
// continued by --after, whose "next_cursor" names where to go on.
ArmResult run_local_operation_list(const LocalOperationListArguments& args, const GlobalOptions& globals);

// Shows one receipt; a receipt that does not exist is LOCAL_OPERATION_NOT_FOUND.
ArmResult run_local_operation_show(const LocalOperationShowArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kLocalOperationEntries[] = {
    command_entry<&run_local_operation_list>("local-operation.list"),
    command_entry<&run_local_operation_show>("local-operation.show"),
};
inline constexpr CommandGroup kLocalOperationGroup{&grammar::kLocalOperationCommand, kLocalOperationEntries};

}  // namespace quorl::cli
