// The handoff `load` prints: one constant document telling an arriving Actor
// what this installed program is and how to work with it, and the text
// guide printed instead in human mode.
//
// Nothing here reads a repository, a file, the environment, a clock or a
// random source, and nothing can fail: every call builds an equal document,
// so every invocation prints the same bytes wherever it runs.
#pragma once

#include <nlohmann/json.hpp>

#include "grammar/tables.hpp"

namespace quorl::load {

// The 27 members every section builder contributes, before the edits that
// make it the current document. `root` is the program's root grammar: the
// catalogue and the global arguments are read from it, so they describe the
// very command line the program parses.
nlohmann::json current_document_base_json(const cli::grammar::CommandSpec& root);

// The whole document: the base with the current version's edits applied
// (identity, compatibility, program version and formats, two purposes in
// the catalogue, one task guidance, the repository guide, the appended
// practice, hint and references, and the five contracts).
nlohmann::json document_json(const cli::grammar::CommandSpec& root);

}  // namespace quorl::load
