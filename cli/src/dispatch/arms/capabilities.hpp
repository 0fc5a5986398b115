// `capabilities`: its arm and entry. It opens no repository and writes
// nothing; the document is the same on every call.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/capabilities.hpp"

namespace quorl::cli {

// The capabilities document; human: five summary lines read back out of it
// (program version, formats, index schema, query language, schema count).
ArmResult run_capabilities(const CapabilitiesArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kCapabilitiesEntries[] = {
    command_entry<&run_capabilities>("capabilities"),
};
inline constexpr CommandGroup kCapabilitiesGroup{&grammar::kCapabilitiesCommand, kCapabilitiesEntries};

}  // namespace quorl::cli
