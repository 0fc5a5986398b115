// The actor commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/actor.hpp"

namespace quorl::cli {

// Registers an Actor under the repository-scoped key; the document is the
// Actor's view with "operation_id" and "replayed", the human text its ID.
ArmResult run_actor_register(const ActorRegisterArguments& args, const GlobalOptions& globals);

// One registered Actor; ACTOR_NOT_FOUND otherwise. The human text is
// display_actor.
ArmResult run_actor_show(const ActorShowArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kActorEntries[] = {
    command_entry<&run_actor_register>("actor.register"),
    command_entry<&run_actor_show>("actor.show"),
};
inline constexpr CommandGroup kActorGroup{&grammar::kActorCommand, kActorEntries};

}  // namespace quorl::cli
