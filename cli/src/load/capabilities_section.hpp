// What the installed program is, as the handoff states it under two of its
// top-level members:
//   capabilities        the capability families implemented and their
//                       verification status, the capabilities not
//                       implemented, the repository formats written, read
//                       and migrated, the query index schema, the machine
//                       envelope version, the versions of each machine
//                       document family, the platforms and the file system
//                       the program needs
//   repository_context  the statement that no repository was discovered and
//                       no live identity or status is included
//
// Both are installed statements: no repository, file, environment or clock
// is read. The numbers are the program's own (repository formats, index
// schema 11, envelope version 1, the schema catalogue's versions of each
// family); the tests hold them against those constants. The `capabilities`
// object carries "cli_version" and "repository_format" with the values the
// finished handoff prints, so the section is whole on its own.
#pragma once

#include "load/text_tables.hpp"

namespace quorl::load {

Json capabilities_section_json();
Json repository_context_json();

}  // namespace quorl::load
