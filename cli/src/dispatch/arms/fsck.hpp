// `fsck`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/fsck.hpp"

namespace quorl::cli {

// Checks the repository: a healthy report is the document; any finding is
// the integrity failure carrying the whole report.
ArmResult run_fsck(const FsckArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kFsckEntries[] = {
    command_entry<&run_fsck>("fsck"),
};
inline constexpr CommandGroup kFsckGroup{&grammar::kFsckCommand, kFsckEntries};

}  // namespace quorl::cli
