// `query regression`: one step of a caller-driven regression search between
// two acceptance Events of canonical `main`.
//
// --good-event and --bad-event are Event identifiers (another kind is a
// usage error). Each --observation is kept as its text, in command-line
// order, and none is required; reading them is the command's work, so a
// malformed one is an ordinary failure, never a usage error.
#pragma once

#include <string>
#include <vector>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kQueryRegressionCommand;
}  // namespace grammar

struct QueryRegressionArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kQueryRegressionCommand;

  EventId good_event;
  EventId bad_event;
  std::vector<std::string> observation;  // one JSON text each, as given

  static grammar::Read<QueryRegressionArguments> read(const grammar::Matches& regression);

  friend bool operator==(const QueryRegressionArguments&, const QueryRegressionArguments&) = default;
};

}  // namespace quorl::cli
