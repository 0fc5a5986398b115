// The exact command lines for each kind of work an Actor does, in the order
// the work uses them: the handoff member `task_command_guide`, an array of
// ten tasks, each with exactly "commands", "cost_profile", "guidance", "id",
// "stop_if" and "use_when".
//
// Command lines start with the main command name "quorl". An upper-case
// snake-case word in angle brackets ("<RUN>") is a value the Actor supplies;
// "<ANCHORS>", "<ONE_RANGE>", "<BOUNDS>" and "<SELECTION_DECLARATIONS>"
// stand for a group of options; square brackets enclose an optional part;
// "..." after a placeholder marks a repeatable option. The tests parse every
// line with the program's own grammar, so a line that stops parsing fails
// the build's tests rather than misleading an Actor.
//
// The table is also read as data (kTaskCommandGuide) by those tests.
// Installed guidance: takes nothing, reads nothing, cannot fail.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "load/text_tables.hpp"

namespace quorl::load {

struct TaskCommands {
  std::string_view id;
  std::string_view use_when;
  std::string_view cost_profile;
  std::span<const std::string_view> commands;
  std::string_view guidance;
  std::string_view stop_if;
};

extern const std::array<TaskCommands, 10> kTaskCommandGuide;

// The ten task objects, in table order, as one JSON array.
Json task_command_guide();

}  // namespace quorl::load
