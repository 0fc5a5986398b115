/*
 * Declares the `actor` group as constant tables and turns parsed matches into plain argument
 * records. A table entry carries a lookup identifier, and the readers ask for values by that same
 * string, so renaming one side means renaming the other. A failed required read returns its error
 * at once, and no partly filled record reaches the caller.
 */
#include "grammar/commands/actor.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace actor_tables {

// `--type x` is read back as `actor_type`: the first string is the identifier, the second the long
// option name. with_help builds an entry for this table; the shared key constant is unchanged.
constexpr ArgSpec kRegisterArgs[] = {
    option("actor_type", "type", "TOKEN", text_value()).as_required(),
    option("name", "name", "NAME", text_value()).as_required(),
    option("system", "system", "SYSTEM", text_value()),
    option("model", "model", "MODEL", text_value()),
    option("principal", "principal", "PRINCIPAL", text_value()),
    kIdempotencyKeyArg.as_required().with_help("Repository-scoped stable retry key for Actor bootstrap"),
};
constexpr ArgSet kRegisterSets[] = {{"Register", kRegisterArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<history::ActorId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

}  // namespace actor_tables

// constinit refuses a non-constant initializer, so the table is ready before dynamic
// initialization in other translation units.
constinit const CommandSpec kActorRegisterCommand{
    .name = "register",
    .about = "Register a new Actor identity",
    .arg_sets = actor_tables::kRegisterSets,
};

constinit const CommandSpec kActorShowCommand{
    .name = "show",
    .about = "Show one registered Actor",
    .arg_sets = actor_tables::kShowSets,
};

namespace actor_tables {
constexpr const CommandSpec* kActorSubcommands[] = {&kActorRegisterCommand, &kActorShowCommand};
}  // namespace actor_tables

constinit const CommandSpec kActorCommand{
    .name = "actor",
    .about = "Register and inspect Actors",
    .subcommands = actor_tables::kActorSubcommands,
    .group = true,
};

}  // namespace grammar

// Absent and empty stay apart: without `--model` the field is nullopt, while an empty `--model`
// value gives a present, empty string.
grammar::Read<ActorRegisterArguments> ActorRegisterArguments::read(const grammar::Matches& reg) {
  ActorRegisterArguments out;
  out.actor_type = QUORL_TRY(reg.required<std::string>("actor_type"));
  out.name = QUORL_TRY(reg.required<std::string>("name"));
  out.system = reg.optional<std::string>("system");
  out.model = reg.optional<std::string>("model");
  out.principal = reg.optional<std::string>("principal");
  out.idempotency_key = QUORL_TRY(reg.required<std::string>("idempotency_key"));
  return out;
}

grammar::Read<ActorShowArguments> ActorShowArguments::read(const grammar::Matches& show) {
  return ActorShowArguments{QUORL_TRY(show.required<history::ActorId>("id"))};
}

}  // namespace quorl::cli
