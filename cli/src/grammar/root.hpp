// The root of the command line: the program name "quorl", its version and
// about text, the global options --repository, --json and --human, and the
// top-level commands it is handed, in their fixed registration order.
//
// The root knows no command of its own. The order of the thirty-six
// top-level commands is fixed in one place, the slots of the command registry
// (dispatch/registry.hpp), and the dispatcher hands those slots to the root
// while compiling (dispatch/command_line.hpp); a command enters the grammar
// with its group of entries in its slot. Until then the root does not know it.
//
// Use from the entry, with the root the dispatcher built
// (dispatch/command_line.hpp):
//
//   const auto outcome = quorl::cli::parse_command_line(words);  // argv[1..]
//   std::visit(overloaded{
//       [](const grammar::ParsedCommandLine& p) {
//         auto globals = quorl::cli::GlobalOptions::read(p.root());
//         // a failure here is a usage error like any other
//         ... read the command from p.root() ...
//       },
//       [](const grammar::HelpRequest& h) { print h.text on stdout; exit 0 },
//       [](const grammar::VersionRequest& v) { print v.text on stdout; exit 0 },
//       [](const grammar::UsageError& e) {
//         human (early scan): print e.text on stderr, the words having been
//         parsed with escape_line as `show`; otherwise a CLI_USAGE envelope
//         whose message is e.text; exit 2
//       }}, outcome);
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli::grammar {

// The program's version, as `--version` prints it and `capabilities`
// publishes it.
inline constexpr std::string_view kProgramVersion = "0.3.0";

// One top-level command: its name, and its table once it is built.
//
// Whether a slot is built is decided by which constructor made it, not by
// comparing the address with null: under -fno-delete-null-pointer-checks
// (which UndefinedBehaviorSanitizer implies in g++) the address of an object
// is not known to be non-null while compiling, so that comparison would keep
// the list of built commands from being computed at compile time.
struct TopLevelSlot {
  constexpr TopLevelSlot() : command(nullptr), built(false) {}
  constexpr TopLevelSlot(std::string_view name, std::nullptr_t) : name(name), command(nullptr), built(false) {}
  constexpr TopLevelSlot(std::string_view name, const CommandSpec* command)
      : name(name), command(command), built(true) {}

  std::string_view name;
  const CommandSpec* command;  // null exactly when not built
  bool built;
};

// A root grammar: the top-level slots it was handed, in registration order,
// and the root command over the built ones.
struct RootGrammar {
  std::span<const TopLevelSlot> slots;
  const CommandSpec& command;
};

// What the root is made of. It lives in this header because the root is
// computed while compiling, over slots its caller owns.
namespace root_detail {

inline constexpr ArgSpec kGlobalArgs[] = {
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
inline constexpr ArgSet kRootSets[] = {{"Cli", kGlobalArgs}};

constexpr std::size_t built_count(std::span<const TopLevelSlot> slots) {
  std::size_t n = 0;
  for (const TopLevelSlot& slot : slots)
    if (slot.built) ++n;
  return n;
}

// The built commands of `slots` (N of them) in slot order.
template <std::size_t N>
constexpr std::array<const CommandSpec*, N> built_commands(std::span<const TopLevelSlot> slots) {
  std::array<const CommandSpec*, N> out{};
  std::size_t i = 0;
  for (const TopLevelSlot& slot : slots)
    if (slot.built) out[i++] = slot.command;
  return out;
}

template <const auto& kSlots>
inline constexpr auto kBuiltCommands = built_commands<built_count(kSlots)>(kSlots);

template <const auto& kSlots>
inline constexpr CommandSpec kRootCommand{
    .name = "quorl",
    .about = "Native version control for autonomous software development",
    .arg_sets = kRootSets,
    .subcommands = kBuiltCommands<kSlots>,
    .group = true,
    .version = kProgramVersion,
};

}  // namespace root_detail

// The root grammar over `kSlots`, a constant array of TopLevelSlot in
// registration order, computed while compiling. Its root command: name
// "quorl", version "0.3.0", the global options, the built top-level commands
// in slot order; it requires a subcommand and answers a bare invocation with
// its help.
template <const auto& kSlots>
constexpr RootGrammar root_grammar_over() {
  return RootGrammar{kSlots, root_detail::kRootCommand<kSlots>};
}

}  // namespace quorl::cli::grammar

namespace quorl::cli {

// The global options as the parsed command line holds them.
struct GlobalOptions {
  std::optional<std::string> repository;  // a non-empty path, as given
  bool json = true;                       // true after every parse (its default)
  bool human = false;

  // Reads `repository`, then `json`, then `human` from the root's matches;
  // a missing flag fails with "the following required argument was not
  // provided: json" (or human).
  static grammar::Read<GlobalOptions> read(const grammar::Matches& root);
};

}  // namespace quorl::cli
