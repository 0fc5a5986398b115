// The static tables that describe the command line.
//
// A command is a CommandSpec: a name, an about text, its arguments grouped in
// ArgSets, and its subcommands. Every table is a constant expression, so a run
// builds nothing before it parses: the parser, the help and usage texts, the
// usage errors and the command catalogue all read the same tables.
//
// An ArgSpec holds everything the catalogue publishes about an argument: the
// identifier, the spellings (long name, visible and hidden aliases, the short
// letters of the built-in help and version), the action, the value name, the
// value count per occurrence, the value type (and through it the possible
// values), the default text, the group memberships, conflicts and
// requirements. Tables are written with the builders at the end of this file:
//
//   option("port", "port", "PORT", u16_value()).with_default("0")
//       .with_help("Loopback port, or 0 to let the operating system choose ...")
//
// Identifier lists inside a table (conflicts, requirements, group members,
// aliases) are single strings of identifiers separated by one space, which
// keeps the tables constant and short; grammar::check() verifies every
// reference.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorl::cli::grammar {

class Value;

// ---- value types ----

// A closed vocabulary: the tokens in declaration order. The enumeration value
// with index i has the token tokens[i].
struct EnumType {
  std::string_view name;
  std::span<const std::string_view> tokens;
};

// Parses the text of one value (already checked to be valid UTF-8). Its
// error's message becomes the cause in the usage error.
using TypedParser = Result<Value> (*)(std::string_view text);

enum class ValueKind : std::uint8_t {
  None,      // a flag: no value
  Bool,      // "true" or "false" (the default texts of flags)
  Text,      // valid UTF-8, the empty text included
  OsString,  // any bytes
  Path,      // any bytes but the empty string
  Unsigned,  // strict decimal integer in [min, max]
  Enum,      // one token of `enumeration`
  Typed,     // valid UTF-8 handed to `typed`
};

struct ValueType {
  ValueKind kind = ValueKind::None;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  const EnumType* enumeration = nullptr;
  TypedParser typed = nullptr;
};

constexpr ValueType text_value() { return {ValueKind::Text}; }
constexpr ValueType os_string_value() { return {ValueKind::OsString}; }
constexpr ValueType path_value() { return {ValueKind::Path}; }
constexpr ValueType unsigned_value(std::uint64_t min, std::uint64_t max) {
  return {ValueKind::Unsigned, min, max};
}
constexpr ValueType u16_value() { return unsigned_value(0, 0xFFFF); }
constexpr ValueType u64_value() { return unsigned_value(0, ~std::uint64_t{0}); }
constexpr ValueType enum_value(const EnumType& type) { return {ValueKind::Enum, 0, 0, &type}; }
constexpr ValueType typed_value(TypedParser parser) { return {ValueKind::Typed, 0, 0, nullptr, parser}; }

// ---- arguments ----

// The names are those the command catalogue prints (action_name()).
enum class Action : std::uint8_t {
  Set,      // one value, at most one occurrence
  Append,   // one value per occurrence, any number of occurrences
  SetTrue,  // a flag
  SetFalse,
  Count,
  Help,  // the built-in -h/--help
  HelpShort,
  HelpLong,
  Version,  // the built-in -V/--version of the root
};

inline constexpr std::uint8_t kUnboundedValues = 0xFF;

struct ArgSpec {
  std::string_view id;
  std::string_view long_name;       // empty for a positional
  char short_name = 0;              // only the built-in help and version have one
  std::string_view aliases;         // visible long aliases, listed in help
  std::string_view hidden_aliases;  // accepted, never shown
  Action action = Action::Set;
  std::string_view value_name;  // empty for flags (the catalogue derives one)
  ValueType value;
  std::uint8_t min_values = 1;  // values per occurrence
  std::uint8_t max_values = 1;  // kUnboundedValues for no maximum
  bool required = false;
  bool global = false;
  bool split_commas = false;  // each occurrence is a ","-separated list
  bool has_default = false;
  std::string_view default_text;
  std::string_view help;
  std::string_view conflicts;        // identifiers this one cannot be given with
  std::string_view requirements;     // identifiers that must be given with this one
  std::string_view required_unless;  // required unless one of these is given

  constexpr bool positional() const { return long_name.empty() && short_name == 0; }
  constexpr bool takes_value() const { return action == Action::Set || action == Action::Append; }
  constexpr bool is_flag() const {
    return action == Action::SetTrue || action == Action::SetFalse || action == Action::Count;
  }
  constexpr bool is_builtin() const {
    return action == Action::Help || action == Action::HelpShort || action == Action::HelpLong ||
           action == Action::Version;
  }
  // True when a second occurrence is refused.
  constexpr bool single() const { return action != Action::Append && action != Action::Count; }

