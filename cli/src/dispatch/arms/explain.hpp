// `explain`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/explain.hpp"

namespace quorl::cli {

// Explains the exact path bytes given, the options tested in this order:
// `--history` every accepted revision oldest first; `--at` the path at one
// Checkpoint; `--candidate` the path through a Run that must be a Candidate
// (RunNotCandidate "Run {} is not a Candidate" otherwise, before anything is
// explained); `--run` the path through any Run; else the newest accepted
// transition that changed the path. Reads only; the identity is "explain"
// in every case.
ArmResult run_explain(const ExplainArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kExplainEntries[] = {
    command_entry<&run_explain>("explain"),
};
inline constexpr CommandGroup kExplainGroup{&grammar::kExplainCommand, kExplainEntries};

}  // namespace quorl::cli
