/*
 * Defines the `schema` group with its two leaves and their readers. Listing takes nothing but the
 * shared pagination options, and showing takes one required text, which read() hands on without
 * interpreting it.
 */
#include "grammar/commands/schema.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace schema_tables {

// The shared set stands alone because `schema list` has no options of its own; an option added
// here would need its own ArgSet beside it and a lookup in SchemaListArguments::read.
constexpr ArgSet kListSets[] = {kPaginationSet};

constexpr ArgSpec kShowArgs[] = {
    positional("schema_id", "SCHEMA_ID", text_value()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

}  // namespace schema_tables

constinit const CommandSpec kSchemaListCommand{
    .name = "list",
    .about = "List stable schema IDs, versions, and exact document digests",
    .arg_sets = schema_tables::kListSets,
};

constinit const CommandSpec kSchemaShowCommand{
    .name = "show",
    .about = "Print one exact Draft-2020-12 JSON Schema by short name or stable URN",
    .arg_sets = schema_tables::kShowSets,
};

namespace schema_tables {
constexpr const CommandSpec* kSchemaSubcommands[] = {&kSchemaListCommand, &kSchemaShowCommand};
}  // namespace schema_tables

constinit const CommandSpec kSchemaCommand{
    .name = "schema",
    .about = "List and inspect the exact JSON Schemas published by this CLI",
    .subcommands = schema_tables::kSchemaSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<SchemaListArguments> SchemaListArguments::read(const grammar::Matches& list) {
  return SchemaListArguments{QUORL_TRY(PaginationArguments::read(list))};
}

grammar::Read<SchemaShowArguments> SchemaShowArguments::read(const grammar::Matches& show) {
  // The id `schema_id` must match the positional in kShowArgs, since the lookup goes by that
  // string.
  return SchemaShowArguments{QUORL_TRY(show.required<std::string>("schema_id"))};
}

}  // namespace quorl::cli