  // Builders: each returns a modified copy.
  constexpr ArgSpec with_help(std::string_view text) const {
    ArgSpec a = *this;
    a.help = text;
    return a;
  }
  constexpr ArgSpec with_default(std::string_view text) const {
    ArgSpec a = *this;
    a.has_default = true;
    a.default_text = text;
    return a;
  }
  constexpr ArgSpec as_required() const {
    ArgSpec a = *this;
    a.required = true;
    return a;
  }
  constexpr ArgSpec as_global() const {
    ArgSpec a = *this;
    a.global = true;
    return a;
  }
  constexpr ArgSpec comma_separated() const {
    ArgSpec a = *this;
    a.split_commas = true;
    return a;
  }
  constexpr ArgSpec with_aliases(std::string_view names) const {
    ArgSpec a = *this;
    a.aliases = names;
    return a;
  }
  constexpr ArgSpec with_conflicts(std::string_view ids) const {
    ArgSpec a = *this;
    a.conflicts = ids;
    return a;
  }
  constexpr ArgSpec with_requirements(std::string_view ids) const {
    ArgSpec a = *this;
    a.requirements = ids;
    return a;
  }
  constexpr ArgSpec with_required_unless(std::string_view ids) const {
    ArgSpec a = *this;
    a.required_unless = ids;
    return a;
  }
};

// A flag: present means true.
constexpr ArgSpec flag(std::string_view id, std::string_view long_name) {
  ArgSpec a;
  a.id = id;
  a.long_name = long_name;
  a.action = Action::SetTrue;
  a.min_values = 0;
  a.max_values = 0;
  return a;
}

// A single-valued option: one value, at most once.
constexpr ArgSpec option(std::string_view id, std::string_view long_name, std::string_view value_name,
                         ValueType type) {
  ArgSpec a;
  a.id = id;
  a.long_name = long_name;
  a.value_name = value_name;
  a.value = type;
  return a;
}

// A repeatable option: each occurrence adds its value, in command-line order.
constexpr ArgSpec repeated(std::string_view id, std::string_view long_name, std::string_view value_name,
                           ValueType type) {
  ArgSpec a = option(id, long_name, value_name, type);
  a.action = Action::Append;
  return a;
}

// A positional argument, matched by position in declaration order.
constexpr ArgSpec positional(std::string_view id, std::string_view value_name, ValueType type) {
  ArgSpec a;
  a.id = id;
  a.value_name = value_name;
  a.value = type;
  return a;
}

// ---- groups and commands ----

struct GroupSpec {
  std::string_view id;
  std::string_view members;  // identifiers, in declaration order
  bool required = false;     // at least one member must be given
  bool multiple = true;      // false: at most one member may be given
};

// Arguments declared together, in order: a command's own arguments or a
// shared option set inserted unchanged. `group` names the implicit structure
// group of the set (every member, multiple, not required); `groups` are the
// explicit groups declared with it.
struct ArgSet {
  std::string_view group;
  std::span<const ArgSpec> args;
  std::span<const GroupSpec> groups = {};
};

struct CommandSpec {
  std::string_view name;
  std::string_view about = {};
  std::span<const ArgSet> arg_sets = {};
  std::span<const CommandSpec* const> subcommands = {};
  // A group requires a subcommand and answers a bare invocation with its help
  // (as a usage error); it gains the built-in `help` subcommand.
  bool group = false;
  std::string_view version = {};  // the root's only
  std::string_view aliases = {};  // visible, space-separated
  std::string_view hidden_aliases = {};
};

// The built-in arguments every command gets (help) and the root gets (version).
extern const ArgSpec kHelpArg;
extern const ArgSpec kVersionArg;

// ---- reading the tables ----

// Calls `fn(word)` for each space-separated word of `list`.
template <class Fn>
void for_each_word(std::string_view list, Fn&& fn) {
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    const std::string_view word = list.substr(0, space);
    if (!word.empty()) fn(word);
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
}
bool list_contains(std::string_view list, std::string_view word);

// The catalogue's action name: "set", "append", "set_true", ...
std::string_view action_name(Action action);
// The value names as the catalogue shows them: the declared one; for flags the
// identifier in upper case; none for the built-in help and version.
std::string value_name_of(const ArgSpec& arg);
// Every spelling: "-" and the short letter, "--" and the long name and each
// alias, sorted by bytes without duplicates; none for a positional.
std::vector<std::string> spellings(const ArgSpec& arg);
// The tokens of an enumerated value type; empty for any other or for flags.
std::span<const std::string_view> possible_values(const ArgSpec& arg);
// The declared default text, or the one a flag gets when absent ("false" for
// set_true, "true" for set_false, "0" for count); empty when there is none.
std::string_view effective_default(const ArgSpec& arg);

// The argument as usage and messages show it: "--port <PORT>", "--no-open",
// "<ID>", "[PATH]" (an optional positional), "[COMMAND]..." (a variadic one).
// `required` chooses the positional brackets; without it the argument's own
// required mark decides.
std::string display(const ArgSpec& arg);
std::string display(const ArgSpec& arg, bool required);

}  // namespace quorl::cli::grammar
