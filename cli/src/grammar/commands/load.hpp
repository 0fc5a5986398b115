// `load`: the installed handoff for an arriving Actor. It takes no argument
// of its own; `--human` chooses the text guide over the document.
#pragma once

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `load` (position 1 of the root).
extern const CommandSpec kLoadCommand;
}  // namespace grammar

struct LoadArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLoadCommand;

  static grammar::Read<LoadArguments> read(const grammar::Matches& load);
};

}  // namespace quorl::cli
