// `working-copy status`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/working_copy.hpp"

namespace quorl::cli {

// The status of the repository-root working copy, read under the shared
// lock; its failures are the command's, unchanged.
ArmResult run_working_copy_status(const WorkingCopyStatusArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kWorkingCopyEntries[] = {
    command_entry<&run_working_copy_status>("working-copy.status", kReadOnly),
};
inline constexpr CommandGroup kWorkingCopyGroup{&grammar::kWorkingCopyCommand, kWorkingCopyEntries};

}  // namespace quorl::cli
