// `init`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/init.hpp"

namespace quorl::cli {

// Creates (or, on a retry under the same key, replays) a repository. The
// target is PATH, else --repository, else the current directory; the key is
// --idempotency-key, else the target's folder name. No repository is
// discovered first: the target need not exist yet.
ArmResult run_init(const InitArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kInitEntries[] = {
    command_entry<&run_init>("init"),
};
inline constexpr CommandGroup kInitGroup{&grammar::kInitCommand, kInitEntries};

}  // namespace quorl::cli
