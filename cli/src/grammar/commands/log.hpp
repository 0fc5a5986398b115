// `log`: the authoritative lifecycle Events, narrowed by Actor, Change, Run
// and Event type, oldest (causal) or newest first, in full or summary detail,
// whole or in pages.
//
// The grammar types the filters and always delivers an order (its default
// "oldest-first" is parsed like a given value); which expansions the log
// allows, and everything about the repository, are the dispatcher's.
#pragma once

#include <optional>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `log` (position 31 of the root), a leaf.
extern const CommandSpec kLogCommand;
}  // namespace grammar

struct LogArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLogCommand;

  std::optional<history::ActorId> actor;
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;
  std::optional<EventTypeArgument> event_type;
  ListOrderArgument order = ListOrderArgument::OldestFirst;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  // Reads the fields in declaration order from the matches of `log`.
  static grammar::Read<LogArguments> read(const grammar::Matches& log);
};

}  // namespace quorl::cli
