// The rationale commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/rationale.hpp"

namespace quorl::cli {

// Attaches a Rationale to the subject the options name (required); the
// document is {"operation_id", "rationale", "replayed"}, the human text the
// Rationale ID.
ArmResult run_rationale_attach(const RationaleAttachArguments& args, const GlobalOptions& globals);

// One Rationale; RATIONALE_NOT_FOUND otherwise. The human text is
// display_rationale.
ArmResult run_rationale_show(const RationaleShowArguments& args, const GlobalOptions& globals);

// Rationale oldest first, filtered by Actor, subject and kind, full records
// or summary rows (expansions "text", "mutation"), paged when --count,
// --limit or --offset is given.
ArmResult run_rationale_list(const RationaleListArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kRationaleEntries[] = {
    command_entry<&run_rationale_attach>("rationale.attach"),
    command_entry<&run_rationale_show>("rationale.show"),
    command_entry<&run_rationale_list>("rationale.list"),
};
inline constexpr CommandGroup kRationaleGroup{&grammar::kRationaleCommand, kRationaleEntries};

}  // namespace quorl::cli
