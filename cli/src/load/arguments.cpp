/*
 * Turns one entry of the grammar's argument table into a JSON object, and the root's global
 * options into an array of such objects. argument_json asks the grammar helpers for names and
 * texts and leaves the shapes that need a null or an empty array to the small helpers before it.
 * The command view serves to number a positional, so global_arguments_json passes the root's own
 * view along.
 */
#include "load/arguments.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace quorl::load {

namespace grammar = cli::grammar;

namespace {

std::string_view kind_of(const grammar::ArgSpec& arg) {
  if (arg.positional()) return "positional";
  return arg.is_flag() ? "flag" : "option";
}

// The search compares addresses, not contents, so `arg` must be the very object the command's
// table points to; an equal copy yields null. The second positional sits at offset 1 and gets 2.
Json positional_index(const grammar::CommandView& command, const grammar::ArgSpec& arg) {
  if (!arg.positional()) return nullptr;
  const auto& positionals = command.positionals;
  const auto found = std::find(positionals.begin(), positionals.end(), &arg);
  if (found == positionals.end()) return nullptr;
  return static_cast<std::size_t>(found - positionals.begin()) + 1;
}

Json values_per_occurrence(const grammar::ArgSpec& arg) {
  Json out = Json::object();
  out["minimum"] = unsigned{arg.min_values};
  out["maximum"] = nullptr;
  // The sentinel kUnboundedValues must not be printed as if it were a count, so null stays in
  // place for it.
  if (arg.max_values != grammar::kUnboundedValues) out["maximum"] = unsigned{arg.max_values};
  return out;
}

// A one-element array, or an empty one.
Json array_of(std::optional<std::string> only) {
  Json out = Json::array();
  if (only) out.push_back(std::move(*only));
  return out;
}

Json texts(std::span<const std::string_view> values) {
  Json out = Json::array();
  for (std::string_view value : values) out.push_back(grammar::lossy(value));
  return out;
}

}  // namespace

Json argument_json(const grammar::CommandView& command, const grammar::ArgSpec& arg) {
  const std::string value_name = grammar::value_name_of(arg);
  const std::string_view default_text = grammar::effective_default(arg);
  // Tells a declared empty default, listed as [""], from no default, listed as []; the text alone
  // is empty in both cases.
  const bool has_default = arg.has_default || !default_text.empty();
  // Member by member rather than from an initializer list, which would copy
  // every value once more: the catalogue describes over a thousand arguments.
  Json out = Json::object();
  out["id"] = arg.id;
  out["kind"] = kind_of(arg);
  out["spellings"] = grammar::spellings(arg);
  out["positional_index"] = positional_index(command, arg);
  out["action"] = grammar::action_name(arg.action);
  out["required"] = arg.required;
  out["repeatable"] = arg.action == grammar::Action::Append || arg.action == grammar::Action::Count;
  out["global"] = arg.global;
  out["value_names"] = array_of(value_name.empty() ? std::nullopt : std::optional<std::string>(value_name));
  out["values_per_occurrence"] = values_per_occurrence(arg);
  out["possible_values"] = texts(grammar::possible_values(arg));
  out["default_values"] = array_of(has_default ? std::optional<std::string>(grammar::lossy(default_text)) : std::nullopt);
  return out;
}

Json global_arguments_json(const grammar::CommandSpec& root) {
  const grammar::CommandView view = grammar::root_view(root);
  Json out = Json::array();
  for (const grammar::ArgSpec* arg : view.args)
    if (arg->global && !arg->is_builtin()) out.push_back(argument_json(view, *arg));
  return out;
}

}  // namespace quorl::load
