// What `query semantic-diff` does and promises, stated before an Actor runs
// it: the handoff member `semantic_source_comparison`. A derived, syntactic
// comparison of the named Rust definitions of one path between two exact
// Checkpoints: the command and its result schema, the language, parser and
// analyzer identities, the result contract (statuses, kinds of definition
// change, the byte fallback and its statuses, the ambiguity policy,
// pagination, what the comparison never reads, writes or runs), how anchors
// locate bytes, the bounds, the usage counters and the limitations.
//
// The parser and analyzer identities are taken from the comparison itself,
// so the guide names exactly what a result reports; the bounds, statuses and
// counters are held against the comparison's own constants by the tests.
// Installed guidance: takes nothing, reads nothing, cannot fail.
#pragma once

#include "load/text_tables.hpp"

namespace quorl::load {

Json semantic_source_guide();

}  // namespace quorl::load
