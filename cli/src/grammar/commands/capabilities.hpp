// `capabilities`: what this build offers, without a repository. It takes no
// argument of its own.
#pragma once

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `capabilities` (position 2 of the root).
extern const CommandSpec kCapabilitiesCommand;
}  // namespace grammar

struct CapabilitiesArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCapabilitiesCommand;

  static grammar::Read<CapabilitiesArguments> read(const grammar::Matches& capabilities);
};

}  // namespace quorl::cli
