// The command catalogue of the handoff document: one entry per row of the
// command guide, in the guide's order, each joining the row's texts with
// what the grammar declares for that command.
//
// An entry: "name", "usage", "purpose", "repository_requirement" (the row's),
// "mutation": {"profile": the row's effective profile}, "arguments" and
// "argument_groups" (from the grammar), "conditional_rules".
//
// The grammar part is read along the command's chain: the root, then one
// command per word of the dotted name (a word matches a subcommand's name or
// any of its aliases). Arguments are collected from the root down, each
// command's in its own order, leaving out the global options (described once
// in "global_arguments") and the built-in help and version. Groups likewise,
// keeping only explicit groups that say something about usage: required or
// exclusive. An identifier met again further down the chain must have the
// same description and is listed once.
//
// The guide and the grammar must describe the same commands: every row
// resolves to a leaf, every leaf of the grammar has a row, and nothing
// inherited along a chain differs. These are static facts, so a mismatch is
// a defect of the program: building the catalogue stops it with a message
// (never an error envelope), and the test that builds the catalogue against
// the program's grammar keeps that stop from ever being reached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "grammar/tables.hpp"
#include "grammar/text.hpp"
#include "load/command_guide.hpp"

namespace quorl::load {

using Json = nlohmann::json;

// The commands from the root to the one `name` names, as the parser sees
// them; nothing when some word names no subcommand.
using CommandChain = std::vector<cli::grammar::CommandView>;
std::optional<CommandChain> find_command_chain(const cli::grammar::CommandSpec& root, std::string_view name);

// The "arguments" and "argument_groups" arrays of a chain; `name` is only
// quoted when an inherited identifier differs, which stops the program.
Json command_chain_arguments_json(const CommandChain& chain, std::string_view name);
Json command_chain_groups_json(const CommandChain& chain, std::string_view name);

// {"id", "members", "required", "multiple", "cardinality"} of an explicit
// group: "exactly_one", "at_least_one" or "at_most_one".
Json group_json(const cli::grammar::GroupSpec& group);

// Every mismatch between the command guide and the grammar rooted at
// `root`, one message each: rows first, in guide order, then leaves without
// a row, in grammar order. Empty when the catalogue can be built.
std::vector<std::string> command_catalog_defects(const cli::grammar::CommandSpec& root);

// The "command_catalog" section over the grammar rooted at `root`. Stops the
// program at the first mismatch.
Json command_catalog_json(const cli::grammar::CommandSpec& root);

}  // namespace quorl::load
