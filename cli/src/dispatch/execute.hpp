// The dispatcher: one arm per leaf command, each calling exactly one core
// operation and rendering its result.
//
// Arms are data: a table from command path to handler. A command enters the
// table together with its grammar, so the parser never selects a leaf the
// dispatcher does not know.
#pragma once

#include <span>
#include <string_view>

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

using Handler = Dispatched (*)(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

struct Arm {
  std::string_view path;  // command words joined by single spaces
  Handler handler;
};

// Every arm of the dispatcher.
std::span<const Arm> dispatch_arms();

// Runs the arm of the parsed command. A parsed path without an arm is a
// defect of the tables and stops the process.
Dispatched execute(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

// The command words of a parse joined by single spaces: "tag list".
std::string command_path(const grammar::ParsedCommandLine& parsed);

}  // namespace quorl::cli
