#include "grammar/commands/working_copy.hpp"

namespace quorl::cli {
namespace grammar {

constinit const CommandSpec kWorkingCopyStatusCommand{
    .name = "status",
    .about = "Inspect source, canonical, foreign-mount, and recovery state without publishing",
};

namespace {
// One entry per operation on the working copy, in the order of the group's
// help; each joins with its grammar table and its arm.
constexpr const CommandSpec* kWorkingCopySubcommands[] = {&kWorkingCopyStatusCommand};
}  // namespace

constinit const CommandSpec kWorkingCopyCommand{
    .name = "working-copy",
    .about = "Attach, inspect, synchronize, and recover the repository-root working copy",
    .subcommands = kWorkingCopySubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<WorkingCopyStatusArguments> WorkingCopyStatusArguments::read(const grammar::Matches&) {
  return WorkingCopyStatusArguments{};
}

}  // namespace quorl::cli
