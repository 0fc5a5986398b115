/*
 * Declares the argument table of `init` and copies its parsed values into InitArguments, looking
 * each one up by the id given first in its table entry.
 */
#include "grammar/commands/init.hpp"

#include "grammar/idempotency_key.hpp"

namespace quorl::cli {
namespace grammar {
namespace init_tables {

constexpr ArgSpec kInitArgs[] = {
    positional("path", "PATH", path_value())
        .with_help("Directory to initialize (defaults to --repository or the current directory)"),
    kIdempotencyKeyArg.with_help("Stable target-local retry key (defaults to the target root folder name)"),
};
constexpr ArgSet kInitSets[] = {{"Init", kInitArgs}};

}  // namespace init_tables

constinit const CommandSpec kInitCommand{
    .name = "init",
    .about = "Initialize a new native QUORL repository",
    .arg_sets = init_tables::kInitSets,
};

}  // namespace grammar

// Neither lookup returns an error: both are optional, so an argument left out stays nullopt for
// the caller.
grammar::Read<InitArguments> InitArguments::read(const grammar::Matches& init) {
  InitArguments out;
  out.path = init.optional<std::string>("path");
  out.idempotency_key = init.optional<std::string>("idempotency_key");
  return out;
}

}  // namespace quorl::cli
