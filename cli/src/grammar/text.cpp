/*
 * Builds the views of commands and renders usage lines, help, version and error texts from them. A
 * view gathers pointers to a command's arguments and groups, adds the root's global options and
 * the built-ins, and picks out the positionals; lookups and rendering then read the view instead
 * of the tables. Usage lines come from required and used items, expanded by their requirements and
 * joined to the command path. Help puts that usage line above aligned rows for commands, arguments
 * and options. Views hold pointers, so the tables must outlive them.
 */
#include "grammar/text.hpp"

#include <algorithm>

#include "base/encoding.hpp"

namespace quorl::cli::grammar {
namespace {

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// The built-in `help` subcommand: `help [COMMAND]...` prints the help of the
// named command. It takes no options, not even the global ones.
constexpr ArgSpec kHelpCommandArgs[] = {[] {
  ArgSpec a = positional("subcommand", "COMMAND", os_string_value());
  a.action = Action::Append;
  // Zero to unbounded values lets a bare `help` parse as well as a path of several command names.
  a.min_values = 0;
  a.max_values = kUnboundedValues;
  a.help = "Print help for the subcommand(s)";
  return a;
}()};
constexpr ArgSet kHelpCommandSets[] = {{"", kHelpCommandArgs}};
constexpr CommandSpec kHelpCommand{.name = "help", .about = kHelpCommandAbout, .arg_sets = kHelpCommandSets};

// A fixed width, not a measured one, so the layout of the help does not depend on the terminal.
constexpr std::size_t kTerminalWidth = 100;
constexpr std::string_view kNextLineIndent = "          ";

// Counts the bytes that start a character, so a two-byte "é" is one column. A double-width
// character also counts as one.
std::size_t width(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if (!encoding::utf8_continuation(c)) ++n;
  return n;
}

// Appends in declaration order. That order carries through to the help rows, to the positionals
// and to which entry a lookup finds first.
void add_own_args(CommandView& view, const CommandSpec& command) {
  for (const ArgSet& set : command.arg_sets) {
    for (const ArgSpec& arg : set.args) view.args.push_back(&arg);
    for (const GroupSpec& group : set.groups) view.groups.push_back(&group);
  }
}

void finish(CommandView& view) {
  if (!view.builtin_help) view.args.push_back(&kHelpArg);
  if (view.is_root && !view.command->version.empty()) view.args.push_back(&kVersionArg);
  for (const ArgSpec* arg : view.args)
    if (arg->positional()) view.positionals.push_back(arg);
}

}  // namespace

// Puts the arguments an item requires, directly or through others, ahead of the item itself. If a
// requires b and b requires c, the result for a is b, c, a. Groups pass through unchanged. The
// result can hold duplicates.
std::vector<UsageItem> unroll_requirements(const CommandView& view, std::span<const UsageItem> items) {
  std::vector<UsageItem> out;
  for (const UsageItem& item : items) {
    if (item.arg != nullptr) {
      std::vector<const ArgSpec*> pending{item.arg};
      std::vector<const ArgSpec*> seen;
      while (!pending.empty()) {
        const ArgSpec* a = pending.back();
        pending.pop_back();
        // Ends the walk when requirements form a cycle or reach the same argument by two routes.
        if (std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
        seen.push_back(a);
        for_each_word(a->requirements, [&](std::string_view id) {
          const ArgSpec* r = view.find(id);
          // An identifier that names no argument of this view is skipped.
          if (r == nullptr) return;
          if (!r->requirements.empty()) pending.push_back(r);
          out.push_back({r, nullptr});
        });
      }
    }
    out.push_back(item);
  }
  return out;
}

namespace {

// [OPTIONS] stands for options the usage line does not already spell out. Required arguments and
// members of required groups are spelled out, and the built-ins do not count, so a command with
// nothing but --help gets no tag.
bool needs_options_tag(const CommandView& view) {
  for (const ArgSpec* arg : view.args) {
    if (arg->positional() || arg->is_builtin() || arg->required) continue;
    bool in_required_group = false;
    for (const GroupSpec* group : view.groups)
      if (group->required && list_contains(group->members, arg->id)) in_required_group = true;
    if (!in_required_group) return true;
  }
  return false;
}

// The entries of a usage line after the command path.
std::vector<std::string> usage_entries(const CommandView& view, std::span<const UsageItem> required,
                                       std::span<const UsageItem> used) {
  // Only `required` is expanded by its requirements; the used items are appended as they are.
  std::vector<UsageItem> all = unroll_requirements(view, required);
  all.insert(all.end(), used.begin(), used.end());

  // Groups are handled first because their members must be known before single arguments are
  // listed; otherwise a member would show both alone and inside its group.
  std::vector<std::string> groups;
  std::vector<const ArgSpec*> group_members;
  for (const UsageItem& item : all) {
    if (item.group == nullptr) continue;
    insert_unique(groups, format_group(view, *item.group));
    for_each_word(item.group->members, [&](std::string_view id) {
      if (const ArgSpec* m = view.find(id)) group_members.push_back(m);
    });
  }
  std::vector<std::string> options;
  std::vector<const ArgSpec*> listed_positionals;
  for (const UsageItem& item : all) {
    if (item.arg == nullptr) continue;
    if (std::find(group_members.begin(), group_members.end(), item.arg) != group_members.end()) continue;
    if (item.arg->positional())
      listed_positionals.push_back(item.arg);
    else
      insert_unique(options, display(*item.arg, true));
  }
  // Options come first, then groups, then positionals. Positionals follow their declaration order,
  // not the order of the items, since they are matched by position.
  std::vector<std::string> out = std::move(options);
  out.insert(out.end(), groups.begin(), groups.end());
  for (const ArgSpec* p : view.positionals) {
    if (std::find(group_members.begin(), group_members.end(), p) != group_members.end()) continue;
    const bool listed =
        std::find(listed_positionals.begin(), listed_positionals.end(), p) != listed_positionals.end();
    // Positionals that are neither required nor used still appear, in square brackets; the listed
    // ones get angle brackets unless their minimum is zero.
    out.push_back(display(*p, listed));
  }
  return out;
}

// For the root this gives "quorl [OPTIONS] <COMMAND>": its options are all optional and it is a
// group.
std::string join_usage(const CommandView& view, bool options_tag, const std::vector<std::string>& entries) {
  std::string out = view.path;
  if (options_tag) out += " [OPTIONS]";
  for (const std::string& e : entries) out += " " + e;
  if (view.command->group) out += " <COMMAND>";
  return out;
}

// Whether texts of this width start on their own line below a column whose
// widest entry is `longest`.
bool next_line(std::size_t longest, std::size_t text_width) {
  // The extra 4 is the two-space indent plus the two-space gap. Texts move down only if more than
  // 40 of the 100 columns are taken and the text does not fit the rest: with longest 40, taken is
  // 44, so a width of 56 stays and 57 moves. The first test also keeps the unsigned subtraction
  // from wrapping.
  const std::size_t taken = longest + 4;
  return kTerminalWidth >= taken && taken * 10 > kTerminalWidth * 4 && text_width > kTerminalWidth - taken;
}

// Only a declared default is shown, so the "false" a plain flag implies does not appear. Hidden
// aliases are left out; visible ones are listed here because the name column shows only the main
// spelling.
std::string spec_values(const ArgSpec& arg) {
  std::vector<std::string> parts;
  if (arg.has_default) parts.push_back("[default: " + std::string(arg.default_text) + "]");
  if (!arg.aliases.empty()) {
    std::string names;
    for_each_word(arg.aliases, [&](std::string_view a) {
      if (!names.empty()) names += ", ";
      names += "--" + std::string(a);
    });
    parts.push_back("[aliases: " + names + "]");
  }
  const auto values = possible_values(arg);
  if (!values.empty()) {
    std::string list;
    for (const std::string_view v : values) {
      if (!list.empty()) list += ", ";
      list += v;
    }
    parts.push_back("[possible values: " + list + "]");
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// One help line: the column text, its width for alignment, and the text.
struct HelpRow {
  // Includes the two-space indent, which column_width leaves out.
  std::string column;
  std::size_t column_width;
  std::string text;
  // Used only to choose the layout; it can be smaller than the width of `text`, as arg_row shows.
  std::size_t text_width;
};

std::string render_rows(const std::vector<HelpRow>& rows) {
  std::size_t longest = 2;
  for (const HelpRow& r : rows) longest = std::max(longest, r.column_width);
  bool below = false;
  // One text that does not fit moves the texts of all rows in the section to their own lines, so a
  // section never mixes the two layouts.
  for (const HelpRow& r : rows) below = below || next_line(longest, r.text_width);
  std::string out;
  for (const HelpRow& r : rows) {
    if (!out.empty()) out += "\n";
    out += r.column;
    // Leaves before the padding, so a row without text has no trailing spaces.
    if (r.text.empty()) continue;
    if (below) {
      out += '\n';
      out += kNextLineIndent;
      out += r.text;
    } else {
      // `longest` is the maximum over these rows, so the subtraction cannot wrap. Columns of 6 and
      // 10 get 6 and 2 spaces, and both texts start at the same place.
      out.append(longest + 2 - r.column_width, ' ');
      out += r.text;
    }
  }
  return out;
}

// Options without a short letter are indented past where "-h, " stands.
HelpRow arg_row(const ArgSpec& arg) {
  HelpEntry entry = help_entry(arg);
  HelpRow row;
  // The space that joins the help to its bracketed values is not counted.
  row.text_width = width(arg.help) + width(spec_values(arg));
  row.text = std::move(entry.text);
  // The four spaces match "-h, ": "--json" becomes 10 columns wide, the same as "-h, --help", and
  // the long names line up.
  const std::string column = arg.positional() || arg.short_name != 0 ? entry.names : "    " + entry.names;
  row.column = "  " + column;
  row.column_width = width(column);
  return row;
}

HelpRow command_row(const HelpEntry& entry) {
  HelpRow row;
  row.column = "  " + entry.names;
  row.column_width = width(entry.names);
  row.text = entry.text;
  row.text_width = width(row.text);
  return row;
}

std::string commands_section(const CommandView& view) {
  std::vector<HelpRow> rows;
  for (const CommandSpec* sub : view.command->subcommands) rows.push_back(command_row(help_entry(*sub)));
  // The built-in help command is not in the subcommand table, so its row is added by hand, after
  // the declared ones.
  rows.push_back(command_row(help_entry(kHelpCommand)));
  return "Commands:\n" + render_rows(rows);
}

std::string args_section(std::string_view heading, const std::vector<const ArgSpec*>& args) {
  std::vector<HelpRow> rows;
  for (const ArgSpec* arg : args) rows.push_back(arg_row(*arg));
  return std::string(heading) + ":\n" + render_rows(rows);
}

}  // namespace

// ---- help entries ----

HelpEntry help_entry(const ArgSpec& arg) {
  HelpEntry entry;
  entry.text = std::string(arg.help);
  const std::string spec = spec_values(arg);
  if (!spec.empty()) entry.text += (entry.text.empty() ? "" : " ") + spec;
  // display() shows either the long name or the short letter, while the help column needs both.
  // The names are therefore rebuilt below, and only the value part is taken from here.
  const std::string shown = display(arg);
  if (arg.positional()) {
    entry.names = shown;
    return entry;
  }
  if (arg.short_name != 0) {
    entry.names = std::string("-") + arg.short_name;
    if (!arg.long_name.empty()) entry.names += ", --" + std::string(arg.long_name);
  } else {
    entry.names = "--" + std::string(arg.long_name);
  }
  // The value part starts at the first space: "--repository <PATH>" yields " <PATH>". A flag has
  // no space and adds nothing.
  const std::size_t suffix = shown.find(' ');
  if (suffix != std::string::npos && !arg.long_name.empty()) entry.names += shown.substr(suffix);
  return entry;
}

HelpEntry help_entry(const CommandSpec& command) {
  HelpEntry entry{std::string(command.name), std::string(command.about)};
  if (!command.aliases.empty()) {
    std::string names;
    for_each_word(command.aliases,
                  [&](std::string_view a) { names += (names.empty() ? "" : ", ") + std::string(a); });
    entry.text += (entry.text.empty() ? "" : " ") + std::string("[aliases: ") + names + "]";
  }
  return entry;
}

// ---- views ----

const ArgSpec* CommandView::find(std::string_view id) const {
  // The first match wins. child_view adds a command's own arguments before the global ones, so its
  // own entry hides a global one with the same identifier.
  for (const ArgSpec* arg : args)
    if (arg->id == id) return arg;
  return nullptr;
}

const GroupSpec* CommandView::find_group(std::string_view id) const {
  for (const GroupSpec* group : groups)
    if (group->id == id) return group;
  return nullptr;
}

const ArgSpec* CommandView::find_long(std::string_view name) const {
  for (const ArgSpec* arg : args) {
    // A positional has an empty long name, which would otherwise equal an empty `name`.
    if (arg->positional()) continue;
    if (arg->long_name == name || list_contains(arg->aliases, name) ||
        list_contains(arg->hidden_aliases, name))
      return arg;
  }
  return nullptr;
}

const ArgSpec* CommandView::find_short(char32_t letter) const {
  // Zero means no short letter, so it must not match a letter of value zero.
  for (const ArgSpec* arg : args)
    if (arg->short_name != 0 && static_cast<char32_t>(arg->short_name) == letter) return arg;
  return nullptr;
}

// Hidden aliases are included although the help does not show them.
std::vector<std::string_view> CommandView::long_names() const {
  std::vector<std::string_view> out;
  for (const ArgSpec* arg : args) {
    if (arg->long_name.empty()) continue;
    out.push_back(arg->long_name);
    for_each_word(arg->aliases, [&](std::string_view a) { out.push_back(a); });
    for_each_word(arg->hidden_aliases, [&](std::string_view a) { out.push_back(a); });
  }
  return out;
}

std::vector<std::string_view> CommandView::subcommand_names() const {
  std::vector<std::string_view> out;
  // A command that is not a group offers no names, not even `help`.
  if (!command->group) return out;
  for (const CommandSpec* sub : command->subcommands) {
    out.push_back(sub->name);
    for_each_word(sub->aliases, [&](std::string_view a) { out.push_back(a); });
    for_each_word(sub->hidden_aliases, [&](std::string_view a) { out.push_back(a); });
  }
  out.push_back(kHelpCommand.name);
  return out;
}

// Returns null for the built-in `help`, although subcommand_names() lists it. A caller has to
// handle that word itself and use help_command_view().
const CommandSpec* CommandView::find_subcommand(std::string_view word) const {
  for (const CommandSpec* sub : command->subcommands)
    if (sub->name == word || list_contains(sub->aliases, word) || list_contains(sub->hidden_aliases, word))
      return sub;
  return nullptr;
}

// Looks only at groups that allow one member; the `conflicts` lists are not consulted. An argument
// in such a group is also exclusive with itself.
bool CommandView::exclusive(const ArgSpec& a, const ArgSpec& b) const {
  for (const GroupSpec* group : groups)
    if (!group->multiple && list_contains(group->members, a.id) && list_contains(group->members, b.id))
      return true;
  return false;
}

CommandView root_view(const CommandSpec& root) {
  CommandView view;
  view.command = &root;
  view.root = &root;
  view.path = std::string(root.name);
  view.is_root = true;
  add_own_args(view, root);
  finish(view);
  return view;
}

// Extends the parent's path, so a child of "quorl" named "x" has the path "quorl x". Global
// options come from the root alone: one marked global on a command in between is not passed down.
CommandView child_view(const CommandView& parent, const CommandSpec& child) {
  CommandView view;
  view.command = &child;
  view.root = parent.root;
  view.path = parent.path + " " + std::string(child.name);
  add_own_args(view, child);
  // The root's global options, accepted at every depth.
  for (const ArgSet& set : parent.root->arg_sets) {
    for (const ArgSpec& arg : set.args)
      if (arg.global) view.args.push_back(&arg);
    // The root's groups are taken whole, even where a member is not global. Such a member is not
    // in this view, so lookups by identifier return null and format_group leaves it out.
    for (const GroupSpec& group : set.groups) view.groups.push_back(&group);
  }
  finish(view);
  return view;
}

// Copies no global options from the root, and builtin_help, set before finish(), keeps --help out
// as well.
CommandView help_command_view(const CommandView& parent) {
  CommandView view;
  view.command = &kHelpCommand;
  view.root = parent.root;
  view.path = parent.path + " help";
  view.builtin_help = true;
  add_own_args(view, kHelpCommand);
  finish(view);
  return view;
}

// ---- usage ----

std::vector<UsageItem> required_items(const CommandView& view) {
  // Reads only the `required` marks; an argument that is required through required_unless is not
  // listed.
  std::vector<UsageItem> out;
  for (const ArgSpec* arg : view.args)
    if (arg->required) out.push_back({arg, nullptr});
  for (const GroupSpec* group : view.groups)
    if (group->required) out.push_back({nullptr, group});
  return out;
}

std::string full_usage(const CommandView& view) {
  const std::vector<UsageItem> required = required_items(view);
  return join_usage(view, needs_options_tag(view), usage_entries(view, required, {}));
}

std::string smart_usage(const CommandView& view, std::span<const UsageItem> required,
                        std::span<const UsageItem> used) {
  // With nothing used, `required` is ignored and the full usage is returned. Otherwise the line is
  // specific to what was given and drops the [OPTIONS] tag.
  if (used.empty()) return full_usage(view);
  return join_usage(view, false, usage_entries(view, required, used));
}

// Members "json human" give "<--json|--human>". A positional member shows its bare value name,
// because the group already supplies the angle brackets.
std::string format_group(const CommandView& view, const GroupSpec& group) {
  std::string out = "<";
  bool first = true;
  for_each_word(group.members, [&](std::string_view id) {
    const ArgSpec* arg = view.find(id);
    if (arg == nullptr) return;
    if (!first) out += "|";
    first = false;
    out += arg->positional() ? std::string(arg->value_name) : display(*arg);
  });
  return out + ">";
}

// ---- help and version ----

std::string help_text(const CommandView& view) {
  std::string out;
  if (!view.command->about.empty()) out += std::string(view.command->about) + "\n\n";
  out += "Usage: " + full_usage(view);

  std::vector<const ArgSpec*> options;
  for (const ArgSpec* arg : view.args)
    if (!arg->positional()) options.push_back(arg);
  // Each section brings its own leading blank line, so an absent section leaves no gap.
  if (view.command->group) out += "\n\n" + commands_section(view);
  if (!view.positionals.empty()) out += "\n\n" + args_section("Arguments", view.positionals);
  if (!options.empty()) out += "\n\n" + args_section("Options", options);

  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out + "\n";
}

std::string version_text(const CommandSpec& root) {
  return std::string(root.name) + " " + std::string(root.version) + "\n";
}

// ---- errors ----

std::string error_text(std::string_view message, std::span<const std::string> tips,
                       const std::optional<std::string>& usage) {
  std::string out = "error: " + std::string(message);
  // This newline and the one that starts each tip leave one blank line after the message; further
  // tips follow on consecutive lines.
  if (!tips.empty()) out += "\n";
  for (const std::string& tip : tips) out += "\n  tip: " + tip;
  // No usage line is printed when `usage` holds no value, while the closing hint is always added.
  if (usage) out += "\n\nUsage: " + *usage;
  return out + "\n\nFor more information, try '--help'.\n";
}

std::string lossy(std::string_view bytes) { return encoding::utf8_lossy(bytes); }

}  // namespace quorl::cli::grammar
