// Argument descriptions: how the handoff document shows one command-line
// argument, derived from the grammar's own table of it, so that an agent
// learns the command line from data rather than from help text.
//
// A description has exactly twelve keys:
//   "id"                     the grammar identifier ("repository")
//   "kind"                   "positional" (no long or short name), else "flag"
//                            (set_true, set_false, count), else "option"
//   "spellings"              every way to write it ("--" long name and
//                            aliases, hidden ones included, "-" short letter),
//                            sorted by bytes without duplicates; [] for a
//                            positional
//   "positional_index"       1-based among its command's positionals, or null
//   "action"                 "set", "append", "set_true", ...
//   "required", "global"     the grammar's marks
//   "repeatable"             the action is "append" or "count"
//   "value_names"            the value placeholder(s) ("PATH"; a flag shows
//                            its identifier in upper case)
//   "values_per_occurrence"  {"minimum", "maximum" or null when unbounded}
//   "possible_values"        the tokens of an enumerated value, else []
//   "default_values"         the default text, or the one a flag gets ("false"
//                            for set_true, "true" for set_false, "0" for count)
//
// The "global_arguments" section describes the root's global options once;
// catalogue entries leave them out.
#pragma once

#include <nlohmann/json.hpp>

#include "grammar/tables.hpp"
#include "grammar/text.hpp"

namespace quorl::load {

using Json = nlohmann::json;

// The description of `arg`, one of the arguments of the command `command`
// (whose positionals number it).
Json argument_json(const cli::grammar::CommandView& command, const cli::grammar::ArgSpec& arg);

// The "global_arguments" section: the root's global options, in declaration
// order, without the built-in help and version.
Json global_arguments_json(const cli::grammar::CommandSpec& root);

}  // namespace quorl::load
