// Help, usage, version and usage-error texts, all generated from the tables.
//
// A CommandView is one command as the parser and the help see it: its own
// arguments, then the root's global options (accepted at every depth), then
// the built-in help flag, then (root only) the version flag.
//
// Layout of help:
//
//   <about>
//
//   Usage: quorl tag list [OPTIONS]
//
//   Commands:                    (groups; the built-in `help` is listed last)
//     <name>  <about>
//
//   Arguments:                   (positionals)
//     <ID>  <help>
//
//   Options:
//         --limit <LIMIT>  <help> [default: ...] [aliases: ...] [possible values: ...]
//     -h, --help           Print help
//
// Help columns are aligned per section; a section whose longest entry is wide
// and whose texts would run past 100 columns puts each text on its own line,
// indented by ten spaces. Nothing is wrapped, so the text does not depend on
// the terminal.
//
// A usage error reads "error: <message>", then an empty line and each tip as
// "  tip: ...", then for most errors an empty line and "Usage: ...", then an
// empty line and "For more information, try '--help'.", and a final newline.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/tables.hpp"

namespace quorl::cli::grammar {

struct CommandView {
  const CommandSpec* command;
  const CommandSpec* root;
  std::string path;  // "quorl tag list"
  bool is_root = false;
  bool builtin_help = false;  // the built-in `help` subcommand
  std::vector<const ArgSpec*> args;
  std::vector<const ArgSpec*> positionals;
  std::vector<const GroupSpec*> groups;  // explicit groups: own, then the root's

  const ArgSpec* find(std::string_view id) const;
  const GroupSpec* find_group(std::string_view id) const;
  const ArgSpec* find_long(std::string_view name) const;
  const ArgSpec* find_short(char32_t letter) const;
  // Every long name and alias, in argument order (suggestion candidates).
  std::vector<std::string_view> long_names() const;
  // Every subcommand name and alias, then "help" (groups only).
  std::vector<std::string_view> subcommand_names() const;
  // The subcommand named or aliased `word`; the built-in help is not included.
  const CommandSpec* find_subcommand(std::string_view word) const;
  // True when both belong to one group that admits at most one member.
  bool exclusive(const ArgSpec& a, const ArgSpec& b) const;
};

CommandView root_view(const CommandSpec& root);
CommandView child_view(const CommandView& parent, const CommandSpec& child);
// The view of the built-in `help` subcommand under `parent`.
CommandView help_command_view(const CommandView& parent);

// One entry of a usage line: an argument or a group.
struct UsageItem {
  const ArgSpec* arg = nullptr;
  const GroupSpec* group = nullptr;
  friend bool operator==(const UsageItem&, const UsageItem&) = default;
};

// The required arguments and required groups, in declaration order.
std::vector<UsageItem> required_items(const CommandView& view);
// The items with, before each argument, what it requires (transitively): the
// order in which usage lines list them.
std::vector<UsageItem> unroll_requirements(const CommandView& view, std::span<const UsageItem> items);

// "quorl tag [OPTIONS] <COMMAND>": every required argument and group, every
// positional, and [OPTIONS] when optional options exist.
std::string full_usage(const CommandView& view);
// The usage of an error that names what was used: `required` (with what each
// requires) and then `used`, without [OPTIONS]; the full usage when both are
// empty.
std::string smart_usage(const CommandView& view, std::span<const UsageItem> required,
                        std::span<const UsageItem> used);
// "<--a <A>|--b>": the members of a group as one usage entry.
std::string format_group(const CommandView& view, const GroupSpec& group);

// One entry of a help section without its alignment: what the left column
// names ("-h, --help", "--limit <LIMIT>", "<ID>", a subcommand's name) and
// the text beside it, the default, aliases and possible values included.
struct HelpEntry {
  std::string names;
  std::string text;
};
HelpEntry help_entry(const ArgSpec& arg);
HelpEntry help_entry(const CommandSpec& command);

std::string help_text(const CommandView& view);
// "quorl 0.3.0\n"
std::string version_text(const CommandSpec& root);

// "error: {message}", the tips, the usage (when given) and the pointer to
// --help, as laid out above.
std::string error_text(std::string_view message, std::span<const std::string> tips,
                       const std::optional<std::string>& usage);

// A text as messages quote it: invalid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends `value` unless `out` holds it already: the lists the texts and
// the parser gather keep their first-seen order and name nothing twice.
template <class T>
void insert_unique(std::vector<T>& out, T value) {
  if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(std::move(value));
}

}  // namespace quorl::cli::grammar
