// The dispatcher arms of `object put` and `object get`.
#pragma once

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {

// Stores INPUT (standard input when absent or "-") as a Blob under the
// receipt of --idempotency-key; the human text is the Blob ID alone.
Dispatched run_object_put(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

// Reads an object's canonical payload. Without --output, or with "-", the
// payload goes to standard output (raw in human mode; JSON mode refuses "-"
// because the envelope owns standard output) and nothing is recorded. With
// --output naming a file, the payload is written to that new file under the
// receipt of the then required --idempotency-key.
Dispatched run_object_get(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

}  // namespace quorl::cli
