#include "grammar/commands/capture_policy.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace {

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<capture_policy::CapturePolicyId>()).as_required(),
    repeated("path", "path", "PATH", path_value()),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

}  // namespace

constinit const CommandSpec kCapturePolicyShowCommand{
    .name = "show",
    .about = "Show one immutable Capture Policy and optionally classify raw-byte paths",
    .arg_sets = kShowSets,
};

namespace {
constexpr const CommandSpec* kCapturePolicySubcommands[] = {&kCapturePolicyShowCommand};
}  // namespace

constinit const CommandSpec kCapturePolicyCommand{
    .name = "capture-policy",
    .about = "Inspect immutable content-addressed Capture Policies",
    .subcommands = kCapturePolicySubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<CapturePolicyShowArguments> CapturePolicyShowArguments::read(const grammar::Matches& show) {
  auto id = QUORL_TRY(show.required<capture_policy::CapturePolicyId>("id"));
  return CapturePolicyShowArguments{id, show.list<std::string>("path")};
}

grammar::Read<CapturePolicyCommand> read_capture_policy_command(const grammar::Matches& capture_policy) {
  const auto sub = QUORL_TRY(capture_policy.selected());
  if (sub.name == grammar::kCapturePolicyShowCommand.name)
    return QUORL_TRY(CapturePolicyShowArguments::read(*sub.matches));
  return std::unexpected(capture_policy.unrecognized_subcommand(sub.name));
}

grammar::Read<CapturePolicyCommand> extract_capture_policy_command(const grammar::ParsedCommandLine& parsed) {
  return read_capture_policy_command(*QUORL_TRY(parsed.top_level(grammar::kCapturePolicyCommand)));
}

}  // namespace quorl::cli
