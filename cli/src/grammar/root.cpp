#include "grammar/root.hpp"

#include <array>

#include "grammar/commands/checkpoint.hpp"
#include "grammar/commands/diff.hpp"
#include "grammar/commands/init.hpp"
#include "grammar/commands/local_operation.hpp"
#include "grammar/commands/object.hpp"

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

// The top-level commands in registration order, which is also their order in
// help. A command enters the grammar with the work that builds it: declare
// its table (`extern const CommandSpec kTagCommand;`), define it in its own
// file, and put its address into its slot here.
constexpr TopLevelSlot kTopLevelSlots[] = {
    {"load", nullptr},
    {"capabilities", nullptr},
    {"lens", nullptr},
    {"schema", nullptr},
    {"init", &kInitCommand},
    {"migrate", nullptr},
    {"working-copy", nullptr},
    {"operation", nullptr},
    {"local-operation", &kLocalOperationCommand},
    {"actor", nullptr},
    {"change", nullptr},
    {"run", nullptr},
    {"workspace", nullptr},
    {"capture-policy", nullptr},
    {"lease", nullptr},
    {"intent", nullptr},
    {"evidence", nullptr},
    {"rationale", nullptr},
    {"context-manifest", nullptr},
    {"selection", nullptr},
    {"candidate", nullptr},
    {"relation", nullptr},
    {"tag", nullptr},
    {"integration", nullptr},
    {"transplant", nullptr},
    {"revert", nullptr},
    {"conflict-set", nullptr},
    {"conflict-resolution", nullptr},
    {"explain", nullptr},
    {"query", nullptr},
    {"log", nullptr},
    {"index", nullptr},
    {"object", &kObjectCommand},
    {"checkpoint", &kCheckpointCommand},
    {"diff", &kDiffCommand},
    {"fsck", nullptr},
};
static_assert(std::size(kTopLevelSlots) == 36);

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
