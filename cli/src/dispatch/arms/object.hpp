// `object put` and `object get`: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/object.hpp"

namespace quorl::cli {

// Stores INPUT (standard input when absent or "-") as a Blob under the
// receipt of --idempotency-key; the human text is the Blob ID alone.
ArmResult run_object_put(const ObjectPutArguments& args, const GlobalOptions& globals);

// Reads an object's canonical payload. Without --output, or with "-", the
// payload goes to standard output (raw in human mode; JSON mode refuses "-"
// because the envelope owns standard output) and nothing is recorded. With
// --output naming a file, the payload is written to that new file under the
// receipt of the then required --idempotency-key.
ArmResult run_object_get(const ObjectGetArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kObjectEntries[] = {
    command_entry<&run_object_put>("object.put"),
    command_entry<&run_object_get>("object.get"),
};
inline constexpr CommandGroup kObjectGroup{&grammar::kObjectCommand, kObjectEntries};

}  // namespace quorl::cli
