// The program's command line: the root grammar over the registry's slots.
//
// The root grammar knows no command of its own (grammar/root.hpp); here the
// thirty-six slots of the registry are handed to it, each built one with its
// group's table, while compiling. The entry parses every command line with
// this root, and the tests of the root and of the registry read it here, so
// they see the very grammar the program parses with.
#pragma once

#include <span>
#include <string>

#include "grammar/parser.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// The program's root grammar: the registry's slots in registration order and
// the root command over the built ones.
const grammar::RootGrammar& program_grammar();

// Parses the raw arguments (without the program name) with the program's
// root grammar; `show` is how usage errors show what the caller wrote
// (grammar::parse).
grammar::ParseOutcome parse_command_line(std::span<const std::string> words,
                                         grammar::ShowCallerText show = nullptr);

}  // namespace quorl::cli
