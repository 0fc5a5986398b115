/*
 * Answers questions about a single argument table entry: its names, possible values, default and
 * printed form. The functions keep no state and work from the ArgSpec they are given; the two
 * built-in arguments are defined here as constants that command views point to.
 */
#include "grammar/tables.hpp"

#include <algorithm>

namespace quorl::cli::grammar {
namespace {

constexpr ArgSpec make_builtin(std::string_view id, char short_name, Action action, std::string_view help) {
  ArgSpec a = flag(id, id);
  a.short_name = short_name;
  a.action = action;
  a.help = help;
  return a;
}

}  // namespace

// constinit rejects an initialiser that needs run time, so other static objects can use these two
// whatever the initialisation order.
constinit const ArgSpec kHelpArg = make_builtin("help", 'h', Action::Help, "Print help");
constinit const ArgSpec kVersionArg = make_builtin("version", 'V', Action::Version, "Print version");

// for_each_word skips empty words and cannot stop early, so an empty `word` is never found and a
// hit has to be remembered.
bool list_contains(std::string_view list, std::string_view word) {
  bool found = false;
  for_each_word(list, [&](std::string_view w) { found = found || w == word; });
  return found;
}

std::string_view action_name(Action action) {
  switch (action) {
    case Action::Set:
      return "set";
    case Action::Append:
      return "append";
    case Action::SetTrue:
      return "set_true";
    case Action::SetFalse:
      return "set_false";
    case Action::Count:
      return "count";
    case Action::Help:
      return "help";
    case Action::HelpShort:
      return "help_short";
    case Action::HelpLong:
      return "help_long";
    case Action::Version:
      return "version";
  }
  return "set";
}

std::string value_name_of(const ArgSpec& arg) {
  if (!arg.value_name.empty()) return std::string(arg.value_name);
  // Tested before the fallback to the identifier, which would otherwise give HELP or VERSION.
  if (arg.is_builtin()) return {};
  std::string upper(arg.id);
  // Changes ASCII letters only, independent of the locale: "json" becomes "JSON".
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::vector<std::string> spellings(const ArgSpec& arg) {
  std::vector<std::string> out;
  if (arg.positional()) return out;
  if (arg.short_name != 0) out.push_back(std::string("-") + arg.short_name);
  if (!arg.long_name.empty()) out.push_back("--" + std::string(arg.long_name));
  const auto add_long = [&](std::string_view name) { out.push_back("--" + std::string(name)); };
  for_each_word(arg.aliases, add_long);
  for_each_word(arg.hidden_aliases, add_long);
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::span<const std::string_view> possible_values(const ArgSpec& arg) {
  // The kind is tested before `enumeration` is followed, because that pointer is null by default
  // and for the other value builders.
  if (!arg.takes_value() || arg.value.kind != ValueKind::Enum) return {};
  return arg.value.enumeration->tokens;
}

std::string_view effective_default(const ArgSpec& arg) {
  // A declared default wins over the one the action implies: the root's json flag is SetTrue yet
  // yields "true", not "false".
  if (arg.has_default) return arg.default_text;
  switch (arg.action) {
    case Action::SetTrue:
      return "false";
    case Action::SetFalse:
      return "true";
    case Action::Count:
      return "0";
    default:
      return {};
  }
}

std::string display(const ArgSpec& arg) { return display(arg, arg.required); }

std::string display(const ArgSpec& arg, bool required) {
  const std::string name = arg.value_name.empty() ? std::string(arg.id) : std::string(arg.value_name);
  const bool variadic = arg.max_values > 1;
  if (arg.positional()) {
    // A minimum of zero forces square brackets even when `required` is true, so the help command's
    // argument shows as "[COMMAND]...".
    const bool optional = !required || arg.min_values == 0;
    std::string out = optional ? "[" + name + "]" : "<" + name + ">";
    if (variadic || arg.action == Action::Append) out += "...";
    return out;
  }
  // A non-positional has a long name or a short letter, so the short letter is there whenever the
  // long name is empty.
  std::string out =
      arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + std::string(arg.long_name);
  if (arg.takes_value()) {
    out += arg.min_values == 0 ? " [<" + name + ">]" : " <" + name + ">";
    if (variadic) out += "...";
  }
  return out;
}

}  // namespace quorl::cli::grammar
