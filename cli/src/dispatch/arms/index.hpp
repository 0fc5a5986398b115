// `index browse` and `index rebuild`: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/index.hpp"

namespace quorl::cli {

// Rebuilds `index.db` under the receipt of --idempotency-key and reports the
// sixteen counts; the human text is the one "Indexed ..." line.
ArmResult run_index_rebuild(const IndexRebuildArguments& args, const GlobalOptions& globals);

// One derived page of the kind's minimal rows, newest first, read from the
// index without replay or repair. A filter the kind does not take is
// refused first: "`index browse {kind}` does not support --{option}".
ArmResult run_index_browse(const IndexBrowseArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kIndexEntries[] = {
    command_entry<&run_index_browse>("index.browse"),
    command_entry<&run_index_rebuild>("index.rebuild"),
};
inline constexpr CommandGroup kIndexGroup{&grammar::kIndexCommand, kIndexEntries};

}  // namespace quorl::cli
