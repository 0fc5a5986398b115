/*
 * Joins the command guide with the grammar and checks that they describe the same commands. A
 * row's dotted name is resolved to a chain of command views, whose arguments and groups are
 * gathered into one entry. The builders return either JSON or a defect message:
 * command_catalog_defects collects the messages, while the functions that return plain Json pass
 * through or_stop, which ends the program. The check runs in both directions, from rows to
 * commands and from leaves back to rows.
 */
#include "load/catalog.hpp"

#include <expected>
#include <map>

#include "command/frame.hpp"
#include "load/arguments.hpp"
#include "load/conditional_rules.hpp"

namespace quorl::load {

namespace grammar = cli::grammar;

namespace {

// What keeps a chain's arrays from being built: the message of the defect.
using Built = std::expected<Json, std::string>;

// Where each identifier met along a chain was listed in the output array.
using Seen = std::map<std::string_view, std::size_t, std::less<>>;

// Appends `described` under `id` unless the identifier was met before along
// the chain, in which case the two descriptions must be equal.
bool add_once(Seen& seen, Json& out, std::string_view id, Json described) {
  // The stored position finds the earlier description, so the two JSON values are compared whole.
  // A positional that is number 1 in one command and number 2 further down differs by its
  // "positional_index" and counts as a defect.
  if (const auto found = seen.find(id); found != seen.end()) return out[found->second] == described;
  seen.emplace(id, out.size());
  out.push_back(std::move(described));
  return true;
}

Built chain_arguments(const CommandChain& chain, std::string_view name) {
  Seen seen;
  Json out = Json::array();
  for (const grammar::CommandView& command : chain) {
    for (const grammar::ArgSpec* arg : command.args) {
      // Skipped before add_once, so these arguments can neither be listed nor cause a mismatch.
      if (arg->is_builtin() || arg->global) continue;
      if (!add_once(seen, out, arg->id, argument_json(command, *arg)))
        return std::unexpected("inherited argument " + std::string(arg->id) + " differs along " + std::string(name));
    }
  }
  return out;
}

Built chain_groups(const CommandChain& chain, std::string_view name) {
  Seen seen;
  Json out = Json::array();
  for (const grammar::CommandView& command : chain) {
    for (const grammar::GroupSpec* group : command.groups) {
      // Drops a group that restricts nothing: one without members, or an optional one that allows
      // several at once. An optional exclusive group and a required group of either sort stay.
      if (group->members.empty() || (!group->required && group->multiple)) continue;
      if (!add_once(seen, out, group->id, group_json(*group)))
        return std::unexpected("inherited argument group " + std::string(group->id) + " differs along " +
                               std::string(name));
    }
  }
  return out;
}

Built entry_json(const grammar::CommandSpec& root, const CommandGuideRow& row) {
  const std::optional<CommandChain> chain = find_command_chain(root, row.name);
  // A row that names a command with subcommands is refused with the same message as an unknown
  // name, since only leaves can be run and described.
  if (!chain || !chain->back().command->subcommands.empty())
    return std::unexpected("command catalog entry " + std::string(row.name) + " is absent from the command tree");
  // Member by member: an initializer list would copy the arrays whole.
  Json entry = Json::object();
  entry["name"] = row.name;
  entry["usage"] = row.usage;
  entry["purpose"] = row.purpose;
  entry["repository_requirement"] = requirement_name(row.repository_requirement);
  entry["mutation"] = Json::object();
  // The effective profile, not the row's own: "run.show" is stored as read-only but is published
  // with the index reconciliation variant.
  entry["mutation"]["profile"] = effective_profile(row);
  entry["arguments"] = QUORL_TRY(chain_arguments(*chain, row.name));
  entry["argument_groups"] = QUORL_TRY(chain_groups(*chain, row.name));
  entry["conditional_rules"] = conditional_rules(row.name);
  return entry;
}

// The dotted names of the leaves below `command` (the built-in `help` is no
// command of the grammar's), in subcommand order.
void collect_leaves(const grammar::CommandSpec& command, const std::string& name, std::vector<std::string>& out) {
  // A command without subcommands is a leaf. The root starts with an empty name, so its children
  // get no leading dot: "workspace", then "workspace.policy", then "workspace.policy.show".
  if (command.subcommands.empty()) {
    out.push_back(name);
    return;
  }
  for (const grammar::CommandSpec* sub : command.subcommands)
    collect_leaves(*sub, name.empty() ? std::string(sub->name) : name + "." + std::string(sub->name), out);
}

// Looks leaves up by their declared names. A row written with an alias would resolve in
// find_command_chain, yet its leaf would still be reported here.
std::vector<std::string> leaves_without_rows(const grammar::CommandSpec& root) {
  std::vector<std::string> leaves;
  collect_leaves(root, "", leaves);
  std::vector<std::string> out;
  for (const std::string& leaf : leaves)
    if (find_command_guide_row(leaf) == nullptr) out.push_back("command tree leaf " + leaf + " has no command catalog entry");
  return out;
}

// Relies on fatal_internal_error not returning; the dereference below needs a value.
Json or_stop(Built built) {
  if (!built) cli::fatal_internal_error(built.error());
  return std::move(*built);
}

}  // namespace

// Takes one word per round: "workspace.policy.show" gives four views, the root's included. The
// round without a further dot is the last, and a word that matches nothing ends the search with no
// partial chain.
std::optional<CommandChain> find_command_chain(const grammar::CommandSpec& root, std::string_view name) {
  CommandChain chain{grammar::root_view(root)};
  while (true) {
    const std::size_t dot = name.find('.');
    const grammar::CommandSpec* next = chain.back().find_subcommand(name.substr(0, dot));
    if (next == nullptr) return std::nullopt;
    chain.push_back(grammar::child_view(chain.back(), *next));
    if (dot == std::string_view::npos) return chain;
    name.remove_prefix(dot + 1);
  }
}

Json command_chain_arguments_json(const CommandChain& chain, std::string_view name) {
  return or_stop(chain_arguments(chain, name));
}

Json command_chain_groups_json(const CommandChain& chain, std::string_view name) {
  return or_stop(chain_groups(chain, name));
}

Json group_json(const grammar::GroupSpec& group) {
  Json members = Json::array();
  grammar::for_each_word(group.members, [&](std::string_view id) { members.push_back(id); });
  // Covers the optional exclusive group. chain_groups has already dropped the optional group that
  // allows several members, which this word would not fit.
  std::string_view cardinality = "at_most_one";
  if (group.required) cardinality = group.multiple ? "at_least_one" : "exactly_one";
  return Json{
      {"id", group.id},
      {"members", std::move(members)},
      {"required", group.required},
      {"multiple", group.multiple},
      {"cardinality", cardinality},
  };
}

std::vector<std::string> command_catalog_defects(const grammar::CommandSpec& root) {
  std::vector<std::string> defects;
  // Reports at most one defect per row, because entry_json stops at its first, but goes on to the
  // next row.
  for (const CommandGuideRow& row : command_guide())
    if (Built entry = entry_json(root, row); !entry) defects.push_back(std::move(entry).error());
  for (std::string& defect : leaves_without_rows(root)) defects.push_back(std::move(defect));
  return defects;
}

Json command_catalog_json(const grammar::CommandSpec& root) {
  Json out = Json::array();
  // Each row is built in full before the leaves are checked, so a defect in a row is the one
  // reported when both kinds exist.
  for (const CommandGuideRow& row : command_guide()) out.push_back(or_stop(entry_json(root, row)));
  // A leaf without a row would be missing from the catalogue without a word.
  if (const std::vector<std::string> missing = leaves_without_rows(root); !missing.empty())
    cli::fatal_internal_error(missing.front());
  return out;
}

}  // namespace quorl::load
