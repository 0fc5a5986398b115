// `query`: the bounded, read-only analyses. Built so far: `query origin`
// (grammar/commands/query_origin.hpp), `query current-origin`
// (query_current_origin.hpp), `query regression`
// (query_regression.hpp) and, here, `query correlate`, which ranks move and
// copy candidates for the paths an AFTER Checkpoint adds to a BEFORE
// Checkpoint.
//
// Both Checkpoints are positional, earlier first. --path is kept as the raw
// bytes of its argument; judging it is the correlation's work. The two
// maxima are plain unsigned numbers defaulting to their largest allowed
// values (4096 and 64); the correlation, not the grammar, refuses a value
// outside its range, so that the refusal reads the same for every caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `query` (position 30 of the root).
extern const CommandSpec kQueryCommand;
// Its subcommands.
extern const CommandSpec kQueryCorrelateCommand;
}  // namespace grammar

struct QueryCorrelateArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kQueryCorrelateCommand;

  CheckpointId before;
  CheckpointId after;
  std::optional<std::string> path;  // raw bytes
  std::uint64_t maximum_candidate_pairs = 4096;       // always read: the grammar defaults it
  std::uint64_t maximum_candidates_per_target = 64;   // always read: the grammar defaults it

  // Reads the fields in declaration order from the matches of `query correlate`.
  static grammar::Read<QueryCorrelateArguments> read(const grammar::Matches& correlate);

  friend bool operator==(const QueryCorrelateArguments&, const QueryCorrelateArguments&) = default;
};

}  // namespace quorl::cli
