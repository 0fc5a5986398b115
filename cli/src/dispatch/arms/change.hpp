// The change commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/change.hpp"

namespace quorl::cli {

// Creates a Change; the document is the Change's view right after its
// creation with "operation_id" and "replayed", the human text its ID.
ArmResult run_change_create(const ChangeCreateArguments& args, const GlobalOptions& globals);

// One Change; CHANGE_NOT_FOUND otherwise. The human text is display_change.
ArmResult run_change_show(const ChangeShowArguments& args, const GlobalOptions& globals);

// Changes in creation order (newest first with --order newest-first), full
// views or summary rows, paged when --count, --limit or --offset is given.
ArmResult run_change_list(const ChangeListArguments& args, const GlobalOptions& globals);

// Accepts one Candidate of a Change and moves canonical `main` to its
// result; the document is change_acceptance_json, the human text the
// Change's ID.
ArmResult run_change_accept(const ChangeAcceptArguments& args, const GlobalOptions& globals);

// Rejects a Change, or supersedes it by --by; the document is the decided
// Change's view with "operation_id" and "replayed", the human text its ID.
ArmResult run_change_reject(const ChangeRejectArguments& args, const GlobalOptions& globals);
ArmResult run_change_supersede(const ChangeSupersedeArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kChangeEntries[] = {
    command_entry<&run_change_create>("change.create"),
    command_entry<&run_change_show>("change.show"),
    command_entry<&run_change_list>("change.list"),
    command_entry<&run_change_accept>("change.accept"),
    command_entry<&run_change_reject>("change.reject"),
    command_entry<&run_change_supersede>("change.supersede"),
};
inline constexpr CommandGroup kChangeGroup{&grammar::kChangeCommand, kChangeEntries};

}  // namespace quorl::cli
