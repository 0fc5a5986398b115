// `explain`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/explain.hpp"

namespace quorl::cli {

// Explains the exact path bytes given: with `--history` every accepted
// revision oldest first, else the newest accepted transition that changed
// the path. Reads only; the identity is "explain" either way.
ArmResult run_explain(const ExplainArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kExplainEntries[] = {
    command_entry<&run_explain>("explain", kReadOnly),
};
inline constexpr CommandGroup kExplainGroup{&grammar::kExplainCommand, kExplainEntries};

}  // namespace quorl::cli
