// `explain PATH`: where the state of one exact repository path came from.
//
// The path is kept as the raw bytes given (never decoded; empty refused);
// judging it is the explain core's work. `--history` asks for every
// accepted revision instead of the newest one.
#pragma once

#include <string>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `explain` (position 29 of the root), a leaf.
extern const CommandSpec kExplainCommand;
}  // namespace grammar

struct ExplainArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kExplainCommand;

  std::string path;  // raw bytes
  bool history = false;

  // Reads the fields in declaration order from the matches of `explain`.
  static grammar::Read<ExplainArguments> read(const grammar::Matches& explain);
};

}  // namespace quorl::cli
