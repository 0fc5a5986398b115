// Conditional rules: the cross-argument constraints of a command stated as
// data in its catalogue entry, for the combinations the grammar alone cannot
// express or an agent should know before it calls: exactly one of several
// selectors, options that only make sense together, a paging mode chosen by
// which options are present, declarations that must be made even when empty.
//
// A rule is {"id", "constraint", "guidance"}: a short snake_case name unique
// within its entry, the condition as one snake_case phrase for programs, and
// one to three sentences for the agent. 25 commands carry rules; every other
// name, including names that are no command, carries none. The four
// source-anchor rules follow the subject rule of the two attach and two list
// commands of Rationale and Context Manifests.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quorl::load {

using Json = nlohmann::json;

// {"id", "constraint", "guidance"}.
Json rule(std::string_view id, std::string_view constraint, std::string_view guidance);

// The rules of the command with exactly this dotted name, in order; [] for
// any other name.
Json conditional_rules(std::string_view name);

// The four source-anchor rules, in order.
Json source_anchor_rules();

}  // namespace quorl::load
