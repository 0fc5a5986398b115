// `log`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/log.hpp"

namespace quorl::cli {

// Lists the matching Events under "events" beside the "filters" echo (and
// "projection" in summary detail, "page" when paging). The expansions are
// checked before the repository is looked for: only parents and payload.
// Unpaged newest-first sorts the causal log by (Timestamp, Event ID) and
// reverses it, the order the pages are cut in.
ArmResult run_log(const LogArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kLogEntries[] = {
    command_entry<&run_log>("log"),
};
inline constexpr CommandGroup kLogGroup{&grammar::kLogCommand, kLogEntries};

}  // namespace quorl::cli
