/*
 * Defines a leaf command without argument tables, so its reader ignores the matches and returns an
 * empty struct.
 */
#include "grammar/commands/fsck.hpp"

namespace quorl::cli {
namespace grammar {

constinit const CommandSpec kFsckCommand{
    .name = "fsck",
    .about = "Verify every stored object and reference without repairing anything",
};

}  // namespace grammar

grammar::Read<FsckArguments> FsckArguments::read(const grammar::Matches&) { return FsckArguments{}; }

}  // namespace quorl::cli
