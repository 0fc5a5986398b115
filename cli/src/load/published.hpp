// The handoff document as this build publishes it.
//
// The document is a constant of the program (document.hpp), so it is made
// once, while the program is built: a generator (cli/tools/loadgen.cpp)
// links the whole command line, builds the document over the program's own
// root grammar and writes a source holding its compact text, the bytes the
// envelope's writer gives the document. `load` serves those bytes instead of
// building and writing a megabyte of tree on every call. The builders stay
// the one source of them: the generated source is made again whenever the
// program changes, and a test builds the document afresh and compares it
// with what is published here.
#pragma once

#include <string_view>

namespace quorl::load {

// The compact text of document_json(<the program's root grammar>); static
// storage.
std::string_view published_document();

}  // namespace quorl::load
