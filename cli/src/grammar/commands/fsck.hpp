// `fsck`: check the whole repository. It takes no argument of its own: any
// word after it but the global options is a usage error.
#pragma once

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level command `fsck` (position 36 of the root, the last).
extern const CommandSpec kFsckCommand;
}  // namespace grammar

struct FsckArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kFsckCommand;

  static grammar::Read<FsckArguments> read(const grammar::Matches& fsck);

  friend bool operator==(const FsckArguments&, const FsckArguments&) = default;
};

}  // namespace quorl::cli
