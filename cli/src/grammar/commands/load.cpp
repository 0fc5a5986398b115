/*
 * Declares a command without argument sets, so its read ignores the matches and always yields an
 * empty struct.
 */
#include "grammar/commands/load.hpp"

namespace quorl::cli {
namespace grammar {

constinit const CommandSpec kLoadCommand{
    .name = "load",
    .about = "Print the installed, repository-independent capability and workflow handoff",
};

}  // namespace grammar

grammar::Read<LoadArguments> LoadArguments::read(const grammar::Matches&) { return LoadArguments{}; }

}  // namespace quorl::cli
