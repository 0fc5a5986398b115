// The dispatcher: runs the arm of one command entry and gives its success
// the entry's identity.
#pragma once

#include "command/frame.hpp"
#include "dispatch/arms/entry.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Runs `entry`'s arm on `parsed`, a parse that selected the entry's leaf
// (registry.hpp's entry_of finds it).
Dispatched execute(const CommandEntry& entry, const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
