// `working-copy status`: the state of the repository-root working copy,
// inspected without publishing anything. The group takes one subcommand
// per operation on the working copy; `status` has no options of its own.
#pragma once

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `working-copy` (position 7 of the root).
extern const CommandSpec kWorkingCopyCommand;
// Its subcommands.
extern const CommandSpec kWorkingCopyStatusCommand;
}  // namespace grammar

struct WorkingCopyStatusArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkingCopyStatusCommand;

  static grammar::Read<WorkingCopyStatusArguments> read(const grammar::Matches& status);

  friend bool operator==(const WorkingCopyStatusArguments&, const WorkingCopyStatusArguments&) = default;
};

}  // namespace quorl::cli
