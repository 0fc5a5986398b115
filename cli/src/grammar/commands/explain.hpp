// `explain PATH`: where the state of one exact repository path came from.
//
// The path is kept as the raw bytes given (never decoded; empty refused);
// judging it is the explain core's work. `--history` asks for every
// accepted revision instead of the newest one, `--at` for the path at one
// Checkpoint, `--run` and `--candidate` for its story through one Run; at
// most one of the four is given (two are a usage error).
#pragma once

#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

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
  std::optional<CheckpointId> at;
  std::optional<history::RunId> run;
  std::optional<history::RunId> candidate;

  // Reads the fields in declaration order from the matches of `explain`.
  static grammar::Read<ExplainArguments> read(const grammar::Matches& explain);
};

}  // namespace quorl::cli
