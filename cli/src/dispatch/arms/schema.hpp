// `schema list|show`: their arms and entries. Neither opens a repository;
// both read only the catalogue built into the program.
#pragma once

#include <string>
#include <string_view>

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/schema.hpp"

namespace quorl::cli {

// The catalogue entries (all 28, or the page asked for) with the meta-schema
// they are written against; human: one "id hex" line per entry.
ArmResult run_schema_list(const SchemaListArguments& args, const GlobalOptions& globals);
// One schema document by short name or URN; human: the same document
// indented by two spaces. An identifier naming no row is SCHEMA_NOT_FOUND.
ArmResult run_schema_show(const SchemaShowArguments& args, const GlobalOptions& globals);

// The identifier as the refusal's message quotes it: in double quotes, a
// quote or backslash preceded by a backslash, tab, carriage return and line
// feed as \t \r \n, every other control character (C0, DEL, C1) as \u{hex}
// in lower-case without leading zeros; every other character as itself.
std::string quote_schema_id(std::string_view identifier);

inline constexpr CommandEntry kSchemaEntries[] = {
    command_entry<&run_schema_list>("schema.list"),
    command_entry<&run_schema_show>("schema.show"),
};
inline constexpr CommandGroup kSchemaGroup{&grammar::kSchemaCommand, kSchemaEntries};

}  // namespace quorl::cli
