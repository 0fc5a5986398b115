#include "grammar/root.hpp"

#include <array>

#include "dispatch/registry.hpp"

namespace quorl::cli::grammar {
namespace {

constexpr ArgSpec kGlobalArgs[] = {
    option("repository", "repository", "PATH", path_value())
        .as_global()
        .with_help("Repository root or a path inside the repository"),
    // Defaults to true, so writing --json changes nothing but its conflict
    // with --human; the default does not count as giving it.
    flag("json", "json")
        .as_global()
        .with_default("true")
        .with_conflicts("human")
        .with_help("Emit the stable machine-readable JSON envelope (the default)"),
    flag("human", "human")
        .as_global()
        .with_conflicts("json")
        .with_help("Emit the human-readable rendering (or raw bytes for stdout object reads)"),
};
constexpr ArgSet kRootSets[] = {{"Cli", kGlobalArgs}};

// The thirty-six top-level commands as the grammar sees them: the slots of
// the command registry, each built one with its table.
constexpr auto kTopLevelSlots = [] {
  std::array<TopLevelSlot, std::size(kCommandSlots)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const CommandSlot& slot = kCommandSlots[i];
    out[i] = slot.built ? TopLevelSlot(slot.name, slot.group->grammar) : TopLevelSlot(slot.name, nullptr);
  }
  return out;
}();

constexpr std::size_t built_count() {
  std::size_t n = 0;
  for (const TopLevelSlot& slot : kTopLevelSlots)
    if (slot.built) ++n;
  return n;
}

// The built commands in slot order, computed while compiling.
constexpr auto kTopLevelCommands = [] {
  std::array<const CommandSpec*, built_count()> out{};
  std::size_t i = 0;
  for (const TopLevelSlot& slot : kTopLevelSlots)
    if (slot.built) out[i++] = slot.command;
  return out;
}();

constinit const CommandSpec kRootCommand{
    .name = "quorl",
    .about = "Native version control for autonomous software development",
    .arg_sets = kRootSets,
    .subcommands = kTopLevelCommands,
    .group = true,
    .version = "0.3.0",
};

}  // namespace

std::span<const TopLevelSlot> top_level_slots() { return kTopLevelSlots; }

const CommandSpec& root_command() { return kRootCommand; }

}  // namespace quorl::cli::grammar

namespace quorl::cli {

grammar::Read<GlobalOptions> GlobalOptions::read(const grammar::Matches& root) {
  GlobalOptions out;
  out.repository = root.optional<std::string>("repository");
  out.json = QUORL_TRY(root.flag("json"));
  out.human = QUORL_TRY(root.flag("human"));
  return out;
}

grammar::ParseOutcome parse_command_line(std::span<const std::string> words) {
  return grammar::parse(grammar::root_command(), words);
}

}  // namespace quorl::cli
