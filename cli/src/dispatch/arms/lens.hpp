// `lens`: its entry, and the launch the program's entry runs in its place.
//
// `lens` never reaches the dispatcher: the program's entry opens the
// repository and hands the launch to the launcher (lens/launch.hpp), which
// replaces the process on success. Its entry in the registry exists so the
// parser knows the command and its identity; its arm only stops the
// program, since reaching it means the entry let `lens` through.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/lens.hpp"
#include "output/envelope.hpp"

namespace quorl::cli {

// Stops the program: `lens` is launched by the entry, never dispatched.
ArmResult run_lens(const LensArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kLensEntries[] = {
    command_entry<&run_lens>("lens"),
};
inline constexpr CommandGroup kLensGroup{&grammar::kLensCommand, kLensEntries};

// True for the entry the program's entry launches itself.
constexpr bool is_launched_by_entry(const CommandEntry& entry) { return entry.grammar == &grammar::kLensCommand; }

// The entry's branch for `lens` on a parse that selected it: discovers the
// repository (its failure reported under "lens"), then launches the
// inspector with the parsed port and --no-open and the output mode's human
// flag. Returns only when the launch failed, after reporting the failure
// under "lens" with empty details: the exit status, 1.
int launch_lens(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals, const Streams& streams = {});

}  // namespace quorl::cli
