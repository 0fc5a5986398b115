/*
 * Declares the `capture-policy` group and reads its one command, which pairs a required identifier
 * with a repeatable path option. The table fixes how values are parsed, and the reader collects
 * them under the same identifiers.
 */
#include "grammar/commands/capture_policy.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace capture_policy_tables {

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<capture_policy::CapturePolicyId>()).as_required(),
    repeated("path", "path", "PATH", path_value()),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

}  // namespace capture_policy_tables

constinit const CommandSpec kCapturePolicyShowCommand{
    .name = "show",
    .about = "Show one immutable Capture Policy and optionally classify raw-byte paths",
    .arg_sets = capture_policy_tables::kShowSets,
};

namespace capture_policy_tables {
constexpr const CommandSpec* kCapturePolicySubcommands[] = {&kCapturePolicyShowCommand};
}  // namespace capture_policy_tables

constinit const CommandSpec kCapturePolicyCommand{
    .name = "capture-policy",
    .about = "Inspect immutable content-addressed Capture Policies",
    .subcommands = capture_policy_tables::kCapturePolicySubcommands,
    .group = true,
};

}  // namespace grammar

// Just the identifier can fail here. Without `--path` the vector is empty, which is not an error;
// `--path a,b --path a` gives two entries, "a,b" and "a".
grammar::Read<CapturePolicyShowArguments> CapturePolicyShowArguments::read(const grammar::Matches& show) {
  auto id = QUORL_TRY(show.required<capture_policy::CapturePolicyId>("id"));
  return CapturePolicyShowArguments{id, show.list<std::string>("path")};
}

}  // namespace quorl::cli
