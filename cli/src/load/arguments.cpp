#include "load/arguments.hpp"

#include <algorithm>
#include <string>

namespace quorl::load {

namespace grammar = cli::grammar;

namespace {

std::string_view kind_of(const grammar::ArgSpec& arg) {
  if (arg.positional()) return "positional";
  return arg.is_flag() ? "flag" : "option";
}

Json positional_index(const grammar::CommandView& command, const grammar::ArgSpec& arg) {
  if (!arg.positional()) return nullptr;
  const auto& positionals = command.positionals;
  const auto found = std::find(positionals.begin(), positionals.end(), &arg);
  if (found == positionals.end()) return nullptr;
  return static_cast<std::size_t>(found - positionals.begin()) + 1;
}

Json values_per_occurrence(const grammar::ArgSpec& arg) {
  Json maximum = nullptr;
  if (arg.max_values != grammar::kUnboundedValues) maximum = unsigned{arg.max_values};
  return Json{{"minimum", unsigned{arg.min_values}}, {"maximum", std::move(maximum)}};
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
  const bool has_default = arg.has_default || !default_text.empty();
  return Json{
      {"id", arg.id},
      {"kind", kind_of(arg)},
      {"spellings", grammar::spellings(arg)},
      {"positional_index", positional_index(command, arg)},
      {"action", grammar::action_name(arg.action)},
      {"required", arg.required},
      {"repeatable", arg.action == grammar::Action::Append || arg.action == grammar::Action::Count},
      {"global", arg.global},
      {"value_names", value_name.empty() ? Json::array() : Json::array({value_name})},
      {"values_per_occurrence", values_per_occurrence(arg)},
      {"possible_values", texts(grammar::possible_values(arg))},
      {"default_values", has_default ? Json::array({grammar::lossy(default_text)}) : Json::array()},
  };
}

Json global_arguments_json(const grammar::CommandSpec& root) {
  const grammar::CommandView view = grammar::root_view(root);
  Json out = Json::array();
  for (const grammar::ArgSpec* arg : view.args)
    if (arg->global && !arg->is_builtin()) out.push_back(argument_json(view, *arg));
  return out;
}

}  // namespace quorl::load
