// The root of the command line: the program name "quorl", its version and
// about text, the global options --repository, --json and --human, and the
// top-level commands in their fixed registration order.
//
// The order of the thirty-six top-level commands is fixed in one place, the
// slots of the command registry (dispatch/registry.hpp); a command enters the
// grammar with its group of entries in its slot. Until then the root does
// not know it.
//
// Use from the entry:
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
//         human (early scan): print e.text on stderr; otherwise a CLI_USAGE
//         envelope whose message is e.text; exit 2
//       }}, outcome);
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grammar/matches.hpp"
#include "grammar/parser.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli::grammar {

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

// The thirty-six slots in registration order, "load" first, "fsck" last.
std::span<const TopLevelSlot> top_level_slots();

// The root command: name "quorl", version "0.3.0", the global options, the
// built top-level commands in slot order; it requires a subcommand and
// answers a bare invocation with its help.
const CommandSpec& root_command();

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

// Parses the raw arguments (without the program name) with the root grammar.
grammar::ParseOutcome parse_command_line(std::span<const std::string> words);

}  // namespace quorl::cli
