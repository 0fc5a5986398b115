// Consistency of a grammar's tables, for tests: every reference resolves,
// every name is unique where it must be, every default parses.
//
// A table that fails here would make the parser or the catalogue misbehave
// (an unknown identifier in a conflict silently ignored, a default refused on
// every run), so each grammar's tests call check() on its root.
#pragma once

#include <string>
#include <vector>

#include "grammar/tables.hpp"

namespace quorl::cli::grammar {

// One line per problem, naming the command path and the argument; empty when
// the grammar rooted at `root` is consistent.
std::vector<std::string> check(const CommandSpec& root);

}  // namespace quorl::cli::grammar
