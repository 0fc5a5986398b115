/*
 * Walks a command tree and collects the contradictions in its grammar tables as readable lines.
 * check() builds the view of the root, and Checker::command examines that view's arguments,
 * positionals, groups and subcommands before calling itself on each child. Findings go to one
 * shared list and do not stop the walk, so a single run shows problems from the whole tree.
 */
#include "grammar/check.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "grammar/text.hpp"
#include "grammar/value.hpp"

namespace quorl::cli::grammar {
namespace {

// One instance serves one walk: problems grows across the recursion, while the sets used to find
// duplicates are local to a command, so two commands may use the same names.
class Checker {
 public:
  std::vector<std::string> problems;

  // The sets hold views into the specs, not copies, so the specs must outlive the call.
  void command(const CommandView& view) {
    const std::string at = view.path;
    std::set<std::string_view> ids, longs;
    for (const ArgSpec* arg : view.args) {
      const std::string where = at + " " + std::string(arg->id);
      if (!ids.insert(arg->id).second) report(where, "duplicate identifier");
      const auto add_long = [&](std::string_view name) {
        // Long names, visible aliases and hidden aliases share one set, so an alias that equals
        // another option's long name is reported, and so is an option that lists its own name as
        // an alias.
        if (!longs.insert(name).second) report(where, "duplicate long name --" + std::string(name));
      };
      if (!arg->long_name.empty()) add_long(arg->long_name);
      for_each_word(arg->aliases, add_long);
      for_each_word(arg->hidden_aliases, add_long);
      argument(view, *arg, where);
    }
    positionals(view);
    for (const GroupSpec* group : view.groups)
      for_each_word(group->members, [&](std::string_view id) {
        // Members are looked up in the view of this command, so a group can name whatever
        // arguments that view can find.
        if (view.find(id) == nullptr)
          report(at + " group " + std::string(group->id), "unknown member " + std::string(id));
      });
    if (!view.command->group && !view.command->subcommands.empty())
      report(at, "subcommands on a command that is no group");
    // A group's positionals come before its subcommand word and must be
    // given: an optional one could not be told from a misspelt subcommand.
    for (const ArgSpec* positional : view.positionals)
      if (view.command->group && !positional->required)
        report(at, "optional positional " + std::string(positional->id) + " on a group");
    std::set<std::string_view> names;
    for (const CommandSpec* sub : view.command->subcommands) {
      if (sub->name == "help") report(at, "subcommand named help (built in)");
      if (!names.insert(sub->name).second) report(at, "duplicate subcommand " + std::string(sub->name));
      // The child is visited even when its name was just reported, so problems further down still
      // come out.
      command(child_view(view, *sub));
    }
  }

 private:
  void report(const std::string& where, const std::string& what) { problems.push_back(where + ": " + what); }

  void argument(const CommandView& view, const ArgSpec& arg, const std::string& where) {
    // A global option met below the root must be the very object held in one of the root's sets.
    // The comparison is by address, so a separate spec with the same fields is reported.
    if (arg.global && !view.is_root) {
      bool from_root = false;
      for (const ArgSet& set : view.root->arg_sets)
        for (const ArgSpec& a : set.args) from_root = from_root || &a == &arg;
      if (!from_root) report(where, "global option below the root");
    }
    // Checks one list of identifiers; `what` names the list in the message. An argument naming
    // itself is found by the view, so it needs the second test.
    const auto refs = [&](std::string_view list, std::string_view what) {
      for_each_word(list, [&](std::string_view id) {
        if (view.find(id) == nullptr) report(where, std::string(what) + " names unknown " + std::string(id));
        if (id == arg.id) report(where, std::string(what) + " names itself");
      });
    };
    refs(arg.conflicts, "conflict");
    refs(arg.requirements, "requirement");
    refs(arg.required_unless, "required-unless");
    // Built-in arguments have their names and references checked, but not the value and default
    // rules below.
    if (arg.is_builtin()) return;
    if (arg.takes_value()) {
      if (arg.value_name.empty()) report(where, "no value name");
      if (arg.value.kind == ValueKind::None || arg.value.kind == ValueKind::Bool)
        report(where, "takes a value of no type");
      if (arg.value.kind == ValueKind::Enum) tokens(*arg.value.enumeration, where);
      if (arg.value.kind == ValueKind::Typed && arg.value.typed == nullptr) report(where, "no typed parser");
      if (arg.value.kind == ValueKind::Unsigned && arg.value.min > arg.value.max)
        report(where, "empty range");
    } else if (arg.value.kind != ValueKind::None) {
      report(where, "a flag with a value type");
    }
    if (arg.positional() && arg.global) report(where, "global positional");
    if (arg.split_commas && arg.action != Action::Append)
      report(where, "comma lists need a repeatable option");
    if (arg.has_default) {
      if (arg.default_text.empty()) report(where, "empty default");
      // A flag carries no value type of its own, as required above, so its default is parsed as a
      // Bool instead.
      const ValueType type = arg.is_flag() ? ValueType{ValueKind::Bool} : arg.value;
      if (!parse_value(type, arg.default_text))
        report(where, "default does not parse: " + std::string(arg.default_text));
    }
  }

  void positionals(const CommandView& view) {
    // Written as i + 1 < size because size - 1 would wrap around for a command without
    // positionals.
    for (std::size_t i = 0; i + 1 < view.positionals.size(); ++i) {
      const ArgSpec& p = *view.positionals[i];
      // Positionals are told apart by their place, so after one with a varying number of values it
      // would be unclear where the next begins.
      if (p.action == Action::Append || p.max_values > 1)
        report(view.path + " " + std::string(p.id), "only the last positional may take several values");
      // Comparing neighbours is enough: in optional, optional, required the second pair is
      // reported, and an optional one before a required one always leaves such a pair somewhere.
      if (!p.required && view.positionals[i + 1]->required)
        report(view.path + " " + std::string(p.id), "an optional positional before a required one");
    }
  }

  void tokens(const EnumType& type, const std::string& where) {
    std::set<std::string_view> seen;
    for (const std::string_view t : type.tokens) {
      // A token with a space, tab or line feed inside is reported too, not just one made of
      // blanks.
      if (t.empty() || t.find_first_of(" \t\n") != std::string_view::npos)
        report(where, std::string(type.name) + " has a blank or empty token");
      if (!seen.insert(t).second) report(where, std::string(type.name) + " repeats token " + std::string(t));
    }
  }
};

}  // namespace

// An empty result means that none of these rules was broken; otherwise the lines come in the order
// of the walk, a command's own before those of its subcommands.
std::vector<std::string> check(const CommandSpec& root) {
  Checker checker;
  checker.command(root_view(root));
  return checker.problems;
}

}  // namespace quorl::cli::grammar
