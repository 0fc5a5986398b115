/*
 * Maps the leaf of a parse to its command entry by scanning the built slots.
 */
#include "dispatch/registry.hpp"

#include <string>

namespace quorl::cli {

// Specs are compared by address because leaf names such as "show" recur under several groups; an
// equal copy of a spec finds nothing.
const CommandEntry* find_entry(const grammar::CommandSpec& leaf) {
  for (const CommandSlot& slot : kCommandSlots) {
    if (!slot.built) continue;
    for (const CommandEntry& entry : slot.group->entries)
      if (entry.grammar == &leaf) return &entry;
  }
  return nullptr;
}

const CommandEntry& entry_of(const grammar::ParsedCommandLine& parsed) {
  const grammar::CommandSpec& leaf = parsed.leaf().command();
  if (const CommandEntry* entry = find_entry(leaf)) return *entry;
  fatal_internal_error("no command entry for the parsed command `" + std::string(leaf.name) + "`");
}

}  // namespace quorl::cli
