// `diff`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/diff.hpp"

namespace quorl::cli {

// Compares BEFORE with AFTER, narrowed to the --path values (raw bytes, in
// command-line order; the diff core checks, sorts and deduplicates them) and
// with a patch per change when --patch is given. The human text is one
// "{letter} {path}" line per change, the same with and without patches.
ArmResult run_diff(const DiffArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kDiffEntries[] = {
    command_entry<&run_diff>("diff"),
};
inline constexpr CommandGroup kDiffGroup{&grammar::kDiffCommand, kDiffEntries};

}  // namespace quorl::cli
