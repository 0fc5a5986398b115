// `working-copy attach|status|sync|recover`: their arms and entries.
//
// The keyed mutations derive their operation ID before they run, so that a
// failure of the mutation is reported with the identity a retry or a
// `working-copy recover` needs; a key the rule refuses fails before anything
// is touched and names no operation.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/working_copy.hpp"

namespace quorl::cli {

// Registers the root at the requested Checkpoint; a failure of the attach
// gains the operation ID in its details.
ArmResult run_working_copy_attach(const WorkingCopyAttachArguments& args, const GlobalOptions& globals);
// The status of the repository-root working copy, read under the shared
// lock; its failures are the command's, unchanged.
ArmResult run_working_copy_status(const WorkingCopyStatusArguments& args, const GlobalOptions& globals);
// Moves the clean root to the expected main Event; a failure of the sync
// gains the operation ID in its details.
ArmResult run_working_copy_sync(const WorkingCopySyncArguments& args, const GlobalOptions& globals);
// Finishes or reports exactly the expected operation; its failures are the
// command's, unchanged.
ArmResult run_working_copy_recover(const WorkingCopyRecoverArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kWorkingCopyEntries[] = {
    command_entry<&run_working_copy_attach>("working-copy.attach"),
    command_entry<&run_working_copy_status>("working-copy.status"),
    command_entry<&run_working_copy_sync>("working-copy.sync"),
    command_entry<&run_working_copy_recover>("working-copy.recover"),
};
inline constexpr CommandGroup kWorkingCopyGroup{&grammar::kWorkingCopyCommand, kWorkingCopyEntries};

}  // namespace quorl::cli
