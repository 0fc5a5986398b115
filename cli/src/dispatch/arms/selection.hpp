// The selection commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/selection.hpp"

namespace quorl::cli {

// One Selection by its acceptance Event; SELECTION_DECISION_NOT_FOUND for an
// Event that is no acceptance. The human text is display_selection.
ArmResult run_selection_show(const SelectionShowArguments& args, const GlobalOptions& globals);

// Selections in canonical causal order, or newest first by (acceptance time,
// acceptance Event ID), filtered by Change, selected Candidate and deciding
// Actor; full views or summary rows (expansions observed-candidates,
// evaluated-candidates, criteria, evidence, rationales, mutation), paged
// when --count, --limit or --offset is given.
ArmResult run_selection_list(const SelectionListArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kSelectionEntries[] = {
    command_entry<&run_selection_show>("selection.show"),
    command_entry<&run_selection_list>("selection.list"),
};
inline constexpr CommandGroup kSelectionGroup{&grammar::kSelectionCommand, kSelectionEntries};

}  // namespace quorl::cli
