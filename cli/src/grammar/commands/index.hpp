// `index rebuild`: rebuild the query index from history under a retry key.
#pragma once

#include <string>
#include <variant>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `index` (position 32 of the root): rebuild.
extern const CommandSpec kIndexCommand;
// Its subcommands.
extern const CommandSpec kIndexRebuildCommand;
}  // namespace grammar

struct IndexRebuildArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kIndexRebuildCommand;

  std::string idempotency_key;

  static grammar::Read<IndexRebuildArguments> read(const grammar::Matches& rebuild);

  friend bool operator==(const IndexRebuildArguments&, const IndexRebuildArguments&) = default;
};

// One alternative per subcommand, in registration order.
using IndexCommand = std::variant<IndexRebuildArguments>;

// Reads the selected subcommand from the matches of `index`.
grammar::Read<IndexCommand> read_index_command(const grammar::Matches& index);
// The same for a whole parse whose top-level command is `index`.
grammar::Read<IndexCommand> extract_index_command(const grammar::ParsedCommandLine& parsed);

}  // namespace quorl::cli
