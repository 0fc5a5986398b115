// `migrate`: its arm and entry.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/migrate.hpp"

namespace quorl::cli {

// Migrates the discovered repository to the current format (or, at the
// current format, records the keyed no-op); a retry under the same key
// answers what the first call did.
ArmResult run_migrate(const MigrateArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kMigrateEntries[] = {
    command_entry<&run_migrate>("migrate"),
};
inline constexpr CommandGroup kMigrateGroup{&grammar::kMigrateCommand, kMigrateEntries};

}  // namespace quorl::cli
