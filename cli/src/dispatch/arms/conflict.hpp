// The conflict commands: `conflict-set show` and `conflict-resolution
// resolve`, their arms and entries.
//
// The declarations are judged against the Integration Run's Conflict Set
// first (parse_conflict_resolution_arguments, which reads the shows and
// writes nothing); the mutation runs only when they pass, and takes its own
// lock. The human text is the resolved Checkpoint of the Run's resolution,
// or the Run ID while it has none.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/conflict.hpp"

namespace quorl::cli {

// One Conflict Set: conflict_set_json, and display_conflict_set as text.
ArmResult run_conflict_set_show(const ConflictSetShowArguments& args, const GlobalOptions& globals);

ArmResult run_conflict_resolution_resolve(const ConflictResolutionResolveArguments& args,
                                          const GlobalOptions& globals);

inline constexpr CommandEntry kConflictSetEntries[] = {
    command_entry<&run_conflict_set_show>("conflict-set.show", kReadOnly),
};
inline constexpr CommandGroup kConflictSetGroup{&grammar::kConflictSetCommand, kConflictSetEntries};

inline constexpr CommandEntry kConflictResolutionEntries[] = {
    command_entry<&run_conflict_resolution_resolve>("conflict-resolution.resolve", kKeyedMutation),
};
inline constexpr CommandGroup kConflictResolutionGroup{&grammar::kConflictResolutionCommand,
                                                       kConflictResolutionEntries};

}  // namespace quorl::cli
