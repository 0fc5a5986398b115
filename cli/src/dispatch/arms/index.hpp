// `index rebuild`: its arm and entry.
#pragma once

#include "dispatch/entry.hpp"
#include "grammar/commands/index.hpp"

namespace quorl::cli {

// Rebuilds `index.db` under the receipt of --idempotency-key and reports the
// sixteen counts; the human text is the one "Indexed ..." line.
ArmResult run_index_rebuild(const IndexRebuildArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kIndexEntries[] = {
    command_entry<&run_index_rebuild>("index.rebuild", kKeyedMutation),
};
inline constexpr CommandGroup kIndexGroup{&grammar::kIndexCommand, kIndexEntries};

}  // namespace quorl::cli
