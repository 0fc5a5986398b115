// `schema list|show`: the JSON Schemas this program publishes. Neither leaf
// opens a repository; `show` takes any text as the identifier, and whether
// it names an installed schema is the command's answer, not the parser's.
#pragma once

#include <string>

#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `schema` (position 4 of the root): list, show.
extern const CommandSpec kSchemaCommand;
extern const CommandSpec kSchemaListCommand;
extern const CommandSpec kSchemaShowCommand;
}  // namespace grammar

struct SchemaListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kSchemaListCommand;

  PaginationArguments pagination;

  static grammar::Read<SchemaListArguments> read(const grammar::Matches& list);
};

struct SchemaShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kSchemaShowCommand;

  // A short name (its latest version) or a URN naming one version.
  std::string schema_id;

  static grammar::Read<SchemaShowArguments> read(const grammar::Matches& show);
};

}  // namespace quorl::cli
