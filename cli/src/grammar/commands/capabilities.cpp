/*
 * Declares a command without argument sets, so its reader ignores the matches and returns an empty
 * record that cannot fail.
 */
#include "grammar/commands/capabilities.hpp"

namespace quorl::cli {
namespace grammar {

constinit const CommandSpec kCapabilitiesCommand{
    .name = "capabilities",
    .about = "Discover installed versioned machine interfaces without opening a repository",
};

}  // namespace grammar

grammar::Read<CapabilitiesArguments> CapabilitiesArguments::read(const grammar::Matches&) {
  return CapabilitiesArguments{};
}

}  // namespace quorl::cli
