// `load`: its arm and entry. It opens no repository and reads nothing: both
// the document and the text guide are constants of the program. The
// document's catalogue is read from the program's own root grammar, which is
// built over the registry's slots, one rung above the arms: the document is
// therefore built while the program is built, by a generator that links the
// registry (load/published.hpp), and the arm serves its text.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/load.hpp"

namespace quorl::cli {

// The handoff document; human: the text guide.
ArmResult run_load(const LoadArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kLoadEntries[] = {
    command_entry<&run_load>("load"),
};
inline constexpr CommandGroup kLoadGroup{&grammar::kLoadCommand, kLoadEntries};

}  // namespace quorl::cli
