// The text guide `load` prints in human mode: a compact reading of the same
// operating contract as the JSON handoff, for a person or an agent that reads
// text, with pointers into the JSON sections for the detail.
//
// The text is one constant: the same bytes on every call, whatever the
// repository, arguments or environment. Its shape is fixed and tested:
//   - the first line is "QUORL installed AI operating handoff (document
//     schema 14)";
//   - then seventeen sections in a fixed order, each one empty line, its
//     heading in capitals and its lines;
//   - lines are separated by single newlines, none after the last line (the
//     entry adds one); no line is longer than 110 characters;
//   - ASCII, apart from one em dash;
//   - every line that begins with "quorl", after its indentation, is a
//     command line the program's grammar accepts once its angle-bracketed
//     placeholders are filled in; prose never starts a line that way;
//   - the facts it states that the program also holds (repository and index
//     formats, envelope and capabilities versions) agree with the program;
//   - it holds no identifier, path or status of any repository.
#pragma once

#include <string_view>

namespace quorl::load {

std::string_view text_guide();

}  // namespace quorl::load
