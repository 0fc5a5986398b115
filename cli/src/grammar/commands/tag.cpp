/*
 * Defines the `tag` group and the readers of its three leaves. Creating a tag needs a name, an
 * Actor, the expected main Event and an idempotency key, while showing needs just the name and
 * listing only the shared pagination options. Values travel from table to struct by id string, and
 * read() adds no checks on their content.
 */
#include "grammar/commands/tag.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace tag_tables {

// All four arguments are required and none has a default, so leaving one out is an error instead
// of a silently assumed value. The shared key argument is optional or required by each table's own
// choice, hence as_required() here.
constexpr ArgSpec kCreateArgs[] = {
    positional("name", "NAME", text_value()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kCreateSets[] = {{"Create", kCreateArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("name", "NAME", text_value()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

constexpr ArgSet kListSets[] = {kPaginationSet};

}  // namespace tag_tables

constinit const CommandSpec kTagCreateCommand{
    .name = "create",
    .about = "Attach a new immutable name to the exact expected canonical main state",
    .arg_sets = tag_tables::kCreateSets,
};

constinit const CommandSpec kTagShowCommand{
    .name = "show",
    .about = "Show one exact authoritative Tag by name",
    .arg_sets = tag_tables::kShowSets,
};

constinit const CommandSpec kTagListCommand{
    .name = "list",
    .about = "List all authoritative Tags in lexical name order",
    .arg_sets = tag_tables::kListSets,
};

namespace tag_tables {
constexpr const CommandSpec* kTagSubcommands[] = {&kTagCreateCommand, &kTagShowCommand, &kTagListCommand};
}  // namespace tag_tables

constinit const CommandSpec kTagCommand{
    .name = "tag",
    .about = "Explicitly create and inspect immutable names for exact canonical states",
    .subcommands = tag_tables::kTagSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<TagCreateArguments> TagCreateArguments::read(const grammar::Matches& create) {
  auto name = QUORL_TRY(create.required<std::string>("name"));
  auto actor = QUORL_TRY(create.required<history::ActorId>("actor"));
  auto expected = QUORL_TRY(create.required<EventId>("expected_main_event"));
  auto key = QUORL_TRY(create.required<std::string>("idempotency_key"));
  // Members are filled by position, so the order follows the struct: name, actor, expected Event,
  // key. The two strings share a type, and swapping them would still compile.
  return TagCreateArguments{std::move(name), actor, expected, std::move(key)};
}

grammar::Read<TagShowArguments> TagShowArguments::read(const grammar::Matches& show) {
  return TagShowArguments{QUORL_TRY(show.required<std::string>("name"))};
}

grammar::Read<TagListArguments> TagListArguments::read(const grammar::Matches& list) {
  return TagListArguments{QUORL_TRY(PaginationArguments::read(list))};
}

}  // namespace quorl::cli
