// The conflict commands: `conflict-set show|list` and `conflict-resolution
// resolve|list`, their arms and entries.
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
// Conflict Sets by Conflict Set ID, filtered by Integration Run and to the
// unresolved ones, full views or summary rows (expansions conflicts,
// resolutions, mutation), paged when --count, --limit or --offset is given.
ArmResult run_conflict_set_list(const ConflictSetListArguments& args, const GlobalOptions& globals);

ArmResult run_conflict_resolution_resolve(const ConflictResolutionResolveArguments& args,
                                          const GlobalOptions& globals);
// Conflict Resolutions oldest resolution first, filtered by Integration Run,
// Conflict Set and Actor, full views or summary rows (expansion rationales),
// paged as the other lists.
ArmResult run_conflict_resolution_list(const ConflictResolutionListArguments& args, const GlobalOptions& globals);

// Both lists open the repository before they judge the projection options,
// so a missing repository is the failure reported first.

inline constexpr CommandEntry kConflictSetEntries[] = {
    command_entry<&run_conflict_set_show>("conflict-set.show"),
    command_entry<&run_conflict_set_list>("conflict-set.list"),
};
inline constexpr CommandGroup kConflictSetGroup{&grammar::kConflictSetCommand, kConflictSetEntries};

inline constexpr CommandEntry kConflictResolutionEntries[] = {
    command_entry<&run_conflict_resolution_resolve>("conflict-resolution.resolve"),
    command_entry<&run_conflict_resolution_list>("conflict-resolution.list"),
};
inline constexpr CommandGroup kConflictResolutionGroup{&grammar::kConflictResolutionCommand,
                                                       kConflictResolutionEntries};

}  // namespace quorl::cli
