// `lens`: launch the local visual inspector of one repository.
//
// Both options are checked by the parser before any repository is opened:
// --port is a decimal integer in 0 to 65,535 (0, the default, lets the
// system choose a free port) and --no-open is a flag, each given at most
// once. The program's entry launches the inspector itself; this command
// never reaches the dispatcher.
#pragma once

#include <cstdint>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `lens` (position 3 of the root).
extern const CommandSpec kLensCommand;
}  // namespace grammar

struct LensArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLensCommand;

  bool no_open = false;
  std::uint16_t port = 0;

  // Reads `no_open`, then `port`, from the matches of `lens`.
  static grammar::Read<LensArguments> read(const grammar::Matches& lens);

  friend bool operator==(const LensArguments&, const LensArguments&) = default;
};

}  // namespace quorl::cli
